// Hosts, ports and addresses as the settings readers read them: one answer to each question.
#include "preconfig/host_port.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <string_view>

namespace {

using namespace wininet::preconfig;
using namespace std::string_view_literals;

// Only one to five ASCII digits are accepted, leading zeros allowed, with a value from 1 to 65535:
// "08080" is 8080, while "000080" fails on length alone. Signs, spaces, a hex prefix or a trailing
// NUL make any text fail.
TEST(HostPort, PortIsOneTo65535InAtMostFiveDigits) {
  const struct {
    std::string_view text;
    std::optional<int> port;
  } cases[] = {
      {"1", 1},
      {"3128", 3128},
      {"65535", 65535},
      {"08080", 8080},
      {"00001", 1},
      {"", std::nullopt},
      {"0", std::nullopt},
      {"00000", std::nullopt},
      {"65536", std::nullopt},
      {"99999", std::nullopt},
      {"000080", std::nullopt}, // six digits, whatever their value
      {"99999999999999999999", std::nullopt},
      {"+80", std::nullopt},
      {"-1", std::nullopt},
      {" 80", std::nullopt},
      {"80 ", std::nullopt},
      {"31 28", std::nullopt},
      {"80x", std::nullopt},
      {"0x50", std::nullopt},
      {"8\0"sv, std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.text));
    EXPECT_EQ(ParsePort(c.text), c.port);
  }
}

// Letters, digits, '-', '_', dots and a trailing dot pass, up to 253 characters. Spaces, ':',
// brackets, '*', an inner NUL or a non-ASCII byte make the text no name.
TEST(HostPort, HostNames) {
  const struct {
    std::string text;
    bool name;
  } cases[] = {
      {"proxy.zelva.example", true},
      {"Proxy-1_a.", true},
      {"127.0.0.1", true}, // written as a name may be; ParseAddress tells addresses apart
      {std::string(253, 'a'), true},
      {std::string(254, 'a'), false},
      {"", false},
      {"pro xy", false},
      {"proxy:3128", false},
      {"[::1]", false},
      {"*.corp", false},
      {std::string("pro\0xy", 6), false},
      {"pr\xc3\xa9", false},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(IsHostName(c.text), c.name);
  }
}

// ParseAddress, IsAddress and IsIpv6Address must give one answer for each text, so all three are
// checked on every case. The whole text is read, so a NUL anywhere in it makes it no address.
TEST(HostPort, LiteralAddresses) {
  using Family = Address::Family;
  const struct {
    std::string_view text;
    std::optional<Family> family;
  } cases[] = {
      {"127.0.0.1", Family::Ipv4},
      {"0.0.0.0", Family::Ipv4},
      {"255.255.255.255", Family::Ipv4},
      {"::1", Family::Ipv6},
      {"fe80::1", Family::Ipv6},
      {"::ffff:127.0.0.1", Family::Ipv6},
      {"1:2:3:4:5:6:7:8", Family::Ipv6},
      // The system's parser wants four decimal parts, none with a leading zero.
      {"127.000.0.1", std::nullopt},
      {"127.0.0.01", std::nullopt},
      {"127.1", std::nullopt},
      {"0x7f.0.0.1", std::nullopt},
      {"127.0.0.256", std::nullopt},
      {"1:2:3:4:5:6:7:8:9", std::nullopt},
      {"[::1]", std::nullopt},
      {"fe80::1%eth0", std::nullopt},
      {" ::1", std::nullopt},
      {"", std::nullopt},
      {"localhost", std::nullopt},
      // Cut short by a NUL, it would read as the address before it.
      {"::1\0"sv, std::nullopt},
      {"127.0.0.1\0junk"sv, std::nullopt},
      {"\0::1"sv, std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const auto address = ParseAddress(c.text);
    // Only the family is compared, and nullopt stands for a failed parse.
    EXPECT_EQ(address ? std::optional(address->family) : std::nullopt, c.family);
    EXPECT_EQ(IsAddress(c.text), c.family.has_value());
    EXPECT_EQ(IsIpv6Address(c.text), c.family == Family::Ipv6);
  }
  // The bytes follow the written order, the first part landing in bytes[0]. Bits() is 32 for IPv4
  // and 128 for IPv6, and for "fe80::2", bytes[0] is 0xfe and bytes[15] is 2.
  const auto v4 = ParseAddress("127.1.2.3");
  ASSERT_TRUE(v4);
  EXPECT_EQ(v4->Bits(), 32);
  EXPECT_EQ(v4->bytes[0], 127);
  EXPECT_EQ(v4->bytes[3], 3);
  const auto v6 = ParseAddress("fe80::2");
  ASSERT_TRUE(v6);
  EXPECT_EQ(v6->Bits(), 128);
  EXPECT_EQ(v6->bytes[0], 0xfe);
  EXPECT_EQ(v6->bytes[15], 2);
}

// SplitHostPort checks neither half. It fails only on the shape of the brackets: an unclosed '[',
// or anything but ':' straight after the ']'. An empty text splits into two empty halves.
TEST(HostPort, SplitsHostFromPort) {
  const struct {
    std::string_view text;
    std::optional<std::pair<std::string_view, std::string_view>> split;
  } cases[] = {
      {"proxy", {{"proxy", ""}}},
      {"proxy:3128", {{"proxy", "3128"}}},
      {"proxy:", {{"proxy", ""}}},
      {":3128", {{"", "3128"}}},
      {"", {{"", ""}}},
      {"proxy:port", {{"proxy", "port"}}}, // the port is read apart, by ParsePort
      {"[::1]", {{"[::1]", ""}}},
      {"[::1]:80", {{"[::1]", "80"}}},
      {"[::1]:", {{"[::1]", ""}}},
      {"[zelva]:80", {{"[zelva]", "80"}}}, // what the brackets hold is read apart too
      // Without brackets the last colon starts the port.
      {"::1", {{":", "1"}}},
      {"::1:3128", {{"::1", "3128"}}},
      {"a:b:80", {{"a:b", "80"}}},
      {"[::1", std::nullopt},
      {"[::1]x", std::nullopt},
      {"[::1]x:80", std::nullopt},
      {"[::1]]:80", std::nullopt},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(std::string(c.text));
    const auto split = SplitHostPort(c.text);
    // A mismatch ends the test here, so c.split is never read when it is empty.
    ASSERT_EQ(split.has_value(), c.split.has_value());
    if (split) {
      EXPECT_EQ(split->host, c.split->first);
      EXPECT_EQ(split->port, c.split->second);
    }
  }
}

// WithoutBrackets strips only a pair that opens and closes the text, so "[]" gives an empty host
// and a lone bracket stays. WithBrackets wraps the IPv6 addresses shown and leaves an IPv4 address
// or a name as it is.
TEST(HostPort, Brackets) {
  const struct {
    std::string_view host;
    std::string_view bare;
  } without[] = {
      {"[::1]", "::1"}, {"[]", ""}, {"::1", "::1"},
      {"[::1", "[::1"}, {"[", "["}, {"proxy]", "proxy]"},
  };
  for (const auto &c : without) {
    SCOPED_TRACE(std::string(c.host));
    EXPECT_EQ(WithoutBrackets(c.host), c.bare);
  }
  EXPECT_EQ(WithBrackets("::1"), "[::1]");
  EXPECT_EQ(WithBrackets("fe80::1"), "[fe80::1]");
  EXPECT_EQ(WithBrackets("127.0.0.1"), "127.0.0.1");
  EXPECT_EQ(WithBrackets("proxy"), "proxy");
}

} // namespace
