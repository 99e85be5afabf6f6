// The probe against servers and networks that misbehave on purpose, all on loopback. Whatever
// the peer does, the verdict comes within its bound, and the probe leaves nothing behind: no
// handle, thread, descriptor, file or memory. One row per ctest test, so the slow rows (those
// that end on a time-out) run side by side.
#include "support/canary.h"
#include "support/captured_stderr.h"
#include "support/gui.h"
#include "support/left_behind.h"
#include "support/loopback.h"
#include "support/namespaces.h"
#include "support/skips.h"
#include "support/stage.h"
#include "uZelvatorim.h"
#include "wininet_handles.h"

#include <wininet.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <functional>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <tuple>
#include <vector>

namespace {

using namespace loopback;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// The product's bounds, and what a slow (sanitized or valgrind) build may add to them.
constexpr auto kConnect = 10s;
constexpr auto kOpen = 20s;
constexpr auto kSlack = 3s;
constexpr auto kEarly = 500ms; // a time-out may not end sooner than this before its value
// Sooner than the shortest time-out could have ended: nothing was waited on. Generous, as TLS
// set-up alone takes seconds under valgrind.
constexpr auto kQuick = kConnect - kEarly;

std::string At(int port, std::string_view path = "/", std::string_view scheme = "http") {
  return std::string(scheme) + "://127.0.0.1:" + std::to_string(port) + std::string(path);
}

std::string Base64(std::string_view text) {
  static constexpr char kDigits[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < text.size(); i += 3) {
    const auto byte = [&](std::size_t k) {
      return k < text.size() ? static_cast<unsigned char>(text[k]) : 0u;
    };
    const unsigned triple = byte(i) << 16 | byte(i + 1) << 8 | byte(i + 2);
    for (std::size_t k = 0; k < 4; ++k) {
      out += i + k <= text.size() ? kDigits[(triple >> (18 - 6 * k)) & 63] : '=';
    }
  }
  return out;
}

// The port whose new connections this program's connect (at the end of this file) hands over
// only once the peer has cut them: a client too slow to look before the server resets.
std::atomic<int> lateLookAt{0};

struct LateLook {
  explicit LateLook(int port) { lateLookAt = port; }
  ~LateLook() { lateLookAt = 0; }
  LateLook(const LateLook &) = delete;
  LateLook &operator=(const LateLook &) = delete;
};

struct Row {
  const char *name;
  std::function<std::string(Stage &)> set; // makes the row's world; gives the URL to probe
  bool reachable;
  const char *reason;             // in the trace's result: the words a technician reads
  Clock::duration within;         // the verdict is in by then
  Clock::duration notBefore = {}; // and, when a time-out gives it, not before that runs out
};

// Names the row in test output rather than dumping its bytes.
[[maybe_unused]] void PrintTo(const Row &row, std::ostream *out) {
  *out << row.name;
}

const Row kRows[] = {
    // Peers that stall or break off.
    {"SilentAfterAccept", [](Stage &s) { return At(s.Keep<SilentServer>().Port()); }, false,
     "connected, but no whole answer", kOpen + kSlack, kOpen - kEarly},
    {"StallsAfterTheStatusLine",
     [](Stage &s) { return At(s.Keep<RawServer>("HTTP/1.1 200 OK\r\n").Port()); }, false,
     "connected, but no whole answer", kOpen + kSlack, kOpen - kEarly},
    {"DripsTheHeadersPastTheBound",
     [](Stage &s) {
       const std::string headers = "HTTP/1.1 200 OK\r\nServer: one byte a second\r\n\r\n";
       auto &server = s.Keep<RawServer>(Script{.drip = headers, .dripEvery = 1s});
       s.Check([&server, headers] { EXPECT_LT(server.BytesSent(), headers.size()); });
       return At(server.Port());
     },
     false, "connected, but no whole answer", kOpen + kSlack, kOpen - kEarly},
    {"ResetInTheHeaders",
     [](Stage &s) {
       return At(
           s.Keep<RawServer>(Script{.reply = "HTTP/1.1 200 OK\r\nContent-Ty", .end = Script::Reset})
               .Port());
     },
     false, "the connection was cut", kQuick},
    // Cut before the client has looked at its new connection: still a cut, not a refusal.
    {"ResetBeforeTheClientLooks",
     [](Stage &s) {
       const int port =
           s.Keep<RawServer>(Script{.reply = "HTTP/1.1 200 OK\r\n", .end = Script::Reset}).Port();
       s.Keep<LateLook>(port);
       return At(port);
     },
     false, "the connection was cut: reset", kQuick},
    {"ClosedInTheHeaders",
     [](Stage &s) {
       return At(
           s.Keep<RawServer>(Script{.reply = "HTTP/1.1 200 OK\r\nContent-Ty", .end = Script::Close})
               .Port());
     },
     false, "the connection was cut", kQuick},
    // Answers that are not HTTP/1.x.
    {"Garbage",
     [](Stage &s) {
       return At(s.Keep<RawServer>(std::string("\x16\x03\x01\x00\xff\x00\x80garbage\r\n\r\n", 18))
                     .Port());
     },
     false, "not HTTP", kQuick},
    {"NonHttpBanner",
     [](Stage &s) { return At(s.Keep<RawServer>("220 mail.zelva.example ESMTP\r\n").Port()); },
     false, "not HTTP", kQuick},
    {"Http09WithoutStatusLine",
     [](Stage &s) {
       return At(s.Keep<RawServer>(
                      Script{.reply = "<html><body>Portal</body></html>\r\n", .end = Script::Close})
                     .Port());
     },
     false, "not HTTP", kQuick},
    {"OneMegabyteOfHeaders",
     [](Stage &s) { return At(s.Keep<RawServer>(HeaderFlood(1 << 20)).Port()); }, false, "not HTTP",
     kQuick},
    {"StatusCodeNotANumber",
     [](Stage &s) {
       return At(s.Keep<RawServer>("HTTP/1.1 2OO OK\r\nContent-Length: 0\r\n\r\n").Port());
     },
     false, "not HTTP", kQuick},
    {"EndlessInterimAnswers",
     [](Stage &s) {
       return At(
           s.Keep<RawServer>(Script{.flood = 1u << 30, .filler = "HTTP/1.1 100 Continue\r\n\r\n"})
               .Port());
     },
     false, "not HTTP", kOpen + kSlack},
    // Redirects: at most ten, and only to http and https.
    {"RedirectLoop",
     [](Stage &s) {
       auto &server = s.Keep<HttpServer>();
       server.Route("/loop", {302, {{"Location", "/loop"}}});
       s.ExpectRequests(server, 11);
       return server.Url("/loop");
     },
     false, "too many redirects", kQuick},
    {"FiftyRedirects",
     [](Stage &s) {
       auto &server = s.Keep<HttpServer>();
       server.Route("/hop/0", {});
       for (int hop = 1; hop <= 50; ++hop) {
         server.Route("/hop/" + std::to_string(hop),
                      {302, {{"Location", "/hop/" + std::to_string(hop - 1)}}});
       }
       s.ExpectRequests(server, 11);
       return server.Url("/hop/50");
     },
     false, "too many redirects", kQuick},
    {"RedirectToEtcPasswd", [](Stage &s) { return s.RedirectTo("file:///etc/passwd").Url("/"); },
     false, "other than http or https", kQuick},
    {"RedirectToAFileNoneMayRead",
     [](Stage &s) {
       auto &canary = s.Keep<Canary>();
       s.Check([&canary] { EXPECT_FALSE(canary.Touched()) << canary.Path() << " was opened"; });
       return s.RedirectTo("file://" + canary.Path()).Url("/");
     },
     false, "other than http or https", kQuick},
    {"RedirectToFtp",
     [](Stage &s) { return s.RedirectTo(At(s.Untouchable(), "/pub/", "ftp")).Url("/"); }, false,
     "other than http or https", kQuick},
    {"RedirectToGopher",
     [](Stage &s) { return s.RedirectTo(At(s.Untouchable(), "/1/", "gopher")).Url("/"); }, false,
     "other than http or https", kQuick},
    {"RedirectToARefusedPort", [](Stage &s) { return s.RedirectTo(At(RefusedPort())).Url("/"); },
     false, "the connection was refused", kQuick},
    // Captive portals send their login page on https; here the peer speaks no TLS.
    {"RedirectToHttpsThatIsNot",
     [](Stage &s) {
       const int port = s.Keep<RawServer>("HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n").Port();
       return s.RedirectTo(At(port, "/login", "https")).Url("/");
     },
     false, "secure connection failed", kQuick},
    // Answers that count, however they go on.
    {"GigabyteBody",
     [](Stage &s) {
       auto &server = s.Keep<RawServer>(Script{
           .reply = "HTTP/1.1 200 OK\r\nContent-Length: 1073741824\r\n\r\n", .flood = 1u << 30});
       s.Check([&server] {
         std::cout << "GigabyteBody: the server got " << server.BytesSent() << " bytes out\n";
         EXPECT_LT(server.BytesSent(), 64u << 20) << "the body was read";
       });
       return At(server.Port());
     },
     true, "result: 200", kQuick},
    // A short body is read so that the connection can be kept; one without end, or late, is cut
    // off within its small bounds, and the verdict stands.
    {"EndlessChunkedBody",
     [](Stage &s) {
       auto &server = s.Keep<RawServer>(
           Script{.reply = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n",
                  .flood = 1u << 30,
                  .filler = "4\r\nxxxx\r\n"});
       s.Check([&server] { EXPECT_LT(server.BytesSent(), 64u << 20) << "the body was read"; });
       return At(server.Port());
     },
     true, "result: 200", kQuick},
    {"ShortBodyThatStalls",
     [](Stage &s) {
       return At(
           s.Keep<RawServer>("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nten bytes.").Port());
     },
     true, "result: 200", kQuick},
    {"ChallengeIsNotAnswered",
     [](Stage &s) {
       auto &server = s.Keep<HttpServer>();
       server.Route("/", {401,
                          {{"WWW-Authenticate", "Negotiate"},
                           {"WWW-Authenticate", "Basic realm=\"zelva\""}}});
       s.ExpectRequests(server, 1);
       return server.Url("/");
     },
     true, "result: 401", kQuick},
    // A redirect's user and password are nobody's we were given: followed without them.
    {"RedirectCarryingCredentials",
     [](Stage &s) {
       auto &target = s.Keep<HttpServer>();
       target.Route("/", {});
       s.Check([&target] {
         ASSERT_EQ(target.Requests().size(), 1u);
         EXPECT_EQ(target.Requests()[0].authorization, "");
       });
       return s.RedirectTo("http://alice:s3cret@127.0.0.1:" + std::to_string(target.Port()) + "/")
           .Url("/");
     },
     true, "result: 200", kQuick},
    {"RedirectCarryingCredentialsThroughAProxy",
     [](Stage &s) {
       auto &proxy = s.Keep<Proxy>([](const SeenRequest &request) {
         return request.target.find("/moved") != std::string::npos
                    ? Reply(302, {{"Location", "http://alice:s3cret@zelva.example/"}})
                    : Reply(200);
       });
       s.Keep<ScopedEnv>("http_proxy", proxy.Address());
       s.Check([&proxy] {
         ASSERT_EQ(proxy.Requests().size(), 2u);
         EXPECT_EQ(proxy.Requests()[1].target, "http://zelva.example/");
         EXPECT_EQ(proxy.Requests()[1].authorization, "");
       });
       return std::string("http://zelva.example/moved");
     },
     true, "result: 200", kQuick},
    // Proxies in the way.
    {"ProxyWantsCredentials",
     [](Stage &s) {
       auto &proxy = s.Keep<Proxy>([](const std::string &) {
         return Reply(407, {{"Proxy-Authenticate", "Basic realm=\"zelva\""}});
       });
       s.Keep<ScopedEnv>("http_proxy", proxy.Address());
       s.Check([&proxy] { EXPECT_EQ(proxy.Requests().size(), 1u); });
       return At(RefusedPort());
     },
     false, "asks for a login and none is configured", kQuick},
    // A login the proxy never accepts: each scheme answered once (Digest's stale nonce once
    // more), then the link is blocked; not thousands of requests.
    {"ProxyEndlesslyStale",
     [](Stage &s) {
       auto &proxy = s.Keep<Proxy>([](const SeenRequest &) {
         static int nonce = 0;
         return Reply(407,
                      {{"Proxy-Authenticate", "Digest realm=\"zelva\", qop=\"auth\", nonce=\"" +
                                                  std::to_string(++nonce) + "\", stale=true"}});
       });
       s.Keep<ScopedEnv>("http_proxy",
                         "http://alice:s3cret@127.0.0.1:" + std::to_string(proxy.Port()));
       s.Check([&proxy] { EXPECT_EQ(proxy.Requests().size(), 3u) << "requests for one link"; });
       return At(RefusedPort());
     },
     false, "the proxy refused the login", kQuick},
    // A nonce that goes stale once takes a login its third round, which is still allowed: the
    // third request gets through, and no fourth is made.
    {"ProxyStaleOnce",
     [](Stage &s) {
       auto &proxy = s.Keep<Proxy>([](const SeenRequest &request) {
         if (request.proxyAuthorization.find("nonce=\"fresh\"") != std::string::npos) {
           return Reply(200);
         }
         const bool first = request.proxyAuthorization.empty();
         return Reply(407, {{"Proxy-Authenticate",
                             std::string("Digest realm=\"zelva\", qop=\"auth\", nonce=") +
                                 (first ? "\"old\"" : "\"fresh\", stale=true")}});
       });
       s.Keep<ScopedEnv>("http_proxy",
                         "http://alice:s3cret@127.0.0.1:" + std::to_string(proxy.Port()));
       s.Check([&proxy] { EXPECT_EQ(proxy.Requests().size(), 3u) << "requests for one link"; });
       return At(RefusedPort());
     },
     true, "result: 200", kQuick},
    // Credentials that would break out of their header line are not sent at all; the proxy
    // still gets the request, and its refusal blocks the link.
    {"CredentialsHoldingCrLf",
     [](Stage &s) {
       auto &proxy = s.Keep<Proxy>([](const SeenRequest &) {
         return Reply(407, {{"Proxy-Authenticate", "Digest realm=\"zelva\", nonce=\"n\""}});
       });
       s.Keep<ScopedEnv>("http_proxy", "http://us%0D%0AX-Injected%3A%20yes:pw@127.0.0.1:" +
                                           std::to_string(proxy.Port()));
       s.Check([&proxy] {
         ASSERT_EQ(proxy.Requests().size(), 1u);
         EXPECT_EQ(proxy.Requests()[0].proxyAuthorization, "");
       });
       return At(RefusedPort());
     },
     false, "asks for a login and none is configured", kQuick},
    // The password exactly as the user wrote it, whatever it holds: decoded once, never twice.
    {"PasswordArrivesAsWritten",
     [](Stage &s) {
       auto &proxy = s.Keep<Proxy>([](const SeenRequest &request) {
         return request.proxyAuthorization.empty()
                    ? Reply(407, {{"Proxy-Authenticate", "Basic realm=\"zelva\""}})
                    : Reply(200);
       });
       s.Keep<ScopedEnv>("http_proxy", "http://al%20ice:ab%2541cd%40%3A%20%C3%A9%25@127.0.0.1:" +
                                           std::to_string(proxy.Port()));
       s.Check([&proxy] {
         ASSERT_EQ(proxy.Requests().size(), 2u);
         EXPECT_EQ(proxy.Requests()[1].proxyAuthorization,
                   "Basic " + Base64("al ice:ab%41cd@: \xC3\xA9%"));
       });
       return At(RefusedPort());
     },
     true, "result: 200", kQuick},
    // A refusal with an endless body is not read past a small bound: Basic then goes with the
    // request itself, over a new connection.
    {"RefusalWithAGigabyteBody",
     [](Stage &s) {
       auto &proxy = s.Keep<RawServer>(
           Script{.reply = "HTTP/1.1 407 Who\r\nProxy-Authenticate: Basic realm=\"zelva\"\r\n"
                           "Content-Length: 1073741824\r\n\r\n",
                  .flood = 1u << 30});
       s.Keep<ScopedEnv>("http_proxy",
                         "http://alice:s3cret@127.0.0.1:" + std::to_string(proxy.Port()));
       s.Check([&proxy] {
         EXPECT_EQ(proxy.Connections(), 2);
         EXPECT_LT(proxy.BytesSent(), 64u << 20) << "the refusal's body was read";
       });
       return At(RefusedPort());
     },
     false, "the proxy refused the login", kQuick},
    {"RefusalWithAnEndlessChunkedBody",
     [](Stage &s) {
       auto &proxy = s.Keep<RawServer>(
           Script{.reply = "HTTP/1.1 407 Who\r\nProxy-Authenticate: Basic realm=\"zelva\"\r\n"
                           "Transfer-Encoding: chunked\r\n\r\n",
                  .flood = 1u << 30,
                  .filler = "4\r\nxxxx\r\n"});
       s.Keep<ScopedEnv>("http_proxy",
                         "http://alice:s3cret@127.0.0.1:" + std::to_string(proxy.Port()));
       s.Check([&proxy] {
         EXPECT_EQ(proxy.Connections(), 2);
         EXPECT_LT(proxy.BytesSent(), 64u << 20) << "the refusal's body was read";
       });
       return At(RefusedPort());
     },
     false, "the proxy refused the login", kQuick},
    {"ProxyWhereNothingListens",
     [](Stage &s) {
       auto &server = s.Keep<HttpServer>();
       server.Route("/", {});
       s.Keep<ScopedEnv>("http_proxy", At(RefusedPort(), ""));
       s.ExpectRequests(server, 0);
       return server.Url("/");
     },
     false, "no answer from the proxy", kQuick},
    // A firewall that drops the connection attempt: only the connect time-out ends the wait.
    // First a listener whose full queue drops it, which needs no namespace and runs anywhere.
    {"ConnectionAttemptUnanswered", [](Stage &s) { return At(s.Keep<FullBacklog>().Port()); },
     false, "no connection within the bound", kConnect + kSlack, kConnect - kEarly},
    {"DroppedConnectionAttempt",
     [](Stage &s) {
       const auto &network = s.Keep<DroppingNetwork>();
       if (!network.WhyNot().empty()) {
         s.Skip(network.WhyNot());
       }
       return At(8902);
     },
     false, "no connection within the bound", kConnect + kSlack, kConnect - kEarly},
};

// What the process sets up once, before any row's traces are taken: the window, and the layer's
// first session (libcurl's global state, the desktop settings' reader).
void SetUpOnce() {
  ShowMainForm(Form1);
  InternetCloseHandle(InternetOpenA("Zelvatorim", INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY,
                                    nullptr, nullptr, 0));
}

class Hostile : public testing::TestWithParam<Row> {
protected:
  static void SetUpTestSuite() { SetUpOnce(); }
};

TEST_P(Hostile, VerdictInTimeAndNothingLeftBehind) {
  const Row &row = GetParam();
  wininet::StartAfresh();
  const Traces before;
  {
    Stage stage;
    const std::string url = row.set(stage);
    if (!stage.Skipped().empty()) {
      SKIP_OR_FAIL_UNDER_CI(std::string(row.name) + ": " + stage.Skipped());
    }
    const auto start = Clock::now();
    const ScopedEnv traced("WININET_TRACE", "1");
    CapturedStderr said;
    const bool reachable = Form1->TestarLink(url);
    const auto took = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    const std::string trace = said.Text();
    std::cout << row.name << ": " << (reachable ? "reachable" : "blocked") << " after "
              << took.count() << " ms\n"
              << trace;
    EXPECT_EQ(reachable, row.reachable);
    EXPECT_NE(trace.find(row.reason), std::string::npos) << "the reason told";
    EXPECT_LE(took, row.within);
    EXPECT_GE(took, row.notBefore);
    stage.RunChecks();
    EXPECT_LE(wininet::KeptConnectionCount(), wininet::KeptConnectionLimit());
  }
  // Kept connections are the pool's, closed once idle; closed now, nothing else may be left.
  wininet::StartAfresh();
  const Traces after;
  EXPECT_EQ(wininet::OpenHandleCount(), 0);
  EXPECT_EQ(SettledThreads(before.threads), before.threads) << "threads left running";
  EXPECT_EQ(after.descriptors, before.descriptors) << "descriptors left open";
  EXPECT_EQ(after.files, before.files) << "files written";
  EXPECT_LT(after.residentKiB - before.residentKiB, 64 * 1024) << "KiB of memory kept";
}

INSTANTIATE_TEST_SUITE_P(Matrix, Hostile, testing::ValuesIn(kRows),
                         [](const auto &info) { return std::string(info.param.name); });

// Servers and proxies that keep their connections but send more, or less, than the answer they
// owe. Each link's verdict must be the one a new connection of its own gets: a kept connection
// is used again only if nothing unread waits in it, and an answer is never taken for another.

// An answer's head: its status, and its framing.
std::string Head(int status, std::string_view framing = "Content-Length: 0") {
  return "HTTP/1.1 " + std::to_string(status) + " Planned\r\n" + std::string(framing) + "\r\n\r\n";
}

// The answer a link should not get: reachable where its own is not, and the other way round.
int Other(int status) {
  return status == 200 ? 404 : 200;
}

struct Misanswer {
  const char *name;
  std::function<Turn(int status)> turn;
  // The extra bytes come after the answer: they are in before the next request, as between two
  // links of a run, and no client could tell them from that request's answer sooner.
  bool comesLater = false;
};

[[maybe_unused]] void PrintTo(const Misanswer &row, std::ostream *out) {
  *out << row.name;
}

const Misanswer kMisanswers[] = {
    {"ExtraAnswerInTheSameWrite",
     [](int status) { return Turn{.answer = Head(status) + Head(Other(status))}; }},
    {"ExtraAnswerLater",
     [](int status) { return Turn{.answer = Head(status), .more = Head(Other(status))}; }, true},
    {"ExcessBodyInTheSameWrite",
     [](int status) {
       return Turn{.answer = Head(status, "Content-Length: 5") + "abcde" + Head(Other(status))};
     }},
    {"ExcessBodyWhileTheBodyIsAwaited",
     [](int status) {
       return Turn{.answer = Head(status, "Content-Length: 5") + "ab",
                   .more = "cde" + Head(Other(status))};
     },
     true},
    {"BodyShortOfItsLength",
     [](int status) { return Turn{.answer = Head(status, "Content-Length: 10") + "abc"}; }},
    {"InterimAnswersFirst",
     [](int status) {
       return Turn{.answer = "HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 102 Processing\r\n\r\n" +
                             Head(status)};
     }},
    {"ChunkedWithTrailersThenExtra",
     [](int status) {
       return Turn{.answer = Head(status, "Transfer-Encoding: chunked") +
                             "3\r\nabc\r\n0\r\nX-Checked: yes\r\n\r\n",
                   .more = Head(Other(status))};
     },
     true},
    {"ClosesUnsaid", [](int status) { return Turn{.answer = Head(status), .end = Script::Close}; }},
    {"ResetsAfterTheAnswer",
     [](int status) { return Turn{.answer = Head(status), .end = Script::Reset}; }},
    {"Http10WithoutKeepAliveThenExtra",
     [](int status) {
       return Turn{.answer = "HTTP/1.0 " + std::to_string(status) + " Planned\r\n\r\n",
                   .more = Head(Other(status))};
     },
     true},
    {"SaysCloseButKeepsOpenThenExtra",
     [](int status) {
       return Turn{.answer = Head(status, "Content-Length: 0\r\nConnection: close"),
                   .more = Head(Other(status))};
     },
     true},
};

// The links' own answers, by their last path segment: blocked and open in turn, so that an answer
// taken for the next link's changes its verdict.
constexpr int kPlan[] = {404, 200, 404, 404, 200, 200, 404};

int PlannedStatus(const std::string &target) {
  return kPlan[std::stoi(target.substr(target.rfind('/') + 1))];
}

class Misanswering : public testing::TestWithParam<std::tuple<Misanswer, bool>> {
protected:
  static void SetUpTestSuite() { SetUpOnce(); }

  // Each link's verdict, probed one after the other, afresh before each where `afresh`; where
  // `settled` is given, each next link only once that server has sent all it meant to.
  static std::vector<bool> Verdicts(const std::string &base, bool afresh,
                                    const KeptRawServer *settled = nullptr) {
    std::vector<bool> verdicts;
    for (std::size_t link = 0; link < std::size(kPlan); ++link) {
      if (afresh) {
        wininet::StartAfresh();
      }
      verdicts.push_back(Form1->TestarLink(base + std::to_string(link)));
      const auto until = Clock::now() + 10s;
      while (settled != nullptr && settled->TurnsUnderway() > 0 && Clock::now() < until) {
        std::this_thread::sleep_for(5ms);
      }
    }
    return verdicts;
  }
};

TEST_P(Misanswering, EveryLinkGetsItsOwnAnswer) {
  const auto &[row, throughAProxy] = GetParam();
  wininet::StartAfresh();
  const KeptRawServer server(
      [&row](const std::string &target) { return row.turn(PlannedStatus(target)); });
  std::optional<ScopedEnv> proxy;
  std::string base = At(server.Port(), "/");
  if (throughAProxy) {
    proxy.emplace("http_proxy", At(server.Port(), ""));
    base = "http://zelva.example/";
  }
  std::vector<bool> truth;
  for (const int status : kPlan) {
    truth.push_back(status == 200);
  }
  EXPECT_EQ(Verdicts(base, true), truth) << "each on a connection of its own";
  wininet::StartAfresh();
  EXPECT_EQ(Verdicts(base, false, row.comesLater ? &server : nullptr), truth)
      << "on kept connections";
  EXPECT_LE(wininet::KeptConnectionCount(), wininet::KeptConnectionLimit());
  wininet::StartAfresh();
}

INSTANTIATE_TEST_SUITE_P(Matrix, Misanswering,
                         testing::Combine(testing::ValuesIn(kMisanswers), testing::Bool()),
                         [](const auto &info) {
                           return std::string(std::get<0>(info.param).name) +
                                  (std::get<1>(info.param) ? "ThroughAProxy" : "Direct");
                         });

} // namespace

// This program's connect: the system's, which for the port under a LateLook returns only once
// the peer's reset is in.
extern "C" int connect(int fd, const sockaddr *to, socklen_t size) {
  using System = int (*)(int, const sockaddr *, socklen_t);
  static const auto systems = reinterpret_cast<System>(::dlsym(RTLD_NEXT, "connect"));
  const int result = systems(fd, to, size);
  const int port = lateLookAt;
  if (port != 0 && to->sa_family == AF_INET &&
      ntohs(reinterpret_cast<const sockaddr_in *>(to)->sin_port) == port) {
    const int error = errno;
    pollfd cut{fd, 0, 0}; // POLLERR and POLLHUP come unasked
    ::poll(&cut, 1, 5000);
    errno = error;
  }
  return result;
}
