// Where a session's proxy settings come from: the environment's variables, else the desktop's.
#include "preconfig/preconfig.h"

#include "support/isolation.h"
#include "support/loopback.h"
#include "support/routes.h"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;
using namespace wininet::preconfig;
using loopback::ScopedEnv;
using routes::From;
using routes::Route;
using routes::Variables;

// Each case builds its variables with From and reads them with FromEnvironment. An empty result
// means the environment has no say and the desktop would be consulted. A non-empty result is
// routed for both schemes.
TEST(Preconfig, EnvironmentAsLibcurlReadsIt) {
  const struct {
    Variables variables;
    std::string http;  // for http://www.zelva.example/, or "(none)": not the environment's say
    std::string https; // for https://www.zelva.example/
  } cases[] = {
      {{}, "(none)", "(none)"},
      {{{"no_proxy", "*"}}, "(none)", "(none)"},
      {{{"HTTP_PROXY", "http://upper:1"}}, "(none)", "(none)"},
      {{{"http_proxy", "http://a:1"}}, "http://a:1", "direct"},
      {{{"http_proxy", "http://a:1"}, {"HTTP_PROXY", "http://upper:1"}}, "http://a:1", "direct"},
      {{{"https_proxy", "http://b:2"}}, "direct", "http://b:2"},
      {{{"HTTPS_PROXY", "http://b:2"}}, "direct", "http://b:2"},
      {{{"https_proxy", "http://b:2"}, {"HTTPS_PROXY", "http://c:3"}}, "direct", "http://b:2"},
      {{{"all_proxy", "http://c:3"}}, "http://c:3", "http://c:3"},
      {{{"ALL_PROXY", "socks5h://d:4"}}, "socks5h://d:4", "socks5h://d:4"},
      {{{"all_proxy", "http://c:3"}, {"ALL_PROXY", "http://d:4"}}, "http://c:3", "http://c:3"},
      {{{"http_proxy", "http://a:1"}, {"all_proxy", "http://c:3"}}, "http://a:1", "http://c:3"},
      // Set but empty: no proxy, and the desktop's settings are not consulted either.
      {{{"http_proxy", ""}, {"all_proxy", "http://c:3"}}, "direct", "http://c:3"},
      {{{"http_proxy", ""}}, "direct", "direct"},
      {{{"http_proxy", "ftp://a:21"}}, "direct", "direct"},
      {{{"http_proxy", "http://a:0"}}, "direct", "direct"},
      {{{"all_proxy", "http://c:3"}, {"no_proxy", "zelva.example"}}, "direct", "direct"},
      {{{"all_proxy", "http://c:3"}, {"NO_PROXY", "zelva.example"}}, "direct", "direct"},
      {{{"all_proxy", "http://c:3"}, {"no_proxy", ""}, {"NO_PROXY", "zelva.example"}},
       "http://c:3",
       "http://c:3"},
      {{{"all_proxy", "http://c:3"}, {"no_proxy", "*"}}, "direct", "direct"},
  };
  for (const auto &c : cases) {
    // The trace lists each case's variables as name=value, so a failure names its case.
    std::string trace;
    for (const auto &[name, value] : c.variables) {
      trace += name + "=" + value + " ";
    }
    SCOPED_TRACE(trace);
    // Lowercase http_proxy is the only one honoured for http. A lowercase name wins over its
    // uppercase twin, and a scheme's own variable wins over all_proxy. A value that is empty, of
    // an unsupported scheme, or on port 0 means direct, and an empty no_proxy still shadows
    // NO_PROXY.
    const auto settings = FromEnvironment(From(c.variables));
    EXPECT_EQ(settings ? Route(*settings, "http", "www.zelva.example") : "(none)", c.http);
    EXPECT_EQ(settings ? Route(*settings, "https", "www.zelva.example") : "(none)", c.https);
  }
}

// The names form a colon-separated list. In these cases, KDE is chosen only where an element is
// exactly "KDE", case included; anything else, the empty string too, falls to Gnome.
TEST(Preconfig, DesktopFromItsNames) {
  const struct {
    const char *names;
    Desktop desktop;
  } cases[] = {
      {"KDE", Desktop::Kde},     {"ubuntu:KDE", Desktop::Kde},     {"KDE:GNOME", Desktop::Kde},
      {"GNOME", Desktop::Gnome}, {"ubuntu:GNOME", Desktop::Gnome}, {"XFCE", Desktop::Gnome},
      {"", Desktop::Gnome},      {"kde", Desktop::Gnome},          {"KDEX:XKDE", Desktop::Gnome},
      {":::", Desktop::Gnome},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.names);
    EXPECT_EQ(DesktopOf(c.names), c.desktop);
  }
}

// KDE's file and GNOME's settings both name a proxy, with different hosts, so the route read shows
// whose settings were used.
class ReadOrder : public testing::Test {
protected:
  ReadOrder() {
    std::ofstream(isolation::Root() / "home/.config/kioslaverc")
        << "[Proxy Settings]\nProxyType=1\nhttpProxy=http://kde 3128\n";
    GSettings *proxy = g_settings_new("org.gnome.system.proxy");
    GSettings *http = g_settings_new("org.gnome.system.proxy.http");
    g_settings_set_string(proxy, "mode", "manual");
    g_settings_set_string(http, "host", "gnome");
    g_settings_set_int(http, "port", 3128);
    // The settings objects are released once written; the values themselves stay set.
    g_object_unref(http);
    g_object_unref(proxy);
  }
  ~ReadOrder() override { fs::remove(isolation::Root() / "home/.config/kioslaverc"); }

  static std::string HttpRoute() { return Route(Read(), "http", "www.zelva.example"); }
};

TEST_F(ReadOrder, EnvironmentFirstThenTheDesktopsOwn) {
  {
    const ScopedEnv kde("XDG_CURRENT_DESKTOP", "KDE");
    EXPECT_EQ(HttpRoute(), "http://kde:3128");
    const ScopedEnv variable("http_proxy", "http://environment:1");
    // The environment's variable takes over from the desktop even while KDE is named.
    EXPECT_EQ(HttpRoute(), "http://environment:1");
  }
  // Once those scopes end, no KDE is named and the desktop falls back to GNOME's settings.
  EXPECT_EQ(HttpRoute(), "http://gnome:3128");
  {
    const ScopedEnv gnome("XDG_CURRENT_DESKTOP", "ubuntu:GNOME");
    EXPECT_EQ(HttpRoute(), "http://gnome:3128");
    const ScopedEnv variable("all_proxy", "");
    // An empty all_proxy is the environment's say, direct, and it overrides GNOME's proxy.
    EXPECT_EQ(HttpRoute(), "direct");
  }
  // no_proxy alone names no proxy: the desktop's stays, and its own exceptions with it.
  const ScopedEnv exempt("no_proxy", "www.zelva.example");
  EXPECT_EQ(HttpRoute(), "http://gnome:3128");
}

TEST(Preconfig, ReversedExceptionsSendOnlyTheListedThroughTheProxy) {
  Settings settings;
  settings.http = MakeProxy("http", "proxy", 3128);
  // By default a listed host goes direct and all others use the proxy. bypassOnlyListed reverses
  // this, so only listed hosts take the proxy.
  settings.bypass = Bypass({"intra.zelva.example"});
  EXPECT_EQ(Route(settings, "http", "intra.zelva.example"), "direct");
  EXPECT_EQ(Route(settings, "http", "www.zelva.example"), "http://proxy:3128");
  settings.bypassOnlyListed = true;
  EXPECT_EQ(Route(settings, "http", "intra.zelva.example"), "http://proxy:3128");
  EXPECT_EQ(Route(settings, "http", "www.zelva.example"), "direct");
  EXPECT_EQ(Route(settings, "https", "intra.zelva.example"), "direct"); // no https proxy
}

} // namespace
