/*
 * Chooses this process's proxy settings and answers, per URL, which proxy applies. Read tries the
 * environment's variables first; only when none names a proxy does it pick KDE's kioslaverc or
 * GNOME's GSettings by XDG_CURRENT_DESKTOP, and it records which source won in the settings' from
 * text.
 */
#include "preconfig.h"

#include "gnome_proxy.h"
#include "kde_proxy.h"

#include <cstdlib>
#include <initializer_list>

namespace wininet::preconfig {
namespace {

std::optional<std::string> GetEnv(const std::string &name) {
  const char *value = std::getenv(name.c_str());
  return value != nullptr ? std::optional<std::string>(value) : std::nullopt;
}

} // namespace

const Proxy *Settings::For(std::string_view scheme, std::string_view host, int port) const {
  const std::optional<Proxy> &proxy = scheme == "https" ? https : http;
  // A bypass match inverts when only listed hosts use a proxy: with bypassOnlyListed true, an
  // unlisted host gives false != true, so it goes direct.
  if (!proxy || bypass.Matches(host, port) != bypassOnlyListed) {
    return nullptr;
  }
  return &*proxy;
}

std::optional<Settings> FromEnvironment(const Lookup &lookup) {
  const auto first = [&](std::initializer_list<const char *> names) -> std::optional<std::string> {
    for (const char *name : names) {
      if (auto value = lookup(name)) {
        return value;
      }
    }
    return std::nullopt;
  };
  // HTTP_PROXY is never read: a CGI program's environment takes it from a request header.
  const auto http = first({"http_proxy"});
  // The first name that is set wins even when its value is empty, so an empty https_proxy hides
  // HTTPS_PROXY.
  const auto https = first({"https_proxy", "HTTPS_PROXY"});
  const auto all = first({"all_proxy", "ALL_PROXY"});
  // no_proxy alone falls through to the desktop's settings.
  if (!http && !https && !all) {
    return std::nullopt;
  }
  const auto parse = [&](const std::optional<std::string> &own) {
    // A set but empty own variable still counts, so all_proxy stands in only where the scheme's
    // own is unset.
    const std::optional<std::string> &value = own ? own : all;
    return value ? ParseProxyUrl(*value) : std::nullopt;
  };
  Settings settings;
  settings.http = parse(http);
  settings.https = parse(https);
  if (const auto exempt = first({"no_proxy", "NO_PROXY"})) {
    settings.bypass = Bypass::FromList(*exempt);
  }
  return settings;
}

Desktop DesktopOf(std::string_view currentDesktop) {
  while (!currentDesktop.empty()) {
    const auto colon = currentDesktop.find(':');
    // Each colon-separated name must equal "KDE" exactly: "ubuntu:KDE" matches on its second part,
    // "kde" never does, and an empty value gives GNOME.
    if (currentDesktop.substr(0, colon) == "KDE") {
      return Desktop::Kde;
    }
    currentDesktop.remove_prefix(colon == std::string_view::npos ? currentDesktop.size()
                                                                 : colon + 1);
  }
  return Desktop::Gnome;
}

Settings Read() {
  const auto from = [](Settings settings, const char *where) {
    settings.from = where;
    return settings;
  };
  if (auto environment = FromEnvironment(GetEnv)) {
    return from(std::move(*environment), "the environment's proxy variables");
  }
  const char *desktop = std::getenv("XDG_CURRENT_DESKTOP");
  if (DesktopOf(desktop != nullptr ? desktop : "") == Desktop::Kde) {
    return from(FromKde(GetEnv), "KDE's proxy settings (kioslaverc)");
  }
  return from(FromGSettings(), "GNOME's proxy settings");
}

} // namespace wininet::preconfig
