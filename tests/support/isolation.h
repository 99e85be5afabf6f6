// What every test program runs in, whether ctest starts it or a developer does by hand: none of
// the machine's proxy variables, desktop proxy settings or session bus, and HOME, the XDG folders,
// TMPDIR and the working folder inside one private folder, removed when the program ends.
#pragma once

#include <chrono>
#include <filesystem>

namespace isolation {

// Registers the environment with googletest; each test program's main calls it once, before
// anything else it registers, so that everything after sees only the private folders.
void Register();

// The private folder: home/ (with .config, .cache, .local/share, .local/state), run/, tmp/ and
// work/, the working folder. Empty before the environment is set up.
const std::filesystem::path &Root();

// Every case ends within kCaseBound (ZELVATORIM_CASE_SECONDS gives another, for builds that run
// many times slower), or the program ends there, naming the case that hung: a hang then fails in
// seconds, not at ctest's time-out for the whole program.
constexpr std::chrono::seconds kCaseBound{30};

// For the case running now, one that waits out several of the layer's bounds: it may take up to
// `bound`, where that is more than its program's.
void CaseMayTake(std::chrono::seconds bound);

} // namespace isolation
