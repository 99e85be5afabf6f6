// What every test program runs in, whether ctest starts it or a developer does by hand: none of
// the machine's proxy variables, desktop proxy settings or session bus, and HOME, the XDG folders,
// TMPDIR and the working folder inside one private folder, removed when the program ends.
#pragma once

#include <filesystem>

namespace isolation {

// Registers the environment with googletest; each test program's main calls it once, before
// anything else it registers, so that everything after sees only the private folders.
void Register();

// The private folder: home/ (with .config, .cache, .local/share, .local/state), run/, tmp/ and
// work/, the working folder. Empty before the environment is set up.
const std::filesystem::path &Root();

} // namespace isolation
