#include "fetch.h"

#include "owned.h"
#include "trace.h"

#include <cerrno>
#include <memory>
#include <string_view>

namespace wininet::http {
namespace {

using CurlText = Owned<char, curl_free>;
using HeaderList = Owned<curl_slist, curl_slist_free_all>;

// One GET's transfer and its watch, which the pool keeps while the body's rest is read, with the
// headers it sends the proxy.
struct Exchange : pooled::Transfer {
  explicit Exchange(bool mayKeep) : mayKeep(mayKeep), watch(mayKeep) {}
  bool Answered() const override { return watch.CurrentPhase() == Phase::Rest; }
  Clock::time_point RestBy() const override { return watch.AnsweredAt() + kMaxKeptBodyWait; }
  void Afresh() override { watch = AnswerWatch(mayKeep); }
  const bool mayKeep;
  AnswerWatch watch;
  HeaderList toProxy;
};

std::size_t OnHeader(char *data, std::size_t size, std::size_t count, void *user) {
  auto &exchange = *static_cast<Exchange *>(user);
  long status = 0;
  curl_easy_getinfo(exchange.Easy(), CURLINFO_RESPONSE_CODE, &status);
  return exchange.watch.OnHeaderLine(std::string_view(data, size * count), status) ? size * count
                                                                                   : 0;
}

// A refusal's body is counted here, where libcurl reads it to answer the refusal.
int OnProgress(void *user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) {
  auto &watch = static_cast<Exchange *>(user)->watch;
  return watch.CurrentPhase() == Phase::Refusal && !watch.OnBody(received) ? 1 : 0;
}

// Only the rest of a final answer comes here, to be dropped once counted.
std::size_t OnBody(char *, std::size_t size, std::size_t count, void *user) {
  auto &watch = static_cast<Exchange *>(user)->watch;
  const auto received = watch.RestBytes() + static_cast<curl_off_t>(size * count);
  return watch.CurrentPhase() == Phase::Rest && watch.OnBody(received) ? size * count : 0;
}

// What every transfer does, whatever it is for: one GET over http or https, nothing of the
// machine's own configuration for curl, no cache between transfers, no login of libcurl's own
// making but those a password answers, and the watch on its answer.
void FixedPolicy(Exchange &exchange) {
  CURL *e = exchange.Easy();
  curl_easy_setopt(e, CURLOPT_HTTPGET, 1L);
  curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(e, CURLOPT_NOPROXY, "");
  curl_easy_setopt(e, CURLOPT_DNS_CACHE_TIMEOUT, 0L);
  curl_easy_setopt(e, CURLOPT_SSL_SESSIONID_CACHE, 0L);
  curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(e, CURLOPT_HTTP09_ALLOWED, 0L);
  curl_easy_setopt(e, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED));
  curl_easy_setopt(e, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
  // Headers for the proxy (a Negotiate token) go to the proxy alone, never to an origin.
  curl_easy_setopt(e, CURLOPT_HEADEROPT, CURLHEADER_SEPARATE);
  curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, OnHeader);
  curl_easy_setopt(e, CURLOPT_HEADERDATA, &exchange);
  curl_easy_setopt(e, CURLOPT_XFERINFOFUNCTION, OnProgress);
  curl_easy_setopt(e, CURLOPT_XFERINFODATA, &exchange);
  curl_easy_setopt(e, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, OnBody);
  curl_easy_setopt(e, CURLOPT_WRITEDATA, &exchange);
}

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
// the environment can never disagree with the session's settings; and the login offered.
void UseProxy(Exchange &exchange, const preconfig::Proxy *proxy, const Offer &offer) {
  CURL *e = exchange.Easy();
  if (proxy == nullptr) {
    curl_easy_setopt(e, CURLOPT_PROXY, "");
    return;
  }
  const bool configured = offer.login == Login::Configured || offer.login == Login::BasicAtOnce;
  curl_easy_setopt(e, CURLOPT_PROXY, ProxyUrl(e, *proxy, configured).c_str());
  if (proxy->credentials && configured) {
    curl_easy_setopt(e, CURLOPT_PROXYAUTH,
                     offer.login == Login::BasicAtOnce
                         ? CURLAUTH_BASIC
                         : CURLAUTH_BASIC | CURLAUTH_DIGEST | CURLAUTH_NTLM);
  } else if (offer.login == Login::Ticket) {
    // The proxy has asked for Negotiate: the token goes with the request.
    exchange.toProxy.reset(
        curl_slist_append(nullptr, ("Proxy-Authorization: Negotiate " + offer.token).c_str()));
    curl_easy_setopt(e, CURLOPT_PROXYHEADER, exchange.toProxy.get());
  }
}

// This call's own settings: what to fetch, for whom, which way, and by when.
void CallSettings(Exchange &exchange, const Target &target, const std::string &agent,
                  const Way &way, const Offer &offer, Deadline deadline) {
  CURL *e = exchange.Easy();
  curl_easy_setopt(e, CURLOPT_URL, target.url.c_str());
  curl_easy_setopt(e, CURLOPT_USERAGENT, agent.c_str());
  UseProxy(exchange, way.proxy, offer);
  curl_easy_setopt(e, CURLOPT_RESOLVE, way.addresses);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(deadline.Sooner(way.connectBy).Left().count()));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(deadline.Left().count()));
}

std::string_view WhyStopped(const AnswerWatch &watch) {
  switch (watch.StoppedFor()) {
  case Stop::TooManyRefusals:
    return "; the proxy refused every login offered";
  case Stop::RefusalTooLong:
    return "; the refusal's body was too long to read";
  case Stop::Verdict:
    return "; connection closed at the headers (the body is not read)";
  default:
    return watch.CurrentPhase() == Phase::Rest
               ? "; its short body is read afterwards, to keep the connection"
               : "";
  }
}

void TraceAnswer(const AnswerWatch &watch, bool throughAProxy) {
  if (watch.FinalStatus() == 0) {
    return;
  }
  std::string line = "answer: " + std::to_string(watch.FinalStatus());
  line += throughAProxy ? " through the proxy" : " from the server";
  if (watch.Refusals() > 0) {
    line += ", after " + std::to_string(watch.Refusals()) + " refusal(s) of the proxy (407)";
  }
  trace::Say(line.append(WhyStopped(watch)));
}

// What the proxy offered where the transfer ended refused: as libcurl read it, and as we did.
unsigned long Offered(const Exchange &exchange) {
  long connectStatus = 0; // the proxy's answer to CONNECT, on the way to an https origin
  curl_easy_getinfo(exchange.Easy(), CURLINFO_HTTP_CONNECTCODE, &connectStatus);
  if (exchange.watch.FinalStatus() != 407 && connectStatus != 407) {
    return 0;
  }
  long available = 0;
  curl_easy_getinfo(exchange.Easy(), CURLINFO_PROXYAUTH_AVAIL, &available);
  return static_cast<unsigned long>(available) | exchange.watch.Challenged();
}

Fetched Read(const Exchange &exchange, CURLcode code, bool throughAProxy) {
  const AnswerWatch &watch = exchange.watch;
  long lastErrno = 0;
  curl_easy_getinfo(exchange.Easy(), CURLINFO_OS_ERRNO, &lastErrno);
  curl_off_t connectedAfter = 0;
  curl_easy_getinfo(exchange.Easy(), CURLINFO_CONNECT_TIME_T, &connectedAfter);
  Ended ended{code,
              watch.FinalStatus() != 0,
              watch.StoppedFor() == Stop::HeadersTooLong,
              connectedAfter > 0,
              code == CURLE_COULDNT_CONNECT && lastErrno == ECONNRESET,
              throughAProxy};
  Fetched fetched;
  fetched.failure = FromTransfer(ended);
  fetched.offered = Offered(exchange);
  fetched.challenged = watch.Challenged();
  fetched.cutOff = watch.StoppedFor() == Stop::RefusalTooLong;
  if (fetched.failure) {
    return fetched;
  }
  fetched.status = watch.FinalStatus();
  curl_header *location = nullptr;
  if (curl_easy_header(exchange.Easy(), "Location", 0, CURLH_HEADER, -1, &location) == CURLHE_OK) {
    fetched.location = location->value;
  }
  return fetched;
}

} // namespace

Fetched Fetch(const Target &target, const std::string &agent, const Way &way, const Offer &offer,
              Deadline deadline) {
  if (deadline.Left().count() <= 0 || way.connectBy.Left().count() <= 0) {
    return {.failure = Why{Failure::NoConnection}};
  }
  const auto exchange = std::make_shared<Exchange>(way.pool->Keeps());
  if (exchange->Easy() == nullptr) {
    return {.failure = Why{Failure::Other, curl_easy_strerror(CURLE_FAILED_INIT)}};
  }
  FixedPolicy(*exchange);
  CallSettings(*exchange, target, agent, way, offer, deadline);
  if (way.proxy != nullptr) {
    trace::Say("request: through " + way.proxy->host + ":" + std::to_string(way.proxy->port) +
               ", offering " + std::string(NameOf(offer.login)));
  }
  const CURLcode code = way.pool->Run(exchange, deadline);
  TraceAnswer(exchange->watch, way.proxy != nullptr);
  return Read(*exchange, code, way.proxy != nullptr);
}

} // namespace wininet::http
