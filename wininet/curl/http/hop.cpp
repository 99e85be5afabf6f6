#include "hop.h"

#include "bounded/kerberos.h"
#include "fetch.h"
#include "look_up.h"
#include "way.h"

#include <optional>
#include <variant>

namespace wininet::http {
namespace {

Outcome OutcomeOf(const Fetched &fetched, Login last) {
  if (fetched.failure) {
    return {.why = *fetched.failure};
  }
  return {.status = fetched.status,
          .location = fetched.location,
          .loginRefused = fetched.status == 407 && last != Login::None};
}

// What the pool learns once the rounds end. Basic is remembered only where it is what the proxy
// asked for of the schemes a password answers, so that one offering Digest or NTLM as well never
// gets the password in the clear; a move from BasicAtOnce back to Configured forgets it.
void Learn(const pooled::Pools::Lease &pool, const preconfig::Proxy &proxy, Login last,
           unsigned long challenged, long status) {
  const unsigned long byPassword = challenged & (CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM);
  if (proxy.credentials && last != Login::Ticket && byPassword == CURLAUTH_BASIC && status != 0 &&
      status != 407) {
    pool.Learn(&pooled::Learnt::tookBasic, true);
  }
}

// The rounds through a proxy, each a transfer of its own, until the table of login.h says none
// follows.
Outcome ThroughProxy(const Target &target, const std::string &agent, Way way, Deadline deadline,
                     std::chrono::milliseconds connectBound) {
  const preconfig::Proxy &proxy = *way.proxy;
  LoginRounds rounds(FirstLogin(proxy.credentials.has_value(), way.pool->Known().tookBasic));
  Offer offer{rounds.Current()};
  Fetched fetched = Fetch(target, agent, way, offer, deadline);
  unsigned long challenged = fetched.challenged; // by every refusal of this hop
  // A token is made only where it would be offered, and only within the probe's bound.
  const auto token = [&] {
    const auto made = kerberos::NegotiateToken(proxy.host, deadline);
    offer.token = made.value_or("");
    return made.has_value();
  };
  while (const auto next = rounds.Next(
             {fetched.status, fetched.offered, fetched.cutOff, proxy.SpeaksHttp()}, token)) {
    if (*next == Login::Configured) {
      // Refused Basic at once: it may want another login, asked afresh as on a first request.
      way.pool->Learn(&pooled::Learnt::tookBasic, false);
    }
    offer.login = *next;
    way.connectBy = deadline.Sooner(Deadline::In(connectBound));
    fetched = Fetch(target, agent, way, offer, deadline);
    challenged |= fetched.challenged;
  }
  Learn(*way.pool, proxy, rounds.Current(), challenged, fetched.status);
  return OutcomeOf(fetched, rounds.Current());
}

} // namespace

Outcome Hop(const Target &target, const std::string &agent, const preconfig::Settings &settings,
            Deadline deadline, std::chrono::milliseconds connectBound) {
  const preconfig::Proxy *proxy = ProxyFor(target, settings);
  const Deadline connectBy = deadline.Sooner(Deadline::In(connectBound)); // look-ups included
  const pooled::Pools::Lease pool = pooled::Process().Take(PoolOf(proxy));
  auto names = LookUpNames(target, proxy, connectBy);
  if (const Failure *failed = std::get_if<Failure>(&names)) {
    return {.why = {*failed}};
  }
  const Way way{proxy, &pool, std::get<Addresses>(names).get(), connectBy};
  if (proxy == nullptr) {
    return OutcomeOf(Fetch(target, agent, way, {}, deadline), Login::None);
  }
  return ThroughProxy(target, agent, way, deadline, connectBound);
}

} // namespace wininet::http
