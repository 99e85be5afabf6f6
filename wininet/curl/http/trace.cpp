/*
 * Writes trace lines to standard error while WININET_TRACE is set, each one prefixed with the URL
 * this thread last named through About.
 */
#include "trace.h"

#include <unistd.h>

#include <atomic>
#include <cstdlib>

namespace wininet::http::trace {
namespace {

std::atomic<bool> on{false};
thread_local std::string about;

} // namespace

void ReadSetting() {
  const char *value = std::getenv("WININET_TRACE");
  // Unset, empty or exactly "0" turns tracing off; any other value, "00" included, turns it on.
  on = value != nullptr && *value != '\0' && std::string_view(value) != "0";
}

void About(std::string_view url) {
  about = url;
}

void Say(std::string_view text) {
  if (!on) {
    return;
  }
  std::string line = "wininet: " + about + ": ";
  line.append(text);
  line += '\n';
  // One write a line, so that lines from two threads never interleave within one.
  for (std::string_view left = line; !left.empty();) {
    const ssize_t written = ::write(STDERR_FILENO, left.data(), left.size());
    // A failed or empty write drops the rest of the line instead of retrying.
    if (written <= 0) {
      return;
    }
    left.remove_prefix(static_cast<std::size_t>(written));
  }
}

std::string Since(std::chrono::steady_clock::time_point start) {
  using std::chrono::milliseconds;
  const auto since = std::chrono::steady_clock::now() - start;
  return std::to_string(std::chrono::duration_cast<milliseconds>(since).count()) + " ms";
}

} // namespace wininet::http::trace
