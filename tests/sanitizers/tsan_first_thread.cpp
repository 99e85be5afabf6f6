// ThreadSanitizer starts a thread of its own when a program makes its first thread, and keeps it.
// Making and joining one before main lets it start there, so that the tests that count the
// process's threads (nothing left running after a probe) count it before and after alike.
#include <thread>

namespace {

const bool started = [] {
  std::thread([] {}).join();
  return true;
}();

} // namespace
