// One GET, on a clean kept connection of its way or a new one, within what is left until the
// deadline: the fixed policy every transfer follows, and the settings of this one.
#pragma once

#include "answer.h"
#include "login.h"
#include "pooled/pool.h"
#include "preconfig/proxy_url.h"

#include <curl/curl.h>

#include <string>

namespace wininet::http {

// An http or https URL, with the scheme, host and port that choose its proxy.
struct Target {
  std::string url;
  std::string scheme;
  std::string host;
  int port = 0; // the scheme's default where the URL names none
};

// How one hop goes out: the proxy, if any, the pool of its connections, the addresses looked up
// for it, and when a new connection must be up.
struct Way {
  const preconfig::Proxy *proxy = nullptr;
  const pooled::Pools::Lease *pool = nullptr;
  const curl_slist *addresses = nullptr;
  Clock::time_point connectBy;
};

struct Answer {
  explicit Answer(CURLcode result) : code(result) {}
  CURLcode code;
  long status = 0; // 0: no answer
  std::string location;
  long offered = 0;             // what a refusing proxy offered (CURLAUTH_ bits)
  unsigned long challenged = 0; // what the transfer's refusals asked for (CURLAUTH_ bits)
  bool cutOff = false;          // a refusal's body went past its bound
  bool connected = false;       // a connection was up, new or kept
  bool loginOffered = false;    // the last round offered the proxy a login
  bool unresolved = false;      // a name's look-up went unanswered within the bound
};

Answer Fetch(const Target &target, const std::string &agent, const Way &way, Login login,
             Clock::time_point deadline);

} // namespace wininet::http
