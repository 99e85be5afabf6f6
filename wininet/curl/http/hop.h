// One hop of an open: one URL, before any redirect, through the way the session's settings give
// for it, in as many login rounds as the proxy's refusals call for. Its outcome is built once,
// where the hop ends, and read from there.
#pragma once

#include "deadline.h"
#include "failure.h"
#include "preconfig/preconfig.h"
#include "url.h"

#include <string>

namespace wininet::http {

struct Outcome {
  long status = 0; // the final answer's; 0: none came, and `why` says why
  Why why{};
  std::string location{};
  bool loginRefused = false; // a 407 to a login offered
};

Outcome Hop(const Target &target, const std::string &agent, const preconfig::Settings &settings,
            Deadline deadline, std::chrono::milliseconds connectBound);

} // namespace wininet::http
