// KDE's kioslaverc → the proxy each URL goes through.
#include "preconfig/kde_proxy.h"

#include "support/routes.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace wininet::preconfig;
using routes::From;
using routes::Route;
using routes::Variables;

TEST(KdeProxy, FileTextToProxies) {
  const struct {
    const char *name;
    std::string text;
    Variables variables;
    std::string http;  // for http://www.zelva.example/
    std::string https; // for https://www.zelva.example/
  } cases[] = {
      {"ManualColonForm",
       "[Proxy Settings]\nProxyType=1\nhttpProxy=http://proxy.zelva.example:3128\n"
       "httpsProxy=http://tls.zelva.example:3129\n",
       {},
       "http://proxy.zelva.example:3128",
       "http://tls.zelva.example:3129"},
      {"ManualSpaceForm",
       "[Proxy Settings]\nProxyType=1\nhttpProxy=http://proxy 3128\n",
       {},
       "http://proxy:3128",
       "direct"},
      {"WithoutScheme",
       "[Proxy Settings]\nProxyType=1\nhttpProxy=proxy 8080\n",
       {},
       "http://proxy:8080",
       "direct"},
      {"CredentialsInTheUrl",
       "[Proxy Settings]\nProxyType=1\nhttpProxy=http://zelva:p%40ss@proxy:3128\n",
       {},
       "http://proxy:3128 zelva|p@ss",
       "direct"},
      {"PasswordDecodedOnce",
       "[Proxy Settings]\nProxyType=1\nhttpProxy=http://zelva:ab%2541cd%20%C3%A9@proxy:3128\n",
       {},
       "http://proxy:3128 zelva|ab%41cd \xC3\xA9",
       "direct"},
      {"CredentialsHoldingCrLfAreNotSent",
       "[Proxy "
       "Settings]\nProxyType=1\nhttpProxy=http://us%0D%0AX-Injected%3A%20yes:pw@proxy:3128\n",
       {},
       "http://proxy:3128",
       "direct"},
      {"SocksForWhatHasNoProxy",
       "[Proxy Settings]\nProxyType=1\nhttpProxy=http://proxy:3128\nsocksProxy=socks://s 1080\n",
       {},
       "http://proxy:3128",
       "socks5h://s:1080"},
      {"SocksWithoutScheme",
       "[Proxy Settings]\nProxyType=1\nsocksProxy=s:9050\n",
       {},
       "socks5h://s:9050",
       "socks5h://s:9050"},
      {"BadValueIsDirectNotSocks",
       "[Proxy Settings]\nProxyType=1\nhttpProxy=http://proxy 0\nhttpsProxy=ftp://proxy:21\n"
       "socksProxy=socks://s 1080\n",
       {},
       "direct",
       "direct"},
      {"None",
       "[Proxy Settings]\nProxyType=0\nhttpProxy=http://proxy:3128\n",
       {},
       "direct",
       "direct"},
      {"ScriptIsNeverFetched",
       "[Proxy Settings]\nProxyType=2\nProxy Config Script=http://127.0.0.1:1/proxy.pac\n"
       "httpProxy=http://proxy:3128\n",
       {},
       "direct",
       "direct"},
      {"AutoDetectionIsDirect",
       "[Proxy Settings]\nProxyType=3\nhttpProxy=http://proxy:3128\n",
       {},
       "direct",
       "direct"},
      {"NoProxyType", "[Proxy Settings]\nhttpProxy=http://proxy:3128\n", {}, "direct", "direct"},
      {"UnknownProxyType",
       "[Proxy Settings]\nProxyType=7\nhttpProxy=http://proxy:3128\n",
       {},
       "direct",
       "direct"},
      {"OtherGroup",
       "[Proxy Settings]\n[Other]\nProxyType=1\nhttpProxy=http://proxy:3128\n",
       {},
       "direct",
       "direct"},
      {"NamedVariables",
       "[Proxy Settings]\nProxyType=4\nhttpProxy=OFFICE_HTTP\nhttpsProxy=OFFICE_HTTPS\n",
       {{"OFFICE_HTTP", "http://a:1"}, {"OFFICE_HTTPS", "b:2"}},
       "http://a:1",
       "http://b:2"},
      {"FirstSetOfSeveralVariables",
       "[Proxy Settings]\nProxyType=4\nhttpProxy=HTTP_PROXY,http_proxy\n",
       {{"HTTP_PROXY", ""}, {"http_proxy", "http://c:3"}},
       "http://c:3",
       "direct"},
      {"NamedVariableUnset",
       "[Proxy Settings]\nProxyType=4\nhttpProxy=OFFICE_HTTP\n",
       {},
       "direct",
       "direct"},
      {"KConfigFlagsEscapesAndLineEnds",
       "# kioslaverc\r\n[Proxy Settings][$i]\r\nProxyType[$e]=1\r\n"
       "httpProxy=\\shttp://proxy\\x3a8080\r\nhttpProxy[pt_BR]=http://other:1\r\n",
       {},
       "http://proxy:8080",
       "direct"},
      {"LaterEntryWins",
       "[Proxy Settings]\nProxyType=1\nhttpProxy=http://first:1\n[Other]\n"
       "[Proxy Settings]\nhttpProxy=http://second:2\n",
       {},
       "http://second:2",
       "direct"},
      {"Garbage",
       std::string("\0\xff[Proxy Settings\n=\n[\nProxyType==1\n\\", 36),
       {},
       "direct",
       "direct"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Settings settings = FromKioslaverc(c.text, From(c.variables));
    EXPECT_EQ(Route(settings, "http", "www.zelva.example"), c.http);
    EXPECT_EQ(Route(settings, "https", "www.zelva.example"), c.https);
  }
}

TEST(KdeProxy, ExceptionsAndReversedExceptions) {
  const std::string manual = "[Proxy Settings]\nProxyType=1\nhttpProxy=http://proxy:3128\n";
  const struct {
    const char *name;
    std::string text;
    Variables variables;
    std::string listed;   // intra.zelva.example
    std::string unlisted; // www.zelva.example
  } cases[] = {
      {"Exceptions",
       manual + "NoProxyFor=localhost,.intra.zelva.example 127.0.0.1\n",
       {},
       "direct",
       "http://proxy:3128"},
      {"Reversed",
       manual + "NoProxyFor=intra.zelva.example\nReversedException=true\n",
       {},
       "http://proxy:3128",
       "direct"},
      {"NotReversed",
       manual + "NoProxyFor=intra.zelva.example\nReversedException=false\n",
       {},
       "direct",
       "http://proxy:3128"},
      {"NamedVariable",
       "[Proxy Settings]\nProxyType=4\nhttpProxy=http_proxy\nNoProxyFor=no_proxy\n"
       "ReversedException=true\n",
       {{"http_proxy", "http://proxy:3128"}, {"no_proxy", "intra.zelva.example"}},
       "direct",
       "http://proxy:3128"},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.name);
    const Settings settings = FromKioslaverc(c.text, From(c.variables));
    EXPECT_EQ(Route(settings, "http", "intra.zelva.example"), c.listed);
    EXPECT_EQ(Route(settings, "http", "www.zelva.example"), c.unlisted);
  }
}

class KdeFile : public testing::Test {
protected:
  KdeFile() { fs::create_directories(home_ / ".config"); }

  fs::path File() const { return home_ / ".config" / "kioslaverc"; }
  std::string HttpRoute(const Variables &variables) {
    return Route(FromKde(From(variables)), "http", "www.zelva.example");
  }
  Variables Home() const { return {{"HOME", home_.string()}}; }

  const TempFolder folder_{"kde"};
  const fs::path home_ = folder_.Path();
};

TEST_F(KdeFile, ReadsTheUsersConfigFolder) {
  std::ofstream(File()) << "[Proxy Settings]\nProxyType=1\nhttpProxy=http://proxy 3128\n";
  EXPECT_EQ(HttpRoute(Home()), "http://proxy:3128");
  // XDG_CONFIG_HOME comes first where it is an absolute path, as the XDG rules say.
  const fs::path other = home_ / "other";
  fs::create_directories(other);
  std::ofstream(other / "kioslaverc") << "[Proxy Settings]\nProxyType=1\nhttpProxy=o:1\n";
  EXPECT_EQ(HttpRoute({{"HOME", home_.string()}, {"XDG_CONFIG_HOME", other.string()}}),
            "http://o:1");
  EXPECT_EQ(HttpRoute({{"HOME", home_.string()}, {"XDG_CONFIG_HOME", "other"}}),
            "http://proxy:3128");
}

TEST_F(KdeFile, WhatIsNoFileIsDirectAndReadWithoutWaiting) {
  EXPECT_EQ(HttpRoute(Home()), "direct");
  EXPECT_EQ(HttpRoute({}), "direct");

  fs::create_directory(File());
  EXPECT_EQ(HttpRoute(Home()), "direct");
  fs::remove(File());

  // A FIFO would block an ordinary open until a writer came.
  ASSERT_EQ(::mkfifo(File().c_str(), 0600), 0);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(HttpRoute(Home()), "direct");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  fs::remove(File());

  {
    std::ofstream file(File());
    file << "[Proxy Settings]\nProxyType=1\nhttpProxy=http://proxy:3128\n";
    file << std::string(2 * 1024 * 1024, '#');
  }
  EXPECT_EQ(HttpRoute(Home()), "direct");
}

} // namespace
