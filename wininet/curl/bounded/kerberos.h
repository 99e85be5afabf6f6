// Kerberos for a proxy that asks for Negotiate. The proxy's service ticket is asked of the KDC
// here, within the probe's bound, with the user's ticket-granting ticket copied from the user's
// cache, and kept alone in a credentials cache of the process's own in memory; libcurl's GSS-API
// then finds it there, and holding no ticket-granting ticket, could not ask the KDC anything. The
// proxy's host name is canonicalised (or not, as the user's krb5.conf says) here too, and libcurl's
// GSS-API is handed the service's principal as found (kerberos.cpp's gss_import_name), so it asks
// DNS nothing on the probe's thread. So a KDC or a resolver that never answers costs a probe no
// more than its bound, and the user's own cache is only read.
#pragma once

#include "background.h"

#include <ctime>
#include <memory>
#include <string>
#include <utility>

namespace wininet::kerberos {

// A service ticket in its in-memory cache, which goes with the last owner: a probe holds the one it
// chose until its hop ends, however soon a newer one replaces it.
class Ticket {
public:
  Ticket(std::string cache, std::string principal, std::time_t ends)
      : cache_(std::move(cache)), principal_(std::move(principal)), ends_(ends) {}
  ~Ticket();
  Ticket(const Ticket &) = delete;
  Ticket &operator=(const Ticket &) = delete;

  // Not this close to its end: a probe's bound is well within it.
  bool StillValid() const;
  // The service it is for, as the KDC named it: "HTTP/canonical.host@REALM".
  const std::string &Principal() const { return principal_; }

private:
  friend void UseCache(const Ticket &ticket);
  std::string cache_; // "MEMORY:…"
  std::string principal_;
  std::time_t ends_;
};

// A service ticket for HTTP@host, asked of the KDC where none is held yet; none where none can be
// had by the deadline (no ticket in the user's cache, the KDC refused, or it did not answer in
// time). A ticket that arrives late is kept for later.
std::shared_ptr<const Ticket> ServiceTicket(const std::string &host,
                                            background::Clock::time_point deadline);

// The ticket for host held already, without asking anyone; none once it is near its end.
std::shared_ptr<const Ticket> HeldTicket(const std::string &host);

// Makes this thread's GSS-API calls, libcurl's among them, use the ticket's cache and no other.
void UseCache(const Ticket &ticket);

// Forgets every ticket held; a probe holding one keeps it to its end.
void Forget();

} // namespace wininet::kerberos
