// The way one hop goes out: the proxy the session's settings give for its scheme and host, if
// any, and the pool its connections are kept in.
#pragma once

#include "preconfig/preconfig.h"
#include "url.h"

#include <string>

namespace wininet::http {

// The hop's proxy, or null for going direct; the choice is traced, a proxy by its host, port and
// user at most.
const preconfig::Proxy *ProxyFor(const Target &target, const preconfig::Settings &settings);

// The pool a way's connections go to: one for going direct, and one for each proxy with each set
// of credentials, so that neither a connection nor a login made on it goes another way.
std::string PoolOf(const preconfig::Proxy *proxy);

} // namespace wininet::http
