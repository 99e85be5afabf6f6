/*
 * Snapshots this process's threads, open descriptors, resident memory and the files under the
 * private folder, read from /proc and the filesystem.
 */
#include "support/left_behind.h"

#include "support/isolation.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <thread>

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

int Entries(const char *folder) {
  return static_cast<int>(std::distance(fs::directory_iterator(folder), fs::directory_iterator()));
}

long ResidentKiB() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("VmRSS:")) {
      // The line reads like "VmRSS:   1234 kB"; stol skips the spaces after the prefix, gives 1234
      // and stops at the unit.
      return std::stol(line.substr(6));
    }
  }
  return 0;
}

std::set<std::string> Files() {
  std::set<std::string> found;
  for (const auto &entry : fs::recursive_directory_iterator(isolation::Root())) {
    // Folders are listed as well as files, each by its full path.
    found.insert(entry.path().string());
  }
  return found;
}

} // namespace

Traces::Traces()
    : threads(Entries("/proc/self/task")), descriptors(Entries("/proc/self/fd")),
      residentKiB(ResidentKiB()), files(Files()) {}

int SettledThreads(int expected) {
  using Clock = std::chrono::steady_clock;
  const auto deadline = Clock::now() + 1s;
  int threads = Entries("/proc/self/task");
  // Returns the last count either way, so a thread that truly stayed still shows above expected.
  while (threads > expected && Clock::now() < deadline) {
    std::this_thread::sleep_for(5ms);
    threads = Entries("/proc/self/task");
  }
  return threads;
}
