// The Negotiate token of one request: a SPNEGO token made by GSS-API from a service ticket held in
// a credentials cache of its own, for the principal that ticket names. GSS-API is handed that cache
// alone (its credential store, not the thread's or the process's default) and a name it takes as it
// is, so it asks neither the KDC nor DNS anything. Blocking all the same: run it in the background.
#pragma once

#include <optional>
#include <string>

namespace wininet::kerberos {

// The token in base64, as Proxy-Authorization carries it after "Negotiate "; none where GSS-API
// refuses (no usable ticket in `cache`).
std::optional<std::string> SpnegoToken(const std::string &cache, const std::string &principal);

// RFC 4648's base64 of `bytes`.
std::string Base64(const unsigned char *bytes, std::size_t size);

} // namespace wininet::kerberos
