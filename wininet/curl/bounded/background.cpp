#include "background.h"

#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif

#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace wininet::background {
namespace {

struct Call {
  std::any result; // empty where the work threw
  bool done = false;
};

struct Calls {
  explicit Calls(int most) : most(most) {}
  const int most; // running at once
  std::mutex mutex;
  std::condition_variable finished; // a call ended: its result is in, its thread nearly gone
  std::map<std::string, std::shared_ptr<Call>> running;
  bool exiting = false;
};

// Never destroyed: a call left behind may still finish while the process exits.
Calls &CallsOf(Kind kind) {
  static auto *names = new Calls(kMaxNameCalls);
  static auto *tickets = new Calls(kMaxTicketCalls);
  return kind == Kind::Name ? *names : *tickets;
}

thread_local bool onBackgroundThread = false;

// At exit, ahead of every library's finalisers (they run after the exit handlers): where a call is
// still inside a library, the process ends here, as it would have, without them.
void OnExit(int status, void *) {
  bool busy = false;
  for (const Kind kind : {Kind::Name, Kind::Ticket}) {
    Calls &calls = CallsOf(kind);
    const std::lock_guard lock(calls.mutex);
    calls.exiting = true;
    busy = busy || !calls.running.empty();
  }
  if (busy) {
    static_cast<void>(std::fflush(nullptr)); // nothing left to tell of a failure
#if defined(__SANITIZE_ADDRESS__)
    // LeakSanitizer checks at exit after every handler, so _exit would skip it: the sanitizer
    // build checks here, the stuck calls' memory still held by their threads.
    __lsan_do_leak_check();
#endif
    ::_exit(status);
  }
}

void GuardExit() {
  static std::once_flag once;
  std::call_once(once, [] { Rule(::on_exit(OnExit, nullptr) == 0, "exit is guarded"); });
}

void Start(Calls &calls, const std::string &key, const std::shared_ptr<Call> &call,
           std::function<std::any()> work) {
  std::thread([&calls, key, call, work = std::move(work)]() mutable {
    onBackgroundThread = true;
    std::any result;
    try {
      result = work();
    } catch (...) {
      result.reset(); // no answer: the caller goes on as if the deadline had come
    }
    work = nullptr; // what it holds goes before the call counts as ended
    const std::lock_guard done(calls.mutex);
    call->result = std::move(result);
    call->done = true;
    calls.running.erase(key);
    calls.finished.notify_all();
  }).detach();
}

} // namespace

bool Rule(bool held, const char *rule) {
  if (!held) {
    static_cast<void>(
        std::fprintf(stderr, "wininet: a background call broke its rule: %s\n", rule));
#ifdef WININET_STRICT
    std::abort();
#endif
  }
  return held;
}

std::optional<std::any> RunAny(Kind kind, const std::string &key, std::function<std::any()> work,
                               Clock::time_point deadline) {
  if (!Rule(!onBackgroundThread, "work starts no background call")) {
    return std::nullopt;
  }
  GuardExit();
  Calls &calls = CallsOf(kind);
  std::unique_lock lock(calls.mutex);
  if (!Rule(!calls.exiting, "no call starts once the process is exiting")) {
    return std::nullopt;
  }
  // A run of the same key to join, or room for a run of our own.
  if (!calls.finished.wait_until(lock, deadline, [&calls, &key] {
        return calls.running.contains(key) ||
               calls.running.size() < static_cast<std::size_t>(calls.most);
      })) {
    return std::nullopt;
  }
  auto [entry, added] = calls.running.try_emplace(key, std::make_shared<Call>());
  const std::shared_ptr<Call> call = entry->second;
  if (added) {
    try {
      Start(calls, key, call, std::move(work));
    } catch (const std::system_error &) {
      calls.running.erase(key);
      return std::nullopt; // no thread to be had: as good as no answer
    }
  }
  if (!calls.finished.wait_until(lock, deadline, [&call] { return call->done; }) ||
      !call->result.has_value()) {
    return std::nullopt;
  }
  return call->result;
}

int Running(Kind kind) {
  Calls &calls = CallsOf(kind);
  const std::lock_guard lock(calls.mutex);
  return static_cast<int>(calls.running.size());
}

int Running() {
  return Running(Kind::Name) + Running(Kind::Ticket);
}

} // namespace wininet::background
