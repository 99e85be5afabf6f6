// The login rounds of one hop through a proxy: what each request offers a proxy that asks who it
// is, and what the next round offers once a round has been refused. Never a prompt, never to an
// origin, and no login tried twice in one hop, so a hop costs at most one round per login: this
// is the one place that decides it (LoginRounds::Next). A ticket is offered only once the proxy
// has asked for Negotiate, so it is never a first round.
//
//   round tried    | refused with                                    | next round
//   ---------------+-------------------------------------------------+---------------------------
//   BasicAtOnce    | 407                                             | Configured (the proxy is
//                  |                                                 | asked afresh, as on a first
//                  |                                                 | request)
//   None,          | Negotiate offered, the proxy spoken to in HTTP, | Ticket
//   Configured,    | and a token made from the user's ticket within  |
//   BasicAtOnce    | the bound                                       |
//   Configured     | a refusal too long to read, Basic offered       | BasicAtOnce (over a new
//                  |                                                 | connection)
//   any            | anything else, or an answer                     | none: the hop's answer
#pragma once

#include <functional>
#include <optional>
#include <set>
#include <string_view>

namespace wininet::http {

enum class Login {
  None,        // nothing to offer
  Configured,  // the credentials set with the proxy, in Basic, Digest or NTLM
  BasicAtOnce, // those in Basic, with the request itself, for a proxy known to want them so
  Ticket,      // Negotiate, a token made from the user's Kerberos ticket (bounded/kerberos)
};

std::string_view NameOf(Login login);

// What one round's answer says of the next.
struct Refused {
  long status = 0;           // the answer's; 0: none came
  unsigned long offered = 0; // the schemes a refusing proxy offered (CURLAUTH_ bits)
  bool cutOff = false;       // its refusal's body was too long to read
  bool speaksHttp = false;   // the proxy is spoken to in HTTP (Negotiate needs it)
};

// The first round: what the proxy's configuration and what it took before allow.
Login FirstLogin(bool credentials, bool tookBasic);

// The next round after the current one, or none. `ticket` is asked only where a ticket would be
// offered: it makes the token, and may ask the KDC, within the probe's bound.
class LoginRounds {
public:
  explicit LoginRounds(Login first) : current_(first) { tried_.insert(first); }

  Login Current() const { return current_; }
  std::optional<Login> Next(const Refused &refused, const std::function<bool()> &ticket);

private:
  Login current_;
  std::set<Login> tried_;
};

} // namespace wininet::http
