// The Internet layer over libcurl. Redirects are followed here rather than by curl, so that every
// transfer can stop at the end of its answer's headers (a body is read only where it is short, so
// that the connection can be kept) and every hop goes the way the session's proxy settings say for
// its own scheme and host.
#include <wininet.h>
#include <wininet_handles.h>

#include "bounded/kerberos.h"
#include "bounded/resolver.h"
#include "pooled/pool.h"
#include "preconfig/preconfig.h"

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
namespace resolver = wininet::resolver;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

constexpr milliseconds kConnectTimeout{10'000}; // name resolution included
constexpr milliseconds kOpenTimeout{20'000};    // one whole open, across all its redirects
constexpr int kMaxRedirects = 10;
// Browsers' own bound; a peer that sends more is not a server that answered.
constexpr std::size_t kMaxHeaderBytes = std::size_t{256} * 1024;
// A proxy's refusal is read up to this much of its body, so that the login can go on over the same
// connection; one that sends more is cut off there.
constexpr curl_off_t kMaxRefusalBody = curl_off_t{64} * 1024;
// The refusals one transfer answers: a scheme's first, NTLM's challenge or Digest's stale nonce,
// and no more: a proxy that keeps refusing leaves the link blocked.
constexpr int kMaxRefusals = 3;
// A final answer's body is read, and its connection kept for the next request, only where it is
// this short and comes this soon; otherwise the connection is closed at the end of the headers.
// libcurl checks the time at least once a second: a body that stalls costs at most 1.5 s.
constexpr curl_off_t kMaxKeptBody = curl_off_t{64} * 1024;
constexpr milliseconds kMaxKeptBodyWait{500};
// A body that comes later than this after its headers makes its way's later answers end at
// their headers again, their connections closed: a slow body must not cost every probe of a run
// its wait. A server that holds its body back until the client acknowledges the headers (Nagle's
// algorithm; Squid does so) keeps it about 40 ms: waited for, as a new connection would cost
// more round trips than that, and a new login too where the proxy asks for NTLM or Negotiate.
constexpr milliseconds kLateBody{100};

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

struct EasyCleanup {
  void operator()(CURL *easy) const { curl_easy_cleanup(easy); }
};
using EasyHandle = std::unique_ptr<CURL, EasyCleanup>;

struct UrlCleanup {
  void operator()(CURLU *url) const { curl_url_cleanup(url); }
};
using UrlHandle = std::unique_ptr<CURLU, UrlCleanup>;

struct CurlFree {
  void operator()(char *text) const { curl_free(text); }
};
using CurlText = std::unique_ptr<char, CurlFree>;

struct SlistFree {
  void operator()(curl_slist *list) const { curl_slist_free_all(list); }
};
using Slist = std::unique_ptr<curl_slist, SlistFree>;

bool CurlReady() {
  static std::once_flag once;
  static CURLcode result = CURLE_FAILED_INIT;
  std::call_once(once, [] { result = curl_global_init(CURL_GLOBAL_DEFAULT); });
  return result == CURLE_OK;
}

// An http or https URL, with the scheme, host and port that choose its proxy.
struct Target {
  std::string url;
  std::string scheme;
  std::string host;
  int port = 0; // the scheme's default where the URL names none
};

// Resolves `ref` (against `base` when there is one) to an http or https URL, refusing others with
// the codes curl itself gives when it follows.
CURLcode HttpUrl(const std::string *base, const char *ref, Target &target) {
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

// Watches a transfer's header blocks so that it stops at the end of the final one, and bounds
// what a proxy's refusals cost: how many are answered, and how much of their bodies is read.
struct HeaderWatch {
  CURL *easy;
  long finalStatus = 0;   // kept here: after the abort, curl may report an interim answer's code
  std::size_t bytes = 0;  // of every header block so far, interim answers' included
  curl_off_t length = -1; // the current block's Content-Length; -1: none given
  bool chunked = false;   // the current block's body comes in chunks
  int refusals = 0;       // 407s so far
  unsigned long challenged = 0; // the CURLAUTH_ schemes the 407s asked for
  bool inRefusal = false;       // the body that follows is a 407's, which curl reads to answer it
  bool cutOff = false;          // a 407's body was longer than it may be
  // The final answer's body, read so that its connection can be kept: whether it may be, whether
  // it is, from when, and how much of it so far.
  bool mayKeep = true;
  bool keeping = false;
  Clock::time_point headersAt{};
  curl_off_t kept = 0;
};

bool StartsWithNoCase(std::string_view line, std::string_view prefix) {
  return line.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), line.begin(), [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) ==
                  std::tolower(static_cast<unsigned char>(b));
         });
}

// The CURLAUTH_ bit of the scheme a Proxy-Authenticate value names, 0 for one we do not know.
unsigned long Scheme(std::string_view value) {
  value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
  const std::pair<std::string_view, unsigned long> schemes[] = {{"Basic", CURLAUTH_BASIC},
                                                                {"Digest", CURLAUTH_DIGEST},
                                                                {"NTLM", CURLAUTH_NTLM},
                                                                {"Negotiate", CURLAUTH_NEGOTIATE}};
  for (const auto &[name, bit] : schemes) {
    if (StartsWithNoCase(value, name) &&
        (value.size() == name.size() ||
         std::isspace(static_cast<unsigned char>(value[name.size()])))) {
      return bit;
    }
  }
  return 0;
}

std::size_t OnHeader(char *data, std::size_t size, std::size_t count, void *user) {
  const std::size_t length = size * count;
  auto &watch = *static_cast<HeaderWatch *>(user);
  // Headers without end would otherwise pile up in memory until the time-out.
  watch.bytes += length;
  if (watch.bytes > kMaxHeaderBytes) {
    return 0;
  }
  const std::string_view line(data, length);
  if (StartsWithNoCase(line, "HTTP/")) {
    watch.length = -1;
    watch.chunked = false;
    watch.inRefusal = false;
  } else if (StartsWithNoCase(line, "Content-Length:")) {
    const auto digits = line.substr(line.find(':') + 1);
    watch.length = std::strtoll(std::string(digits).c_str(), nullptr, 10);
  } else if (StartsWithNoCase(line, "Transfer-Encoding:")) {
    watch.chunked = line.find("chunked") != std::string_view::npos;
  } else if (StartsWithNoCase(line, "Proxy-Authenticate:")) {
    watch.challenged |= Scheme(line.substr(line.find(':') + 1));
  }
  if (line != "\r\n" && line != "\n") {
    return length;
  }
  long status = 0;
  curl_easy_getinfo(watch.easy, CURLINFO_RESPONSE_CODE, &status);
  if (status >= 100 && status < 200) {
    return length; // an interim answer; the real one follows
  }
  watch.finalStatus = status;
  if (status != 407) {
    // The verdict is in. A short body is read so that the connection can serve the next
    // request; any other ends the transfer here, its connection closed.
    const bool bodiless = status == 204 || status == 304;
    const bool shortBody = watch.chunked || (watch.length >= 0 && watch.length <= kMaxKeptBody);
    if (!watch.mayKeep || !(bodiless || shortBody)) {
      return 0;
    }
    watch.keeping = true;
    watch.headersAt = Clock::now();
    return length;
  }
  // A proxy's demand for credentials is left to curl: it answers where it has something to offer
  // (the next answer's headers come here in turn) and otherwise ends on the body, unread.
  if (++watch.refusals == kMaxRefusals) {
    return 0;
  }
  if (watch.length > kMaxRefusalBody) {
    watch.cutOff = true;
    return 0;
  }
  watch.inRefusal = true;
  return length;
}

// A refusal's body without a length is cut off once it has gone past the bound, and so is a
// final answer's that is late.
int OnProgress(void *user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto &watch = *static_cast<HeaderWatch *>(user);
  if (watch.inRefusal && received > kMaxRefusalBody) {
    watch.cutOff = true;
    return 1;
  }
  return watch.keeping && Clock::now() > watch.headersAt + kMaxKeptBodyWait ? 1 : 0;
}

// Only a final answer's short body comes here, to be dropped; a chunked one that goes on past
// the bound ends the transfer.
std::size_t OnBody(char *, std::size_t size, std::size_t count, void *user) {
  auto &watch = *static_cast<HeaderWatch *>(user);
  watch.kept += static_cast<curl_off_t>(size * count);
  return watch.keeping && watch.kept <= kMaxKeptBody ? size * count : 0;
}

// What a request offers a proxy that asks who it is; never a prompt, and never to an origin.
enum class Login {
  None,        // nothing to offer
  Configured,  // the credentials set with the proxy, in Basic, Digest or NTLM
  BasicAtOnce, // those in Basic, with the request itself, for a proxy known to want them so
  Ticket,      // Negotiate with the user's Kerberos ticket (libcurl's GSS-API)
};

// The proxy's URL, with the credentials the login offers. They go in the URL itself, encoded:
// libcurl decodes the user and password options afresh for every request of a transfer, so a
// password holding "%41" would reach the proxy as "A" once it has asked for them.
std::string ProxyUrl(CURL *e, const preconfig::Proxy &proxy, bool withCredentials) {
  std::string url = proxy.Url();
  if (!withCredentials || !proxy.credentials) {
    return url;
  }
  const auto encoded = [e](const std::string &text) {
    const CurlText escaped(curl_easy_escape(e, text.c_str(), static_cast<int>(text.size())));
    return escaped ? std::string(escaped.get()) : std::string();
  };
  const std::size_t host = url.find("://") + 3;
  return url.insert(host, encoded(proxy.credentials->user) + ":" +
                              encoded(proxy.credentials->password) + "@");
}

// Sets the way out on every transfer, a direct one included, so that libcurl's own reading of
// the environment can never disagree with the session's settings.
void UseProxy(CURL *e, const preconfig::Proxy *proxy, Login login) {
  curl_easy_setopt(e, CURLOPT_NOPROXY, "");
  if (proxy == nullptr) {
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    return;
  }
  const bool configured = login == Login::Configured || login == Login::BasicAtOnce;
  curl_easy_setopt(e, CURLOPT_PROXY, ProxyUrl(e, *proxy, configured).c_str());
  if (proxy->credentials && configured) {
    // Negotiate is left out: libcurl would pick it over the others whenever it is offered, and
    // it cannot use a password, only a ticket.
    curl_easy_setopt(e, CURLOPT_PROXYAUTH,
                     login == Login::BasicAtOnce
                         ? CURLAUTH_BASIC
                         : CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM);
  } else if (login == Login::Ticket) {
    curl_easy_setopt(e, CURLOPT_PROXYUSERPWD, ":"); // no name of our own: the ticket's
    // Only once the proxy asks: a lone method would otherwise be offered up front.
    curl_easy_setopt(e, CURLOPT_PROXYAUTH, CURLAUTH_NEGOTIATE | CURLAUTH_ONLY);
  }
}

struct Answer {
  explicit Answer(CURLcode result) : code(result) {}
  CURLcode code;
  long status = 0; // 0: no answer
  std::string location;
  long offered = 0;             // what a refusing proxy offered (CURLAUTH_ bits)
  unsigned long challenged = 0; // what the transfer's refusals asked for (CURLAUTH_ bits)
  bool cutOff = false;          // a refusal's body went past its bound
};

// How one hop goes out: the proxy, if any, the pool of its connections, the addresses looked up
// for it, and when a new connection must be up.
struct Way {
  const preconfig::Proxy *proxy = nullptr;
  const pooled::Pools::Lease *pool = nullptr;
  const curl_slist *addresses = nullptr;
  Clock::time_point connectBy;
};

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

// One GET, on a kept connection of its way or a new one, within what is left until the deadline.
Answer Fetch(const Target &target, const std::string &agent, const Way &way, Login login,
             Clock::time_point deadline) {
  const auto now = Clock::now();
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - now);
  const auto connectLeft = std::chrono::duration_cast<milliseconds>(way.connectBy - now);
  if (left <= milliseconds::zero() || connectLeft <= milliseconds::zero()) {
    return Answer(CURLE_OPERATION_TIMEDOUT);
  }
  const EasyHandle easy(curl_easy_init());
  if (!easy) {
    return Answer(CURLE_FAILED_INIT);
  }
  CURL *e = easy.get();
  HeaderWatch watch{e};
  watch.mayKeep = !way.pool->Known().lateBodies;
  curl_easy_setopt(e, CURLOPT_URL, target.url.c_str());
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_USERAGENT, agent.c_str());
  UseProxy(e, way.proxy, login);
  curl_easy_setopt(e, CURLOPT_RESOLVE, way.addresses);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  way.pool->Use(e);
  curl_easy_setopt(e, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
  curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP09_ALLOWED, 0L);
  curl_easy_setopt(e, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::min(left, connectLeft).count()));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &watch);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &watch);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &watch);
  if (login == Login::Ticket) {
    if (const auto cache = kerberos::HeldTicket(way.proxy->host)) {
      kerberos::UseCache(*cache);
    }
  }

  Answer answer(curl_easy_perform(e));
  if (answer.code == CURLE_UNSUPPORTED_PROTOCOL || watch.bytes > kMaxHeaderBytes) {
    // The scheme was checked before; this is curl refusing an HTTP/0.9 answer, or headers
    // beyond all bounds.
    answer.code = CURLE_WEIRD_SERVER_REPLY;
  }
  if (watch.keeping && Clock::now() - watch.headersAt > kLateBody) {
    way.pool->Learn(&pooled::Learnt::lateBodies, true);
  }
  long connectStatus = 0; // the proxy's answer to CONNECT, on the way to an https origin
  curl_easy_getinfo(e, CURLINFO_HTTP_CONNECTCODE, &connectStatus);
  if (watch.finalStatus == 407 || connectStatus == 407) {
    curl_easy_getinfo(e, CURLINFO_PROXYAUTH_AVAIL, &answer.offered);
  }
  answer.cutOff = watch.cutOff;
  answer.challenged = watch.challenged;
  if (watch.finalStatus == 0) {
    return answer;
  }
  answer.status = watch.finalStatus;
  curl_header *location = nullptr;
  if (curl_easy_header(e, "Location", 0, CURLH_HEADER, -1, &location) == CURLHE_OK) {
    answer.location = location->value;
  }
  return answer;
}

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// Adds host:port's addresses to `entries`, looked up by the deadline: curl then asks no resolver
// of its own, whose look-ups outlast every bound.
CURLcode LookUp(const std::string &host, int port, Clock::time_point deadline, CURLcode notFound,
                Slist &entries) {
  if (resolver::IsAddress(host)) {
    return CURLE_OK;
  }
  const auto addresses = resolver::Resolve(host, deadline);
  if (!addresses) {
    return CURLE_OPERATION_TIMEDOUT;
  }
  if (addresses->error != 0) {
    return notFound;
  }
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
CURLcode LookUpNames(const Target &target, const preconfig::Proxy *proxy,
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

// One hop, through the proxy the settings give for its scheme and host.
Answer Hop(const Target &target, const Session &session, Clock::time_point deadline) {
  Way way;
  way.proxy = session.proxies->For(target.scheme, target.host, target.port);
  way.connectBy = std::min(deadline, Clock::now() + kConnectTimeout); // name look-ups included
  const pooled::Pools::Lease pool = pooled::Process().Take(PoolOf(way.proxy));
  way.pool = &pool;
  Slist addresses;
  if (const CURLcode failed = LookUpNames(target, way.proxy, way.connectBy, addresses)) {
    return Answer(failed);
  }
  way.addresses = addresses.get();
  const preconfig::Proxy *proxy = way.proxy;
  if (proxy == nullptr) {
    return Fetch(target, session.agent, way, Login::None, deadline);
  }
  // A proxy that took Basic before gets it with the request, without a refusal first. A ticket is
  // chosen once, held for the hop and handed to GSS-API here: never the user's own cache.
  Login login = Login::None;
  std::shared_ptr<const kerberos::Ticket> ticket;
  if (proxy->credentials) {
    login = pool.Known().tookBasic ? Login::BasicAtOnce : Login::Configured;
  } else if (proxy->SpeaksHttp() && (ticket = kerberos::HeldTicket(proxy->host))) {
    kerberos::UseCache(*ticket);
    login = Login::Ticket;
  }
  Answer answer = Fetch(target, session.agent, way, login, deadline);
  unsigned long challenged = answer.challenged; // by every refusal of this hop
  const auto again = [&](Login next) {
    way.connectBy = std::min(deadline, Clock::now() + kConnectTimeout);
    login = next;
    answer = Fetch(target, session.agent, way, next, deadline);
    challenged |= answer.challenged;
  };
  // Refused now: it may want another login, which it is asked for afresh, as on a first request.
  if (login == Login::BasicAtOnce && answer.status == 407) {
    pool.Learn(&pooled::Learnt::tookBasic, false);
    again(Login::Configured);
  }
  // Asked for Negotiate, which nothing offered yet: the user's ticket may do. The proxy's service
  // ticket is asked of the KDC only now, and only within the probe's bound.
  if (proxy->SpeaksHttp() && login != Login::Ticket && (answer.offered & CURLAUTH_NEGOTIATE) != 0 &&
      (ticket = kerberos::ServiceTicket(proxy->host, deadline))) {
    kerberos::UseCache(*ticket);
    again(Login::Ticket);
  } else if (answer.cutOff && login == Login::Configured &&
             (answer.offered & CURLAUTH_BASIC) != 0) {
    // A refusal too long to read: the login goes on over a new connection, where Basic can go
    // with the request itself.
    again(Login::BasicAtOnce);
  }
  // Basic is remembered only where it is what the proxy asked for of the schemes a password
  // answers, so that one offering Digest or NTLM as well never gets the password in the clear.
  const unsigned long byPassword = challenged & (CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM);
  if (proxy->credentials && login != Login::Ticket && byPassword == CURLAUTH_BASIC &&
      answer.status != 0 && answer.status != 407) {
    pool.Learn(&pooled::Learnt::tookBasic, true);
  }
  return answer;
}

HINTERNET Open(Target target, const Session &session) {
  const auto deadline = Clock::now() + kOpenTimeout;
  for (int redirects = 0;; ++redirects) {
    const Answer answer = Hop(target, session, deadline);
    if (answer.status == 0) {
      return FailOpen(ToWin32Error(answer.code));
    }
    if (!IsRedirect(answer.status) || answer.location.empty()) {
      return Handles().Add(Request{answer.status});
    }
    if (redirects == kMaxRedirects) {
      return FailOpen(ToWin32Error(CURLE_TOO_MANY_REDIRECTS));
    }
    Target next;
    if (const CURLcode refused = HttpUrl(&target.url, answer.location.c_str(), next)) {
      return FailOpen(ToWin32Error(refused));
    }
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

void wininet::StartAfresh() {
  pooled::Process().Close();
  resolver::Forget();
}

HINTERNET WINAPI InternetOpenA(LPCSTR lpszAgent, DWORD dwAccessType, LPCSTR, LPCSTR, DWORD) {
  // Only the system's settings are supported; nothing may silently bypass them.
  if (dwAccessType != INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY) {
    return FailOpen(ERROR_INVALID_PARAMETER);
  }
  if (!CurlReady()) {
    return FailOpen(ERROR_INTERNET_INTERNAL_ERROR);
  }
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
  Target target;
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
