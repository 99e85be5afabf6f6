/*
 * Takes a hop's proxy from the settings, traces why it was chosen or why the hop goes direct, and
 * builds the key of the pool its connections go to.
 */
#include "way.h"

#include "trace.h"

namespace wininet::http {
namespace {

void TraceProxy(const preconfig::Proxy &proxy, const preconfig::Settings &settings) {
  std::string line =
      "way: proxy " + proxy.scheme + "://" + proxy.host + ":" + std::to_string(proxy.port);
  if (proxy.credentials) {
    line += " as user " + proxy.credentials->user;
  }
  trace::Say(line + ", from " + settings.from);
}

void TraceDirect(const Target &target, const preconfig::Settings &settings) {
  // Having no proxy for the scheme is traced apart from a host the settings exempt.
  const auto &configured = target.scheme == "https" ? settings.https : settings.http;
  if (!configured) {
    trace::Say("way: direct, no proxy for " + target.scheme + " in " + settings.from);
    return;
  }
  const auto entry = settings.bypass.MatchingEntry(target.host, target.port);
  // Where only listed hosts use the proxy, no entry names the exemption; otherwise the matching
  // entry is quoted, empty where none is returned.
  trace::Say(settings.bypassOnlyListed
                 ? "way: direct, " + target.host + " not being among the hosts listed " +
                       "to use the proxy, in " + settings.from
                 : "way: direct, " + target.host + " matching the exception \"" +
                       entry.value_or("") + "\" in " + settings.from);
}

} // namespace

const preconfig::Proxy *ProxyFor(const Target &target, const preconfig::Settings &settings) {
  const preconfig::Proxy *proxy = settings.For(target.scheme, target.host, target.port);
  if (proxy != nullptr) {
    TraceProxy(*proxy, settings);
  } else {
    TraceDirect(target, settings);
  }
  return proxy;
}

std::string PoolOf(const preconfig::Proxy *proxy) {
  if (proxy == nullptr) {
    return "direct";
  }
  std::string key = "proxy " + proxy->Url();
  // The user and password join the key on lines of their own, so the same proxy with other
  // credentials gets another pool.
  if (proxy->credentials) {
    key += "\n" + proxy->credentials->user + "\n" + proxy->credentials->password;
  }
  return key;
}

} // namespace wininet::http
