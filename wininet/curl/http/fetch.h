// One GET, on a clean kept connection of its way or a new one, within what is left until the
// deadline: the fixed policy every transfer follows, and the settings of this one.
#pragma once

#include "answer.h"
#include "deadline.h"
#include "failure.h"
#include "login.h"
#include "pooled/pool.h"
#include "preconfig/proxy_url.h"
#include "url.h"

#include <curl/curl.h>

#include <optional>
#include <string>

namespace wininet::http {

// How one transfer goes out: the proxy, if any, the pool of its connections, the addresses looked
// up for it, and when a new connection must be up.
struct Way {
  const preconfig::Proxy *proxy = nullptr;
  const pooled::Pools::Lease *pool = nullptr;
  const curl_slist *addresses = nullptr;
  Deadline connectBy;
};

// What the transfer offers a proxy that asks who it is: the login, and for a ticket the Negotiate
// token made for this request (never traced).
struct Offer {
  Login login = Login::None;
  std::string token{};
};

// What one transfer ended in: its final answer, and what the proxy's refusals said; or why no
// answer came.
struct Fetched {
  long status = 0; // 0: none came, and `failure` says why
  std::optional<Why> failure;
  std::string location{};
  unsigned long offered = 0;    // what a refusing proxy offered (CURLAUTH_ bits)
  unsigned long challenged = 0; // what the transfer's refusals asked for (CURLAUTH_ bits)
  bool cutOff = false;          // a refusal's body went past its bound
};

Fetched Fetch(const Target &target, const std::string &agent, const Way &way, const Offer &offer,
              Deadline deadline);

} // namespace wininet::http
