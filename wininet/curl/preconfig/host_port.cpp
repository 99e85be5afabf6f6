/*
 * Parses the text of proxy and bypass entries: ports, host names, IPv4 and IPv6 addresses, and
 * host:port pairs with or without brackets. Each function works on the string it is given alone,
 * and ParseAddress tries IPv4 before IPv6.
 */
#include "host_port.h"

#include "text.h"

#include <arpa/inet.h>

#include <algorithm>
#include <cctype>
#include <charconv>

namespace wininet::preconfig {

std::optional<int> ParsePort(std::string_view digits) {
  if (digits.empty() || digits.size() > 5 || !IsDigits(digits)) {
    return std::nullopt;
  }
  int port = 0;
  // At most five digits cannot overflow an int; "00080" gives 80, while "0" and "70000" are
  // refused below.
  std::from_chars(digits.data(), digits.data() + digits.size(), port);
  if (port < 1 || port > 65535) {
    return std::nullopt;
  }
  return port;
}

bool IsHostNameCharacter(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-' || c == '_';
}

bool IsHostName(std::string_view host) {
  return !host.empty() && host.size() <= 253 &&
         std::all_of(host.begin(), host.end(), IsHostNameCharacter);
}

std::optional<Address> ParseAddress(std::string_view text) {
  if (text.size() >= INET6_ADDRSTRLEN || text.find('\0') != std::string_view::npos) {
    return std::nullopt;
  }
  const std::string terminated(text);
  Address address;
  if (::inet_pton(AF_INET, terminated.c_str(), address.bytes.data()) == 1) {
    return address;
  }
  // The family is set only after the IPv4 try fails.
  address.family = Address::Family::Ipv6;
  if (::inet_pton(AF_INET6, terminated.c_str(), address.bytes.data()) == 1) {
    return address;
  }
  return std::nullopt;
}

bool IsAddress(std::string_view text) {
  return ParseAddress(text).has_value();
}

bool IsIpv6Address(std::string_view text) {
  const auto address = ParseAddress(text);
  return address && address->family == Address::Family::Ipv6;
}

std::optional<HostAndPort> SplitHostPort(std::string_view text) {
  if (text.starts_with('[')) {
    const auto close = text.find(']');
    if (close == std::string_view::npos) {
      return std::nullopt;
    }
    const std::string_view rest = text.substr(close + 1);
    if (!rest.empty() && !rest.starts_with(':')) {
      return std::nullopt;
    }
    // "[::1]:8080" gives "[::1]" and "8080"; "[::1]" gives an empty port; "[::1]x" is refused.
    return HostAndPort{text.substr(0, close + 1), rest.empty() ? rest : rest.substr(1)};
  }
  // The last colon splits, so an unbracketed "a:b:c" gives host "a:b" and port "c".
  const auto colon = text.rfind(':');
  if (colon == std::string_view::npos) {
    return HostAndPort{text, {}};
  }
  return HostAndPort{text.substr(0, colon), text.substr(colon + 1)};
}

std::string_view WithoutBrackets(std::string_view host) {
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') {
    return host.substr(1, host.size() - 2);
  }
  return host;
}

std::string WithBrackets(std::string_view host) {
  if (host.find(':') == std::string_view::npos) {
    return std::string(host);
  }
  return "[" + std::string(host) + "]";
}

} // namespace wininet::preconfig
