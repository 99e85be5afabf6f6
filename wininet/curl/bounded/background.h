// Blocking calls of the system that a probe cannot cut short, such as a name look-up or a request
// to a Kerberos KDC, run here on threads of their own, so that the probe waits for each only as
// long as its bound allows. A call that outlives its callers finishes in the background, left
// behind. Calls with the same key share one run. Each kind of call has threads of its own, up to a
// bound that a run's stuck calls never reach: a network that never answers cannot make threads pile
// up, nor hold up a name that resolves, and a stuck KDC holds up no name (nor the reverse).
//
// The rules a call keeps, checked in code (a broken one is written to stderr, and ends the
// process at once in the test builds): work never starts a background call of its own, calls
// sharing a key want the same type, and none starts once the process is exiting. Exit never runs
// a library's finalisers under a call still inside that library, nor waits for one: while any is
// running, the process ends at once, with its exit status, its streams flushed.
#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace wininet::background {

using Clock = std::chrono::steady_clock;

enum class Kind { Name, Ticket };

// Calls of each kind running at once, left behind or not, before a new one waits for one to end. A
// run asks for eleven names of its links at most and a proxy's or two, a stuck name being shared by
// every probe of its host; and for one proxy's ticket.
constexpr int kMaxNameCalls = 16;
constexpr int kMaxTicketCalls = 2;

// The value `work` gave; nullopt where the deadline came first, or came while the kind's bound was
// reached by other calls, or where `work` threw (an answer nobody can use).
std::optional<std::any> RunAny(Kind kind, const std::string &key, std::function<std::any()> work,
                               Clock::time_point deadline);

// Whether `held`; where not, says which rule `rule` broke, and in the test builds ends the process.
bool Rule(bool held, const char *rule);

template <class T>
std::optional<T> Run(Kind kind, const std::string &key, std::function<T()> work,
                     Clock::time_point deadline) {
  auto result = RunAny(
      kind, key, [work = std::move(work)]() -> std::any { return work(); }, deadline);
  if (!result ||
      !Rule(std::any_cast<T>(&*result) != nullptr, "calls sharing a key want one type")) {
    return std::nullopt;
  }
  return std::any_cast<T>(std::move(*result));
}

// The calls still running, those left behind by their callers included.
int Running();
int Running(Kind kind);

} // namespace wininet::background
