// The Internet layer's decisions, one line each on standard error, for a technician to read: set
// WININET_TRACE (to anything but empty or 0) in the environment the program starts in, as
// http_proxy is set for the layer. Read when a session opens; nothing is written without it, and
// nothing anywhere but standard error. A line never holds a secret: no password, ticket, nonce or
// Authorization value; a proxy is named by host, port and user name at most.
#pragma once

#include <chrono>
#include <string>
#include <string_view>

namespace wininet::http::trace {

// Reads WININET_TRACE afresh.
void ReadSetting();

// Names the URL the lines that follow are about, on this thread.
void About(std::string_view url);

// One decision: "wininet: <url>: <text>".
void Say(std::string_view text);

// The time since start, as the lines give it: "12 ms".
std::string Since(std::chrono::steady_clock::time_point start);

} // namespace wininet::http::trace
