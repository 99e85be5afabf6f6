/*
 * Looks up the proxy's name and, where needed, the origin's through the bounded resolver, and adds
 * each answer to one list of libcurl resolve entries; the first failure stops the look-ups and is
 * returned instead.
 */
#include "look_up.h"

#include "bounded/resolver.h"
#include "trace.h"

#include <netdb.h>

#include <optional>
#include <string>

namespace wininet::http {
namespace {

// Adds host:port's addresses to `entries`; why not, where they cannot be had.
std::optional<Failure> LookUp(const std::string &host, int port, Deadline connectBy,
                              Failure notFound, Addresses &entries) {
  // A literal address needs no look-up and adds no entry.
  if (resolver::IsAddress(host)) {
    return std::nullopt;
  }
  const auto start = Clock::now();
  const auto addresses = resolver::Resolve(host, connectBy);
  // No result at all: the connect bound passed before any answer came.
  if (!addresses) {
    trace::Say("look-up: " + host + " still unanswered after " + trace::Since(start) +
               ", the connect bound");
    return Failure::LookUpUnanswered;
  }
  if (addresses->error != 0) {
    trace::Say("look-up: " + host + " not found (" + gai_strerror(addresses->error) + ") after " +
               trace::Since(start));
    return notFound;
  }
  std::string found;
  for (const auto &address : addresses->found) {
    found += (found.empty() ? "" : ", ") + address;
  }
  trace::Say("look-up: " + host + " is " + found + " (" + trace::Since(start) + ")");
  curl_slist *more = curl_slist_append(
      entries.get(), resolver::ResolveEntry(host, port, addresses->found).c_str());
  if (more == nullptr) {
    return Failure::Other;
  }
  // The extended list still links the old nodes, so they are released first and reset does not
  // free them.
  static_cast<void>(entries.release());
  entries.reset(more);
  return std::nullopt;
}

} // namespace

std::variant<Addresses, Failure> LookUpNames(const Target &target, const preconfig::Proxy *proxy,
                                             Deadline connectBy) {
  Addresses entries;
  if (proxy != nullptr) {
    if (const auto failed =
            LookUp(proxy->host, proxy->port, connectBy, Failure::ProxyNameNotFound, entries)) {
      return *failed;
    }
  }
  // Only socks4 and socks5 proxies take addresses; other proxy schemes are handed the origin's
  // name unresolved.
  const bool originByName =
      proxy == nullptr || proxy->scheme == "socks4" || proxy->scheme == "socks5";
  if (originByName) {
    if (const auto failed =
            LookUp(target.host, target.port, connectBy, Failure::ServerNameNotFound, entries)) {
      return *failed;
    }
  }
  return entries;
}

} // namespace wininet::http
