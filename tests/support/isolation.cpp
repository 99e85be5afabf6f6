#include "support/isolation.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdlib>
#include <optional>

namespace isolation {

namespace {

namespace fs = std::filesystem;

fs::path root;

// Variables through which the machine's own proxy, desktop or session would reach a test.
const char *const kDropped[] = {"http_proxy",
                                "HTTP_PROXY",
                                "https_proxy",
                                "HTTPS_PROXY",
                                "all_proxy",
                                "ALL_PROXY",
                                "no_proxy",
                                "NO_PROXY",
                                "ftp_proxy",
                                "FTP_PROXY",
                                "XDG_CURRENT_DESKTOP",
                                "DBUS_SESSION_BUS_ADDRESS"};

class Environment : public testing::Environment {
public:
  void SetUp() override {
    folder_.emplace("test");
    root = folder_->Path();
    for (const char *sub : {"home/.config", "home/.cache", "home/.local/share", "home/.local/state",
                            "run", "tmp", "work"}) {
      fs::create_directories(root / sub);
    }
    // A runtime folder must be private to its user, or Qt and GLib refuse it.
    fs::permissions(root / "run", fs::perms::owner_all, fs::perm_options::replace);
    for (const char *name : kDropped) {
      ::unsetenv(name);
    }
    Set("HOME", root / "home");
    Set("XDG_CONFIG_HOME", root / "home/.config");
    Set("XDG_CACHE_HOME", root / "home/.cache");
    Set("XDG_DATA_HOME", root / "home/.local/share");
    Set("XDG_STATE_HOME", root / "home/.local/state");
    Set("XDG_RUNTIME_DIR", root / "run");
    Set("TMPDIR", root / "tmp");
    // GNOME's settings: an empty store of the process's own, never the user's dconf database.
    ::setenv("GSETTINGS_BACKEND", "memory", 1);
    fs::current_path(root / "work");
  }
  void TearDown() override {
    fs::current_path("/");
    root.clear();
    folder_.reset();
  }

private:
  static void Set(const char *name, const fs::path &path) { ::setenv(name, path.c_str(), 1); }
  std::optional<TempFolder> folder_;
};

} // namespace

void Register() {
  testing::AddGlobalTestEnvironment(new Environment);
}

const fs::path &Root() {
  return root;
}

} // namespace isolation
