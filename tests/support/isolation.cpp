#include "support/isolation.h"

#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <csignal>
#include <cstdlib>
#include <fstream>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <system_error>
#include <thread>
#include <vector>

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

// The processes started by this one, and by those, as /proc lists them now: a death test's child
// among them, which googletest waits for without a bound of its own.
std::vector<pid_t> Descendants() {
  std::multimap<pid_t, pid_t> children;
  std::error_code ignored;
  for (const auto &entry : fs::directory_iterator("/proc", ignored)) {
    const std::string name = entry.path().filename();
    if (name.find_first_not_of("0123456789") != std::string::npos) {
      continue;
    }
    std::ifstream stat(entry.path() / "stat");
    std::string line;
    std::getline(stat, line);
    // "pid (name) state ppid ...": the name may hold spaces and parentheses, never the last ')'.
    const auto named = line.rfind(')');
    if (named == std::string::npos) {
      continue; // ended meanwhile
    }
    std::istringstream fields(line.substr(named + 1));
    char state = 0;
    pid_t parent = 0;
    if (fields >> state >> parent) {
      children.emplace(parent, std::stoi(name));
    }
  }
  std::vector<pid_t> found;
  std::vector<pid_t> next{::getpid()};
  while (!next.empty()) {
    const pid_t parent = next.back();
    next.pop_back();
    const auto [first, last] = children.equal_range(parent);
    for (auto child = first; child != last; ++child) {
      found.push_back(child->second);
      next.push_back(child->second);
    }
  }
  return found;
}

// Ends the program when a case runs past its bound. The case's own thread is stuck, so it cannot
// be failed and left behind; the message names it, and ctest reports the case failed. What the
// case started ends with it: a hung death test's child would otherwise hang on under pid 1, and
// hold ctest's output open until ctest's own time-out.
class Watchdog : public testing::EmptyTestEventListener {
public:
  // Standard error as it is now: googletest points it at a file of its own while a death test
  // runs, and reads that file only once the child has ended.
  Watchdog() : stderr_(::fcntl(STDERR_FILENO, F_DUPFD_CLOEXEC, 0)) {}
  void OnTestProgramStart(const testing::UnitTest &) override {
    thread_ = std::thread([this] { Watch(); });
  }
  void OnTestProgramEnd(const testing::UnitTest &) override {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    if (thread_.joinable()) {
      thread_.join();
    }
  }
  void OnTestStart(const testing::TestInfo &test) override {
    const std::lock_guard lock(mutex_);
    name_ = std::string(test.test_suite_name()) + "." + test.name();
    started_ = Clock::now();
    bound_ = Base();
    running_ = true;
    changed_.notify_all();
  }
  void OnTestEnd(const testing::TestInfo &) override {
    const std::lock_guard lock(mutex_);
    running_ = false;
    changed_.notify_all();
  }
  void Allow(std::chrono::seconds bound) {
    const std::lock_guard lock(mutex_);
    bound_ = std::max(bound_, bound);
    changed_.notify_all();
  }

private:
  using Clock = std::chrono::steady_clock;

  static std::chrono::seconds Base() {
    const char *seconds = std::getenv("ZELVATORIM_CASE_SECONDS");
    const long given = seconds != nullptr ? std::strtol(seconds, nullptr, 10) : 0;
    return given > 0 ? std::chrono::seconds(given) : kCaseBound;
  }

  void Watch() {
    std::unique_lock lock(mutex_);
    while (!stop_) {
      if (!running_) {
        changed_.wait(lock);
        continue;
      }
      if (Clock::now() >= started_ + bound_) {
        Hung();
      }
      changed_.wait_until(lock, started_ + bound_);
    }
  }

  [[noreturn]] void Hung() const {
    const std::vector<pid_t> started = Descendants();
    for (const pid_t pid : started) {
      ::kill(pid, SIGKILL);
    }
    std::string message = "\n*** " + name_ + " still runs after " + std::to_string(bound_.count()) +
                          " s, past its bound: it hangs. The program ends here";
    if (!started.empty()) {
      message += ", and with it " + std::to_string(started.size()) +
                 (started.size() == 1 ? " process" : " processes") + " it started";
    }
    message += ".\n";
    [[maybe_unused]] const auto written =
        ::write(stderr_ >= 0 ? stderr_ : STDERR_FILENO, message.data(), message.size());
    std::error_code ignored;
    if (!root.empty()) {
      fs::remove_all(root, ignored);
    }
    std::_Exit(EXIT_FAILURE);
  }

  const int stderr_; // never closed: the watchdog lives as long as the program
  std::mutex mutex_;
  std::condition_variable changed_;
  std::thread thread_;
  bool stop_ = false;
  bool running_ = false;
  std::string name_;
  Clock::time_point started_;
  std::chrono::seconds bound_{kCaseBound};
};

Watchdog *watchdog = nullptr; // owned by googletest's listeners

} // namespace

void Register() {
  testing::AddGlobalTestEnvironment(new Environment);
  watchdog = new Watchdog;
  testing::UnitTest::GetInstance()->listeners().Append(watchdog);
}

void CaseMayTake(std::chrono::seconds bound) {
  watchdog->Allow(bound);
}

const fs::path &Root() {
  return root;
}

} // namespace isolation
