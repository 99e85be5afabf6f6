// Host names looked up through the system's own resolver (getaddrinfo, so /etc/hosts, mDNS and a
// local caching resolver count as they do for every program), within a deadline whatever the
// resolver does: libcurl's own threaded resolver waits for a look-up that never answers when its
// transfer ends, far beyond the connect bound.
#pragma once

#include "background.h"
#include "deadline.h"

#include <chrono>
#include <optional>
#include <string>
#include <vector>

namespace wininet::resolver {

struct Addresses {
  int error = 0;                  // getaddrinfo's EAI_ code; 0: found
  std::vector<std::string> found; // numeric, in the resolver's order
};

// nullopt where the deadline came first. A name found is known for kKnownFor afterwards, as the
// system's own cache would keep it, so that a run looks each name up once; a failure is not
// kept, and is asked again.
std::optional<Addresses> Resolve(const std::string &host, Deadline deadline);

constexpr std::chrono::seconds kKnownFor{30};

// Forgets every name found.
void Forget();

// Whether `host` is an address already (IPv6 bracketed or not), so needs no look-up.
bool IsAddress(const std::string &host);

// The entry that hands libcurl the addresses of host:port, as CURLOPT_RESOLVE takes them.
std::string ResolveEntry(const std::string &host, int port, const std::vector<std::string> &found);

} // namespace wininet::resolver
