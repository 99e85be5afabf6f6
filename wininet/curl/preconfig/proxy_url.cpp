#include "proxy_url.h"

#include "host_port.h"
#include "text.h"

#include <algorithm>
#include <array>

namespace wininet::preconfig {
namespace {

constexpr std::array kSchemes{"http", "https", "socks4", "socks4a", "socks5", "socks5h"};

// %XX escapes decoded; a stray % stays as it is. A NUL would cut the value short: refused.
std::optional<std::string> PercentDecode(std::string_view text) {
  std::string decoded;
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && HexDigit(text[i + 1]) >= 0 &&
        HexDigit(text[i + 2]) >= 0) {
      const char byte = static_cast<char>(HexDigit(text[i + 1]) * 16 + HexDigit(text[i + 2]));
      if (byte == '\0') {
        return std::nullopt;
      }
      decoded += byte;
      i += 2;
    } else {
      decoded += text[i];
    }
  }
  return decoded;
}

// A control character in a user or password would end its header line early: where the proxy
// asks for them in Digest, which quotes them raw, the rest would reach it as a line of its own.
bool Sendable(const Credentials &credentials) {
  const auto plain = [](std::string_view text) {
    return std::none_of(text.begin(), text.end(),
                        [](unsigned char c) { return c < 0x20 || c == 0x7f; });
  };
  return plain(credentials.user) && plain(credentials.password);
}

} // namespace

std::string Proxy::Url() const {
  return scheme + "://" + WithBrackets(host) + ":" + std::to_string(port);
}

std::optional<Proxy> MakeProxy(std::string_view scheme, std::string_view host, long port,
                               std::optional<Credentials> credentials) {
  if (std::find(kSchemes.begin(), kSchemes.end(), scheme) == kSchemes.end() || port <= 0 ||
      port > 65535) {
    return std::nullopt;
  }
  host = Trim(host);
  const std::string_view bare = WithoutBrackets(host);
  // Brackets hold an IPv6 address and nothing else.
  if (!IsIpv6Address(bare) && (bare.size() != host.size() || !IsHostName(host))) {
    return std::nullopt;
  }
  if (credentials && !Sendable(*credentials)) {
    credentials.reset(); // the proxy is still used; its refusal then lists the link as blocked
  }
  return Proxy{std::string(scheme), std::string(bare), static_cast<int>(port),
               std::move(credentials)};
}

std::optional<Proxy> ParseProxyUrl(std::string_view text) {
  text = Trim(text);
  if (std::any_of(text.begin(), text.end(),
                  [](unsigned char c) { return c <= ' ' || c == 0x7f; })) {
    return std::nullopt;
  }
  std::string scheme = "http";
  if (const auto separator = text.find("://"); separator != std::string_view::npos) {
    scheme = Lower(text.substr(0, separator));
    text.remove_prefix(separator + 3);
  }
  if (scheme == "socks") {
    scheme = "socks4";
  }
  std::string_view authority = text.substr(0, text.find_first_of("/?#"));

  std::optional<Credentials> credentials;
  // The last @ ends the user information, so that a password may hold one unencoded.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userinfo = authority.substr(0, at);
    const auto colon = userinfo.find(':');
    auto user = PercentDecode(userinfo.substr(0, colon));
    auto password = PercentDecode(colon == std::string_view::npos ? std::string_view()
                                                                  : userinfo.substr(colon + 1));
    if (!user || !password) {
      return std::nullopt;
    }
    if (!user->empty()) { // "@host" or ":@host" names nobody
      credentials = Credentials{std::move(*user), std::move(*password)};
    }
    authority.remove_prefix(at + 1);
  }

  const auto split = SplitHostPort(authority);
  if (!split) {
    return std::nullopt;
  }
  const auto port = split->port.empty() ? (scheme == "https" ? 443 : 1080) : ParsePort(split->port);
  if (!port) {
    return std::nullopt;
  }
  return MakeProxy(scheme, split->host, *port, std::move(credentials));
}

} // namespace wininet::preconfig
