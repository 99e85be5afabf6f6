#include "fetch.h"

#include "owned.h"
#include "trace.h"

#include <algorithm>
#include <cerrno>
#include <memory>
#include <string_view>

namespace wininet::http {
namespace {

using std::chrono::milliseconds;
using CurlText = Owned<char, curl_free>;

// One GET's transfer and its watch, which the pool keeps while the body's rest is read.
struct Exchange : pooled::Transfer {
  explicit Exchange(bool mayKeep) : mayKeep(mayKeep), watch(mayKeep) {}
  bool Answered() const override { return watch.CurrentPhase() == Phase::Rest; }
  Clock::time_point RestBy() const override { return watch.AnsweredAt() + kMaxKeptBodyWait; }
  void Afresh() override { watch = AnswerWatch(mayKeep); }
  const bool mayKeep;
  AnswerWatch watch;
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
// machine's own configuration for curl, no cache between transfers, and the watch on its answer.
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
// the environment can never disagree with the session's settings.
void UseProxy(CURL *e, const preconfig::Proxy *proxy, Login login) {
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

// This call's own settings: what to fetch, for whom, which way, and by when.
void CallSettings(CURL *e, const Target &target, const std::string &agent, const Way &way,
                  Login login, milliseconds left, milliseconds connectLeft) {
  curl_easy_setopt(e, CURLOPT_URL, target.url.c_str());
  curl_easy_setopt(e, CURLOPT_USERAGENT, agent.c_str());
  UseProxy(e, way.proxy, login);
  curl_easy_setopt(e, CURLOPT_RESOLVE, way.addresses);
  curl_easy_setopt(e, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(std::min(left, connectLeft).count()));
  curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
}

void TraceConnection(const Exchange &exchange) {
  long made = 0;
  curl_easy_getinfo(exchange.Easy(), CURLINFO_NUM_CONNECTS, &made);
  if (exchange.ReplacedAKeptConnection() == pooled::Unclean::Unread) {
    trace::Say("connection: a kept one held bytes nobody asked for; closed, and a new one made");
  } else if (exchange.ReplacedAKeptConnection() == pooled::Unclean::Ended) {
    trace::Say("connection: a kept one had been closed by the server; a new one made");
  } else if (made > 0) {
    trace::Say("connection: new");
  } else if (exchange.watch.FinalStatus() != 0) {
    trace::Say("connection: kept from an earlier request, clean");
  }
}

void TraceAnswer(const Exchange &exchange, bool throughAProxy) {
  const AnswerWatch &watch = exchange.watch;
  if (watch.FinalStatus() == 0) {
    return;
  }
  std::string line = "answer: " + std::to_string(watch.FinalStatus());
  line += throughAProxy ? " through the proxy" : " from the server";
  if (watch.Refusals() > 0) {
    line += ", after " + std::to_string(watch.Refusals()) + " refusal(s) of the proxy (407)";
  }
  switch (watch.StoppedFor()) {
  case Stop::TooManyRefusals:
    line += "; the proxy refused every login offered";
    break;
  case Stop::RefusalTooLong:
    line += "; the refusal's body was too long to read";
    break;
  case Stop::Verdict:
    line += "; connection closed at the headers (the body is not read)";
    break;
  default:
    if (watch.CurrentPhase() == Phase::Rest) {
      line += "; its short body is read afterwards, to keep the connection";
    }
  }
  trace::Say(line);
}

} // namespace

Answer Fetch(const Target &target, const std::string &agent, const Way &way, Login login,
             Clock::time_point deadline) {
  const auto now = Clock::now();
  const auto left = std::chrono::duration_cast<milliseconds>(deadline - now);
  const auto connectLeft = std::chrono::duration_cast<milliseconds>(way.connectBy - now);
  if (left <= milliseconds::zero() || connectLeft <= milliseconds::zero()) {
    return Answer(CURLE_OPERATION_TIMEDOUT);
  }
  const auto exchange = std::make_shared<Exchange>(way.pool->Keeps());
  CURL *e = exchange->Easy();
  if (e == nullptr) {
    return Answer(CURLE_FAILED_INIT);
  }
  FixedPolicy(*exchange);
  CallSettings(e, target, agent, way, login, left, connectLeft);
  if (way.proxy != nullptr) {
    trace::Say("request: through " + way.proxy->host + ":" + std::to_string(way.proxy->port) +
               ", offering " + std::string(NameOf(login)));
  }

  Answer answer(way.pool->Run(exchange, deadline));
  const AnswerWatch &watch = exchange->watch;
  if (answer.code == CURLE_UNSUPPORTED_PROTOCOL || watch.StoppedFor() == Stop::HeadersTooLong) {
    // The scheme was checked before; this is curl refusing an HTTP/0.9 answer, or headers
    // beyond all bounds.
    answer.code = CURLE_WEIRD_SERVER_REPLY;
  }
  if (answer.code == CURLE_OK && watch.FinalStatus() == 0) {
    // libcurl may take a connection closed in the middle of the headers for an answer's end.
    answer.code = CURLE_GOT_NOTHING;
  }
  long lastErrno = 0;
  curl_easy_getinfo(e, CURLINFO_OS_ERRNO, &lastErrno);
  const bool resetOnArrival = answer.code == CURLE_COULDNT_CONNECT && lastErrno == ECONNRESET;
  if (resetOnArrival) {
    // Accepted, then reset before libcurl looked at the new connection (a slow or loaded
    // machine): a server that cuts, not a port that refuses.
    answer.code = CURLE_RECV_ERROR;
  }
  TraceConnection(*exchange);
  TraceAnswer(*exchange, way.proxy != nullptr);
  long connectStatus = 0; // the proxy's answer to CONNECT, on the way to an https origin
  curl_easy_getinfo(e, CURLINFO_HTTP_CONNECTCODE, &connectStatus);
  if (watch.FinalStatus() == 407 || connectStatus == 407) {
    curl_easy_getinfo(e, CURLINFO_PROXYAUTH_AVAIL, &answer.offered);
  }
  answer.cutOff = watch.StoppedFor() == Stop::RefusalTooLong;
  curl_off_t connectedAfter = 0;
  curl_easy_getinfo(e, CURLINFO_CONNECT_TIME_T, &connectedAfter);
  answer.connected = connectedAfter > 0 || resetOnArrival;
  answer.challenged = watch.Challenged();
  if (watch.FinalStatus() == 0) {
    return answer;
  }
  answer.status = watch.FinalStatus();
  curl_header *location = nullptr;
  if (curl_easy_header(e, "Location", 0, CURLH_HEADER, -1, &location) == CURLHE_OK) {
    answer.location = location->value;
  }
  return answer;
}

} // namespace wininet::http
