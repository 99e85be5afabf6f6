// Kerberos for a proxy that asks for Negotiate. The proxy's service ticket is asked of the KDC
// here, within the probe's bound, and kept in a credentials cache of the process's own in memory,
// seeded from the user's; libcurl's GSS-API then finds it there and asks the KDC nothing. So a KDC
// that never answers costs a probe no more than its bound, and the user's own cache is only read.
#pragma once

#include "background.h"

#include <optional>
#include <string>

namespace wininet::kerberos {

// The name of an in-memory cache that holds a service ticket for HTTP@host, asked of the KDC where
// none is held yet; nullopt where none can be had by the deadline (no ticket in the user's cache,
// the KDC refused, or it did not answer in time). A ticket that arrives late is kept for later.
std::optional<std::string> ServiceTicket(const std::string &host,
                                         background::Clock::time_point deadline);

// That cache where a ticket for host is held already, without asking anyone.
std::optional<std::string> HeldTicket(const std::string &host);

// Makes this thread's GSS-API calls, libcurl's among them, use the cache named.
void UseCache(const std::string &name);

} // namespace wininet::kerberos
