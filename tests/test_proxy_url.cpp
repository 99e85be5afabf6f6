// Which proxy values name a usable proxy, and which one.
#include "preconfig/proxy_url.h"

#include <gtest/gtest.h>

#include <string>

namespace {

using wininet::preconfig::MakeProxy;
using wininet::preconfig::ParseProxyUrl;
using wininet::preconfig::Proxy;

// "scheme://host:port" with " user|password" where it has credentials, or "unusable".
std::string Describe(const std::optional<Proxy> &proxy) {
  if (!proxy) {
    return "unusable";
  }
  std::string text = proxy->Url();
  if (proxy->credentials) {
    text += " " + proxy->credentials->user + "|" + proxy->credentials->password;
  }
  return text;
}

TEST(ProxyUrl, ReadsWhatLibcurlReads) {
  const struct {
    std::string text;
    std::string proxy;
  } cases[] = {
      {"proxy.zelva.example:3128", "http://proxy.zelva.example:3128"},
      {"http://proxy.zelva.example:3128/", "http://proxy.zelva.example:3128"},
      {"HTTP://Proxy.Zelva.Example:8080", "http://Proxy.Zelva.Example:8080"},
      {"  http://proxy:3128 \n", "http://proxy:3128"},
      {"http://proxy", "http://proxy:1080"},
      {"http://proxy:", "http://proxy:1080"},
      {"https://proxy", "https://proxy:443"},
      {"socks://proxy", "socks4://proxy:1080"},
      {"socks5h://proxy:9050", "socks5h://proxy:9050"},
      {"socks4a://proxy:9050", "socks4a://proxy:9050"},
      {"http://[::1]:3128", "http://[::1]:3128"},
      {"http://[fe80::1]", "http://[fe80::1]:1080"},
      {"http://127.0.0.1:65535", "http://127.0.0.1:65535"},
      // Credentials, percent-decoded; the last @ ends them, the first : splits them.
      {"http://zelva:p%40ss%3Aw%25rd@proxy:3128", "http://proxy:3128 zelva|p@ss:w%rd"},
      {"http://zelva:p@ss:w%rd@proxy:3128", "http://proxy:3128 zelva|p@ss:w%rd"},
      {"http://DOMAIN%5Czelva@proxy:3128", "http://proxy:3128 DOMAIN\\zelva|"},
      {"http://%zz:50%@proxy:3128", "http://proxy:3128 %zz|50%"},
      {"http://:secret@proxy:3128", "http://proxy:3128"}, // nobody to log on as
      {"http://zelva:ab%2541cd@proxy:3128", "http://proxy:3128 zelva|ab%41cd"}, // decoded once
      {"http://zelva:%C3%A9%20%3A@proxy:3128", "http://proxy:3128 zelva|\xC3\xA9 :"},
      // A control character would end a header line: the credentials are dropped, the proxy kept.
      {"http://us%0D%0AX-Injected%3A%20yes:pw@proxy:3128", "http://proxy:3128"},
      {"http://zelva:p%0Aw@proxy:3128", "http://proxy:3128"},
      {"http://zelva:p%09w@proxy:3128", "http://proxy:3128"},
      {"http://zelva:p%7Fw@proxy:3128", "http://proxy:3128"},
      // What cannot be used: that link goes direct.
      {"", "unusable"},
      {"   ", "unusable"},
      {"http://", "unusable"},
      {"http://:3128", "unusable"},
      {"http://zelva@:3128", "unusable"},
      {"http://proxy:0", "unusable"},
      {"http://proxy:65536", "unusable"},
      {"http://proxy:99999999999999999999", "unusable"},
      {"http://proxy:-1", "unusable"},
      {"http://proxy:31 28", "unusable"},
      {"http://proxy:3128x", "unusable"},
      {"ftp://proxy:21", "unusable"},
      {"gopher://proxy:70", "unusable"},
      {"://proxy:3128", "unusable"},
      {"http://pro xy:3128", "unusable"},
      {std::string("http://pro\0xy:3128", 18), "unusable"},
      {"http://pro\x7fxy:3128", "unusable"},
      {"http://pr%6Fxy:3128", "unusable"},
      {"http://[::1:3128", "unusable"},
      {"http://[zelva]:3128", "unusable"},
      {"http://[::1]x:3128", "unusable"},
      {"http://zelva:a%00b@proxy:3128", "unusable"},
      {"http://" + std::string(300, 'a') + ":3128", "unusable"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(Describe(ParseProxyUrl(c.text)), c.proxy);
  }
}

TEST(ProxyUrl, HostAndPortStoredApart) {
  const struct {
    std::string scheme;
    std::string host;
    long port;
    std::string proxy;
  } cases[] = {
      {"http", "proxy.zelva.example", 3128, "http://proxy.zelva.example:3128"},
      {"http", " proxy ", 3128, "http://proxy:3128"},
      {"socks5h", "::1", 1080, "socks5h://[::1]:1080"},
      {"http", "[::1]", 8080, "http://[::1]:8080"},
      {"http", "", 3128, "unusable"},
      {"http", "proxy", 0, "unusable"},
      {"http", "proxy", -3128, "unusable"},
      {"http", "proxy", 70000, "unusable"},
      {"http", "http://proxy", 3128, "unusable"},
      {"http", "proxy:3128", 3128, "unusable"},
      {"http", std::string("::1\0", 4), 3128, "unusable"},
      {"ftp", "proxy", 21, "unusable"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.host + " " + std::to_string(c.port));
    EXPECT_EQ(Describe(MakeProxy(c.scheme, c.host, c.port)), c.proxy);
  }
}

} // namespace
