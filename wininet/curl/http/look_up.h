// The names a hop's connection needs, looked up by the connect bound through the system's resolver
// (bounded/resolver), and handed to libcurl as addresses: libcurl then asks no resolver of its
// own, whose look-ups outlast every bound.
#pragma once

#include "deadline.h"
#include "failure.h"
#include "owned.h"
#include "preconfig/proxy_url.h"
#include "url.h"

#include <curl/curl.h>

#include <variant>

namespace wininet::http {

using Addresses = Owned<curl_slist, curl_slist_free_all>;

// The proxy's name, and the origin's where it is reached directly or through a SOCKS proxy that
// takes addresses; each look-up traced. Why not, where a name was not found (ServerNameNotFound,
// ProxyNameNotFound) or not answered in time (LookUpUnanswered).
std::variant<Addresses, Failure> LookUpNames(const Target &target, const preconfig::Proxy *proxy,
                                             Deadline connectBy);

} // namespace wininet::http
