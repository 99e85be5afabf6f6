// Blocking calls of the system that a probe cannot cut short, such as a name look-up or a request
// to a Kerberos KDC, run here on threads of their own, so that the probe waits for each only as
// long as its bound allows. A call that outlives its caller finishes in the background. Calls with
// the same key share one run, and at most kMaxRunning run at once, so that a network that never
// answers cannot make them pile up.
#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <utility>

namespace wininet::background {

using Clock = std::chrono::steady_clock;

constexpr int kMaxRunning = 4;

// The value `work` gave, or nullopt where the deadline came first, or came while every slot was
// taken by other calls.
std::optional<std::any> RunAny(const std::string &key, std::function<std::any()> work,
                               Clock::time_point deadline);

template <class T>
std::optional<T> Run(const std::string &key, std::function<T()> work, Clock::time_point deadline) {
  auto result = RunAny(
      key, [work = std::move(work)]() -> std::any { return work(); }, deadline);
  if (!result) {
    return std::nullopt;
  }
  return std::any_cast<T>(std::move(*result));
}

// The calls still running, those left behind by their callers included.
int Running();

} // namespace wininet::background
