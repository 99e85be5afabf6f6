// Kerberos for a proxy that asks for Negotiate, made by us, within the probe's bound. The proxy's
// service ticket is asked of the KDC with the user's ticket-granting ticket copied from the user's
// cache (read, never written), its host name canonicalised (or not) as the user's krb5.conf says,
// and kept alone in a credentials cache of the process's own in memory. The Negotiate token is
// made from it with GSS-API, on the principal the ticket names and the credentials of its own
// cache alone: holding no ticket-granting ticket and naming no host, GSS-API there asks neither
// the KDC nor DNS anything. Both run on a background thread (background.h), so a KDC or a resolver
// that never answers costs a probe no more than its bound; libcurl does no GSS-API work of its own.
#pragma once

#include "background.h"
#include "deadline.h"

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace wininet::kerberos {

// A service ticket in its in-memory cache, which goes with the last owner: a token being made from
// it keeps it to the end, however soon a newer one replaces it.
class Ticket {
public:
  Ticket(std::string cache, std::string principal, std::time_t ends)
      : cache_(std::move(cache)), principal_(std::move(principal)), ends_(ends) {}
  ~Ticket();
  Ticket(const Ticket &) = delete;
  Ticket &operator=(const Ticket &) = delete;

  // Not this close to its end: a probe's bound is well within it.
  bool StillValid() const;
  const std::string &Cache() const { return cache_; } // "MEMORY:…"
  // The service it is for, as the KDC named it: "HTTP/canonical.host@REALM".
  const std::string &Principal() const { return principal_; }

private:
  std::string cache_;
  std::string principal_;
  std::time_t ends_;
};

using TicketOf = std::shared_ptr<const Ticket>;

// The service tickets held, by the proxy's host name.
class Tickets {
public:
  // The one held for host while it is still valid; otherwise one `ask` gets anew, kept for later
  // (a ticket that has run out while the program stayed open is never offered). None where none
  // can be had.
  TicketOf For(const std::string &host, const std::function<TicketOf(const std::string &)> &ask);
  void Forget();

private:
  std::mutex mutex_;
  std::map<std::string, TicketOf> byHost_;
};

// The Negotiate token (base64, as Proxy-Authorization carries it) for the proxy at host, made
// for one request by the deadline; none where none can be had by then (no ticket in the user's
// cache, the KDC refused or did not answer in time). A ticket that arrives late is kept for later.
std::optional<std::string> NegotiateToken(const std::string &host, Deadline deadline);

// Forgets every ticket held; a token being made keeps its ticket to its end.
void Forget();

} // namespace wininet::kerberos
