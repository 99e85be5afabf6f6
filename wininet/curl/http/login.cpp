/*
 * Names each login for the trace, picks a hop's first round from the configured credentials and
 * what the proxy took before, and decides each later round from the last refusal, remembering
 * every login tried.
 */
#include "login.h"

#include <curl/curl.h>

namespace wininet::http {

std::string_view NameOf(Login login) {
  switch (login) {
  case Login::None:
    return "no login";
  case Login::Configured:
    return "the configured credentials, as the proxy asks";
  case Login::BasicAtOnce:
    return "the configured credentials in Basic, with the request";
  case Login::Ticket:
    return "the user's Kerberos ticket (Negotiate)";
  }
  return "?";
}

Login FirstLogin(bool credentials, bool tookBasic) {
  if (!credentials) {
    return Login::None;
  }
  return tookBasic ? Login::BasicAtOnce : Login::Configured;
}

std::optional<Login> LoginRounds::Next(const Refused &refused,
                                       const std::function<bool()> &ticket) {
  // Only a 407, or a refusal that offered some scheme, can lead to another round.
  if (refused.status != 407 && refused.offered == 0) {
    return std::nullopt;
  }
  std::optional<Login> next;
  if (current_ == Login::BasicAtOnce && refused.status == 407) {
    next = Login::Configured;
  } else if (refused.speaksHttp && (refused.offered & CURLAUTH_NEGOTIATE) != 0 &&
             !tried_.contains(Login::Ticket) && ticket()) {
    next = Login::Ticket;
  } else if (current_ == Login::Configured && refused.cutOff &&
             (refused.offered & CURLAUTH_BASIC) != 0) {
    next = Login::BasicAtOnce;
  }
  // A login already tried ends the rounds: after Configured, then BasicAtOnce on a cut-off
  // refusal, a 407 would lead back to Configured, which was tried, so the hop answers.
  if (!next || tried_.contains(*next)) {
    return std::nullopt;
  }
  tried_.insert(*next);
  current_ = *next;
  return next;
}

} // namespace wininet::http
