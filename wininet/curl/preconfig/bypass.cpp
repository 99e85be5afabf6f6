#include "bypass.h"

#include "text.h"

#include <algorithm>
#include <array>
#include <optional>

namespace wininet::preconfig {
namespace {

// An entry's port: none written, or 0, is any port (0); nullopt where it is no port.
std::optional<int> EntryPort(std::string_view digits) {
  if (digits.size() <= 5 && digits.find_first_not_of('0') == std::string_view::npos) {
    return 0;
  }
  return ParsePort(digits);
}

bool InPrefix(const std::array<unsigned char, 16> &network,
              const std::array<unsigned char, 16> &host, int prefix) {
  for (int bit = 0; bit < prefix; ++bit) {
    const auto mask = static_cast<unsigned char>(0x80 >> (bit % 8));
    if ((network[bit / 8] & mask) != (host[bit / 8] & mask)) {
      return false;
    }
  }
  return true;
}

// The domain a name entry stands for: "corp.example" for "corp.example", ".corp.example",
// "*.corp.example" and the fully qualified "corp.example." (Matches drops the host's dot too);
// none where it is no host name.
std::optional<std::string_view> DomainOf(std::string_view host) {
  if (host.starts_with("*.")) {
    host.remove_prefix(2);
  } else if (host.starts_with('.')) {
    host.remove_prefix(1);
  }
  if (host.ends_with('.')) {
    host.remove_suffix(1);
  }
  if (host.empty() || !std::all_of(host.begin(), host.end(), IsHostNameCharacter)) {
    return std::nullopt;
  }
  return host;
}

} // namespace

Bypass::Bypass(const std::vector<std::string> &entries) {
  for (const std::string &entry : entries) {
    Add(entry);
  }
}

Bypass Bypass::FromList(std::string_view list) {
  Bypass bypass;
  while (!list.empty()) {
    // NOLINTNEXTLINE(readability-qualified-auto): an iterator, whatever the library makes it
    const auto end =
        std::find_if(list.begin(), list.end(), [](char c) { return c == ',' || IsSpace(c); });
    bypass.Add(std::string_view(list.begin(), end));
    list.remove_prefix(end == list.end() ? list.size() : end - list.begin() + 1);
  }
  return bypass;
}

void Bypass::Add(std::string_view entry) {
  entry = Trim(entry);
  if (entry == "*") {
    everything_ = true;
    return;
  }
  // An address or a range of them: "10.0.0.0/8"; bits beyond the prefix are not looked at.
  const auto slash = entry.find('/');
  if (const auto address = ParseAddress(entry.substr(0, slash))) {
    const std::string_view length =
        slash == std::string_view::npos ? std::string_view() : entry.substr(slash + 1);
    if (slash == std::string_view::npos) {
      networks_.push_back({*address, address->Bits(), 0, std::string(entry)});
    } else if (!length.empty() && length.size() <= 3 && IsDigits(length) &&
               std::stoi(std::string(length)) <= address->Bits()) {
      networks_.push_back({*address, std::stoi(std::string(length)), 0, std::string(entry)});
    }
    return;
  }

  const auto split = SplitHostPort(entry);
  const auto port = split ? EntryPort(split->port) : std::nullopt;
  const bool bracketed = entry.starts_with('[');
  // An IPv6 address takes a port only in brackets; without, it was read whole above.
  if (!port || (!bracketed && split->host.find(':') != std::string_view::npos)) {
    return;
  }
  const std::string_view host = WithoutBrackets(split->host);
  if (const auto address = ParseAddress(host)) {
    networks_.push_back({*address, address->Bits(), *port, std::string(entry)});
    return;
  }
  const auto domain = bracketed ? std::nullopt : DomainOf(host);
  if (domain) {
    domains_.push_back({Lower(*domain), *port, std::string(entry)});
  }
}

bool Bypass::Matches(std::string_view host, int port) const {
  return MatchingEntry(host, port).has_value();
}

std::optional<std::string> Bypass::MatchingEntry(std::string_view host, int port) const {
  if (everything_) {
    return "*";
  }
  host = WithoutBrackets(host);
  const auto portMatches = [port](int wanted) { return wanted == 0 || wanted == port; };
  // Addresses match ranges only, names match names only: "10.0.0.0/8" says nothing of a name
  // that resolves into it.
  if (const auto address = ParseAddress(host)) {
    const auto found =
        std::find_if(networks_.begin(), networks_.end(), [&](const Network &network) {
          return network.address.family == address->family && portMatches(network.port) &&
                 InPrefix(network.address.bytes, address->bytes, network.prefix);
        });
    return found != networks_.end() ? std::optional(found->entry) : std::nullopt;
  }
  std::string name = Lower(host);
  if (name.ends_with('.')) {
    name.pop_back();
  }
  const auto found = std::find_if(domains_.begin(), domains_.end(), [&](const Domain &domain) {
    return portMatches(domain.port) && name.ends_with(domain.name) &&
           (name.size() == domain.name.size() || name[name.size() - domain.name.size() - 1] == '.');
  });
  return found != domains_.end() ? std::optional(found->entry) : std::nullopt;
}

} // namespace wininet::preconfig
