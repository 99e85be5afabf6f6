// Hosts, ports and addresses as settings write them: the one reading of each that the proxy URL
// and exception-list readers share. Plain functions over strings: they take any bytes and read
// nothing.
#pragma once

#include <array>
#include <optional>
#include <string>
#include <string_view>

namespace wininet::preconfig {

// The text after a host's colon as a port: 1 to 65535 in at most five decimal digits, leading
// zeros included ("08080"). nullopt for anything else: nothing, 0, a sign, a blank, more digits.
std::optional<int> ParsePort(std::string_view digits);

// A letter, a digit, '.', '-' or '_': what a host name is written with.
bool IsHostNameCharacter(char c);
// 1 to 253 of those characters.
bool IsHostName(std::string_view host);

struct Address {
  enum class Family { Ipv4, Ipv6 };
  Family family = Family::Ipv4;
  std::array<unsigned char, 16> bytes{}; // network order; IPv4's in the first four
  int Bits() const { return family == Family::Ipv4 ? 32 : 128; }
};

// A literal address without brackets, as the system's parser reads it: IPv4 in four decimal
// parts without leading zeros, or IPv6. That parser stops at a NUL, so "::1\0junk" would pass for
// "::1": text holding a NUL is never an address.
std::optional<Address> ParseAddress(std::string_view text);
bool IsAddress(std::string_view text);
bool IsIpv6Address(std::string_view text);

struct HostAndPort {
  std::string_view host; // as written: an address in brackets keeps them
  std::string_view port; // the text after the colon; empty where none is written
};

// "host", "host:port", "[address]" or "[address]:port". Without brackets the last colon starts
// the port, so "::1" splits into ":" and "1": a caller that takes an IPv6 address unbracketed
// tries the whole text as an address first. nullopt where a bracket is left open or anything but
// ":port" follows it.
std::optional<HostAndPort> SplitHostPort(std::string_view text);

// "[address]" without its brackets; anything else as it is.
std::string_view WithoutBrackets(std::string_view host);
// An IPv6 address in brackets, as a URL writes it; a name or an IPv4 address as it is.
std::string WithBrackets(std::string_view host);

} // namespace wininet::preconfig
