// The Internet layer over libcurl. Redirects are followed here rather than by curl, so that every
// transfer's verdict is in at the end of its answer's headers (a body is read only where it is
// short, after the verdict, so that the connection can be kept) and every hop goes the way the
// session's proxy settings say for its own scheme and host.
#include <wininet.h>
#include <wininet_handles.h>

#include "bounded/kerberos.h"
#include "bounded/resolver.h"
#include "http/fetch.h"
#include "http/trace.h"
#include "owned.h"
#include "pooled/pool.h"
#include "preconfig/preconfig.h"

#include <netdb.h>

#include <curl/curl.h>

#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

namespace {

namespace preconfig = wininet::preconfig;
namespace kerberos = wininet::kerberos;
namespace pooled = wininet::pooled;
namespace http = wininet::http;
namespace resolver = wininet::resolver;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kConnectTimeout{10'000}; // name resolution included
constexpr milliseconds kOpenTimeout{20'000};    // one whole open, across all its redirects
constexpr int kMaxRedirects = 10;

thread_local DWORD lastError = 0;

// The one translation of a failed open into the platform's error.
DWORD ToWin32Error(CURLcode code) {
  switch (code) {
  case CURLE_OPERATION_TIMEDOUT:
    return ERROR_INTERNET_TIMEOUT;
  case CURLE_COULDNT_RESOLVE_HOST:
  case CURLE_COULDNT_RESOLVE_PROXY:
    return ERROR_INTERNET_NAME_NOT_RESOLVED;
  case CURLE_COULDNT_CONNECT:
  case CURLE_SSL_CONNECT_ERROR:
  case CURLE_PEER_FAILED_VERIFICATION:
    return ERROR_INTERNET_CANNOT_CONNECT;
  case CURLE_URL_MALFORMAT:
    return ERROR_INTERNET_INVALID_URL;
  case CURLE_UNSUPPORTED_PROTOCOL:
    return ERROR_INTERNET_UNRECOGNIZED_SCHEME;
  case CURLE_SEND_ERROR:
  case CURLE_RECV_ERROR:
    return ERROR_INTERNET_CONNECTION_RESET;
  case CURLE_GOT_NOTHING:
  case CURLE_WEIRD_SERVER_REPLY:
  case CURLE_HTTP2:
  case CURLE_HTTP2_STREAM:
    return ERROR_HTTP_INVALID_SERVER_RESPONSE;
  case CURLE_TOO_MANY_REDIRECTS:
    return ERROR_HTTP_REDIRECT_FAILED;
  default:
    return ERROR_INTERNET_INTERNAL_ERROR;
  }
}

HINTERNET FailOpen(DWORD error) {
  lastError = error;
  return nullptr;
}

BOOL Fail(DWORD error) {
  lastError = error;
  return FALSE;
}

struct Session {
  std::string agent;
  std::shared_ptr<const preconfig::Settings> proxies; // read once, when the session opens
};
struct Request {
  // cppcheck-suppress unusedStructMember ; read by HttpQueryInfoA, through std::get_if
  long status;
};
using Handle = std::variant<Session, Request>;

class HandleTable {
public:
  HINTERNET Add(Handle handle) {
    auto owned = std::make_unique<Handle>(std::move(handle));
    HINTERNET key = owned.get();
    std::lock_guard lock(mutex_);
    handles_.emplace(key, std::move(owned));
    return key;
  }
  // A copy of the handle's T, so that nothing dangles if another thread closes the handle
  // meanwhile; none, with the last error set, when the key is no handle or one of another kind.
  template <class T> std::optional<T> Find(HINTERNET key) const {
    std::lock_guard lock(mutex_);
    const auto found = handles_.find(key);
    if (found == handles_.end()) {
      lastError = ERROR_INVALID_HANDLE;
      return std::nullopt;
    }
    const T *typed = std::get_if<T>(found->second.get());
    if (typed == nullptr) {
      lastError = ERROR_INTERNET_INCORRECT_HANDLE_TYPE;
      return std::nullopt;
    }
    return *typed;
  }
  bool Remove(HINTERNET key) {
    std::lock_guard lock(mutex_);
    return handles_.erase(key) == 1;
  }
  int Count() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(handles_.size());
  }

private:
  mutable std::mutex mutex_;
  std::map<HINTERNET, std::unique_ptr<Handle>> handles_;
};

HandleTable &Handles() {
  static HandleTable table;
  return table;
}

using UrlHandle = wininet::Owned<CURLU, curl_url_cleanup>;
using CurlText = wininet::Owned<char, curl_free>;
using Slist = wininet::Owned<curl_slist, curl_slist_free_all>;

bool CurlReady() {
  static std::once_flag once;
  static CURLcode result = CURLE_FAILED_INIT;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result == CURLE_OK;
}

// Resolves `ref` (against `base` when there is one) to an http or https URL, refusing others with
// the codes curl itself gives when it follows.
CURLcode HttpUrl(const std::string *base, const char *ref, http::Target &target) {
  const UrlHandle parsed(curl_url());
  if (!parsed) {
    return CURLE_OUT_OF_MEMORY;
  }
  // Servers' Location values get the leniency curl grants them when following.
  const unsigned flags = base != nullptr ? CURLU_URLENCODE | CURLU_ALLOW_SPACE : 0;
  if (base != nullptr && curl_url_set(parsed.get(), CURLUPART_URL, base->c_str(), 0) != CURLUE_OK) {
    return CURLE_URL_MALFORMAT;
  }
  const CURLUcode set = curl_url_set(parsed.get(), CURLUPART_URL, ref, flags);
  if (set == CURLUE_UNSUPPORTED_SCHEME || set == CURLUE_BAD_SCHEME) {
    return CURLE_UNSUPPORTED_PROTOCOL;
  }
  const auto part = [&](CURLUPart which, unsigned partFlags, std::string &text) {
    char *value = nullptr;
    if (curl_url_get(parsed.get(), which, &value, partFlags) != CURLUE_OK) {
      return false;
    }
    text = CurlText(value).get();
    return true;
  };
  std::string port;
  if (set != CURLUE_OK || !part(CURLUPART_SCHEME, 0, target.scheme)) {
    return CURLE_URL_MALFORMAT;
  }
  // A user and password in a URL, a redirect's above all, are nobody's we were given: never sent.
  curl_url_set(parsed.get(), CURLUPART_USER, nullptr, 0);
  curl_url_set(parsed.get(), CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(parsed.get(), CURLUPART_OPTIONS, nullptr, 0);
  if (target.scheme != "http" && target.scheme != "https") {
    return CURLE_UNSUPPORTED_PROTOCOL;
  }
  if (!part(CURLUPART_URL, 0, target.url) || !part(CURLUPART_HOST, 0, target.host) ||
      !part(CURLUPART_PORT, CURLU_DEFAULT_PORT, port)) {
    return CURLE_URL_MALFORMAT;
  }
  target.port = std::stoi(port); // curl's parser has checked it is one
  return CURLE_OK;
}

// The pool a way's connections go to: one for going direct, and one for each proxy with each set
// of credentials, so that neither a connection nor a login made on it goes another way.
std::string PoolOf(const preconfig::Proxy *proxy) {
  if (proxy == nullptr) {
    return "direct";
  }
  std::string key = "proxy " + proxy->Url();
  if (proxy->credentials) {
    key += "\n" + proxy->credentials->user + "\n" + proxy->credentials->password;
  }
  return key;
}

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

std::string Milliseconds(Clock::duration time) {
  return std::to_string(std::chrono::duration_cast<milliseconds>(time).count()) + " ms";
}

// Adds host:port's addresses to `entries`, looked up by the deadline: curl then asks no resolver
// of its own, whose look-ups outlast every bound.
CURLcode LookUp(const std::string &host, int port, Clock::time_point deadline, CURLcode notFound,
                Slist &entries) {
  if (resolver::IsAddress(host)) {
    return CURLE_OK;
  }
  const auto start = Clock::now();
  const auto addresses = resolver::Resolve(host, deadline);
  if (!addresses) {
    http::trace::Say("look-up: " + host + " still unanswered after " +
                     Milliseconds(Clock::now() - start) + ", the connect bound");
    return CURLE_OPERATION_TIMEDOUT;
  }
  if (addresses->error != 0) {
    http::trace::Say("look-up: " + host + " not found (" + gai_strerror(addresses->error) +
                     ") after " + Milliseconds(Clock::now() - start));
    return notFound;
  }
  std::string found;
  for (const auto &address : addresses->found) {
    found += (found.empty() ? "" : ", ") + address;
  }
  http::trace::Say("look-up: " + host + " is " + found + " (" + Milliseconds(Clock::now() - start) +
                   ")");
  curl_slist *more = curl_slist_append(
      entries.get(), resolver::ResolveEntry(host, port, addresses->found).c_str());
  if (more == nullptr) {
    return CURLE_OUT_OF_MEMORY;
  }
  static_cast<void>(entries.release());
  entries.reset(more);
  return CURLE_OK;
}

// The names this hop's connection needs: the proxy's, and the origin's where it is reached
// directly or through a SOCKS proxy that takes addresses.
CURLcode LookUpNames(const http::Target &target, const preconfig::Proxy *proxy,
                     Clock::time_point deadline, Slist &entries) {
  if (proxy != nullptr) {
    if (const CURLcode failed =
            LookUp(proxy->host, proxy->port, deadline, CURLE_COULDNT_RESOLVE_PROXY, entries)) {
      return failed;
    }
  }
  const bool originByName =
      proxy == nullptr || proxy->scheme == "socks4" || proxy->scheme == "socks5";
  return originByName
             ? LookUp(target.host, target.port, deadline, CURLE_COULDNT_RESOLVE_HOST, entries)
             : CURLE_OK;
}

// The way a hop goes, as the settings decided it; a proxy by its host, port and user at most.
void TraceWay(const http::Target &target, const preconfig::Settings &settings,
              const preconfig::Proxy *proxy) {
  if (proxy != nullptr) {
    std::string line =
        "way: proxy " + proxy->scheme + "://" + proxy->host + ":" + std::to_string(proxy->port);
    if (proxy->credentials) {
      line += " as user " + proxy->credentials->user;
    }
    http::trace::Say(line + ", from " + settings.from);
    return;
  }
  const auto &configured = target.scheme == "https" ? settings.https : settings.http;
  if (!configured) {
    http::trace::Say("way: direct, no proxy for " + target.scheme + " in " + settings.from);
    return;
  }
  const auto entry = settings.bypass.MatchingEntry(target.host, target.port);
  http::trace::Say(settings.bypassOnlyListed
                       ? "way: direct, " + target.host + " not being among the hosts listed " +
                             "to use the proxy, in " + settings.from
                       : "way: direct, " + target.host + " matching the exception \"" +
                             entry.value_or("") + "\" in " + settings.from);
}

// One hop, through the proxy the settings give for its scheme and host, in as many login rounds
// as the proxy's refusals call for.
http::Answer Hop(const http::Target &target, const Session &session, Clock::time_point deadline) {
  http::Way way;
  way.proxy = session.proxies->For(target.scheme, target.host, target.port);
  TraceWay(target, *session.proxies, way.proxy);
  way.connectBy = std::min(deadline, Clock::now() + kConnectTimeout); // name look-ups included
  const pooled::Pools::Lease pool = pooled::Process().Take(PoolOf(way.proxy));
  way.pool = &pool;
  Slist addresses;
  if (const CURLcode failed = LookUpNames(target, way.proxy, way.connectBy, addresses)) {
    http::Answer answer(failed);
    answer.unresolved = failed == CURLE_OPERATION_TIMEDOUT;
    return answer;
  }
  way.addresses = addresses.get();
  const preconfig::Proxy *proxy = way.proxy;
  if (proxy == nullptr) {
    return http::Fetch(target, session.agent, way, http::Login::None, deadline);
  }
  // A proxy that took Basic before gets it with the request, without a refusal first. A ticket is
  // chosen once, held for the hop and handed to GSS-API before its round: never the user's own
  // cache.
  std::shared_ptr<const kerberos::Ticket> ticket =
      proxy->SpeaksHttp() && !proxy->credentials ? kerberos::HeldTicket(proxy->host) : nullptr;
  http::LoginRounds rounds(
      http::FirstLogin(proxy->credentials.has_value(), pool.Known().tookBasic, ticket != nullptr));
  const auto round = [&](http::Login login) {
    if (login == http::Login::Ticket) {
      kerberos::UseCache(*ticket);
    }
    return http::Fetch(target, session.agent, way, login, deadline);
  };
  http::Answer answer = round(rounds.Current());
  unsigned long challenged = answer.challenged; // by every refusal of this hop
  // The proxy's service ticket is asked of the KDC only where a ticket would be offered, and only
  // within the probe's bound.
  const auto serviceTicket = [&] {
    ticket = kerberos::ServiceTicket(proxy->host, deadline);
    return ticket != nullptr;
  };
  while (const auto next = rounds.Next({answer.status, static_cast<unsigned long>(answer.offered),
                                        answer.cutOff, proxy->SpeaksHttp()},
                                       serviceTicket)) {
    if (*next == http::Login::Configured) {
      // Refused Basic at once: it may want another login, asked afresh as on a first request.
      pool.Learn(&pooled::Learnt::tookBasic, false);
    }
    way.connectBy = std::min(deadline, Clock::now() + kConnectTimeout);
    answer = round(*next);
    challenged |= answer.challenged;
  }
  // Basic is remembered only where it is what the proxy asked for of the schemes a password
  // answers, so that one offering Digest or NTLM as well never gets the password in the clear.
  const unsigned long byPassword = challenged & (CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM);
  answer.loginOffered = rounds.Current() != http::Login::None;
  if (proxy->credentials && rounds.Current() != http::Login::Ticket &&
      byPassword == CURLAUTH_BASIC && answer.status != 0 && answer.status != 407) {
    pool.Learn(&pooled::Learnt::tookBasic, true);
  }
  return answer;
}

// Why no answer came, in a technician's words.
std::string WhyNoAnswer(CURLcode code, bool connected) {
  switch (code) {
  case CURLE_COULDNT_RESOLVE_HOST:
    return "the server's name was not found";
  case CURLE_COULDNT_RESOLVE_PROXY:
    return "the proxy's name was not found";
  case CURLE_COULDNT_CONNECT:
    return "the connection was refused";
  case CURLE_OPERATION_TIMEDOUT:
    return connected ? "time-out: connected, but no whole answer within the bound"
                     : "time-out: no connection within the bound (dropped, or nobody there)";
  case CURLE_SEND_ERROR:
  case CURLE_RECV_ERROR:
    return "the connection was cut: reset";
  case CURLE_GOT_NOTHING:
    return "the connection was cut: closed without a whole answer";
  case CURLE_WEIRD_SERVER_REPLY:
    return "the answer was not HTTP";
  case CURLE_UNSUPPORTED_PROTOCOL:
    return "a redirect to something other than http or https";
  case CURLE_TOO_MANY_REDIRECTS:
    return "too many redirects";
  case CURLE_URL_MALFORMAT:
    return "a redirect to an address that is no URL";
  case CURLE_SSL_CONNECT_ERROR:
  case CURLE_PEER_FAILED_VERIFICATION:
    return "the secure connection failed";
  default:
    return std::string("failed: ") + curl_easy_strerror(code);
  }
}

HINTERNET Open(http::Target target, const Session &session) {
  const auto start = Clock::now();
  const auto deadline = start + kOpenTimeout;
  bool unresolved = false;
  const auto fail = [&](CURLcode code, bool throughAProxy, bool connected) {
    std::string why = WhyNoAnswer(code, connected);
    if (code == CURLE_OPERATION_TIMEDOUT && !connected && unresolved) {
      why = "time-out: a name's look-up went unanswered within the bound";
    }
    if (throughAProxy && code == CURLE_COULDNT_CONNECT) {
      why = "no answer from the proxy: " + why;
    }
    http::trace::Say("result: no answer after " + Milliseconds(Clock::now() - start) + ": " + why);
    return FailOpen(ToWin32Error(code));
  };
  for (int redirects = 0;; ++redirects) {
    http::trace::About(target.url);
    const http::Answer answer = Hop(target, session, deadline);
    unresolved = answer.unresolved;
    const bool throughAProxy = session.proxies->For(target.scheme, target.host, target.port);
    if (answer.status == 0) {
      return fail(answer.code, throughAProxy, answer.connected);
    }
    if (!IsRedirect(answer.status) || answer.location.empty()) {
      http::trace::Say("result: " + std::to_string(answer.status) +
                       (answer.status != 407 ? ""
                        : answer.loginOffered
                            ? ", the proxy refused the login"
                            : ", the proxy asks for a login and none is configured") +
                       " after " + Milliseconds(Clock::now() - start));
      return Handles().Add(Request{answer.status});
    }
    if (redirects == kMaxRedirects) {
      return fail(CURLE_TOO_MANY_REDIRECTS, false, true);
    }
    http::Target next;
    if (const CURLcode refused = HttpUrl(&target.url, answer.location.c_str(), next)) {
      return fail(refused, false, true);
    }
    http::trace::Say("redirect: " + std::to_string(answer.status) + " to " + next.url);
    target = std::move(next);
  }
}

} // namespace

DWORD GetLastError() {
  return lastError;
}

int wininet::OpenHandleCount() {
  return Handles().Count();
}

int wininet::KeptConnectionCount() {
  return pooled::Process().Connections();
}

int wininet::KeptConnectionLimit() {
  return pooled::kKept;
}

void wininet::StartAfresh() {
  pooled::Process().Close();
  resolver::Forget();
  kerberos::Forget();
}

HINTERNET WINAPI InternetOpenA(LPCSTR lpszAgent, DWORD dwAccessType, LPCSTR, LPCSTR, DWORD) {
  // Only the system's settings are supported; nothing may silently bypass them.
  if (dwAccessType != INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY) {
    return FailOpen(ERROR_INVALID_PARAMETER);
  }
  if (!CurlReady()) {
    return FailOpen(ERROR_INTERNET_INTERNAL_ERROR);
  }
  http::trace::ReadSetting();
  return Handles().Add(Session{lpszAgent != nullptr ? lpszAgent : "",
                               std::make_shared<const preconfig::Settings>(preconfig::Read())});
}

HINTERNET WINAPI InternetOpenUrlA(HINTERNET hInternet, LPCSTR lpszUrl, LPCSTR lpszHeaders, DWORD,
                                  DWORD, DWORD_PTR) {
  const auto session = Handles().Find<Session>(hInternet);
  if (!session) {
    return nullptr;
  }
  if (lpszUrl == nullptr || *lpszUrl == '\0') {
    return FailOpen(ERROR_INTERNET_INVALID_URL);
  }
  // Extra request headers are not supported; refusing them beats dropping them unseen.
  if (lpszHeaders != nullptr && *lpszHeaders != '\0') {
    return FailOpen(ERROR_INVALID_PARAMETER);
  }
  http::Target target;
  if (const CURLcode refused = HttpUrl(nullptr, lpszUrl, target)) {
    return FailOpen(ToWin32Error(refused));
  }
  return Open(std::move(target), *session);
}

BOOL WINAPI HttpQueryInfoA(HINTERNET hRequest, DWORD dwInfoLevel, LPVOID lpBuffer,
                           LPDWORD lpdwBufferLength, LPDWORD) {
  const auto request = Handles().Find<Request>(hRequest);
  if (!request) {
    return FALSE;
  }
  if (dwInfoLevel != HTTP_QUERY_STATUS_CODE) {
    return Fail(ERROR_HTTP_INVALID_QUERY_REQUEST);
  }
  if (lpdwBufferLength == nullptr) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const std::string text = std::to_string(request->status);
  const auto needed = static_cast<DWORD>(text.size() + 1);
  if (lpBuffer == nullptr || *lpdwBufferLength < needed) {
    *lpdwBufferLength = needed;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(lpBuffer, text.c_str(), needed);
  *lpdwBufferLength = needed - 1;
  return TRUE;
}

BOOL WINAPI InternetCloseHandle(HINTERNET hInternet) {
  return Handles().Remove(hInternet) ? TRUE : Fail(ERROR_INVALID_HANDLE);
}
