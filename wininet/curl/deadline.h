// The one way the layer holds a deadline: the moment by which something must be done, and what
// is left of it, counted on the steady clock.
#pragma once

#include <algorithm>
#include <chrono>

namespace wininet {

using Clock = std::chrono::steady_clock;

class Deadline {
public:
  explicit Deadline(Clock::time_point at) : at_(at) {}
  static Deadline In(Clock::duration within) { return Deadline(Clock::now() + within); }

  Clock::time_point At() const { return at_; }
  bool Passed() const { return Clock::now() >= at_; }
  // What is left, in whole milliseconds: never below zero.
  std::chrono::milliseconds Left() const {
    return std::max(std::chrono::milliseconds::zero(),
                    std::chrono::duration_cast<std::chrono::milliseconds>(at_ - Clock::now()));
  }
  Deadline Sooner(Deadline other) const { return Deadline(std::min(at_, other.at_)); }

private:
  Clock::time_point at_;
};

} // namespace wininet
