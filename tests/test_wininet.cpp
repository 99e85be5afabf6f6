// The Internet layer against servers and a proxy of its own on 127.0.0.1.
#include <wininet.h>
#include <wininet_bounds.h>
#include <wininet_handles.h>

#include "support/loopback.h"
#include "support/temp_folder.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace std::chrono_literals;
using loopback::HttpServer;
using loopback::Reply;
using Clock = std::chrono::steady_clock;

constexpr const char *kAgent = "Zelvatorim-Test/1.0";

struct Closer {
  void operator()(void *handle) const { InternetCloseHandle(handle); }
};
using Handle = std::unique_ptr<void, Closer>;

Handle OpenSession(const char *agent) {
  return Handle(
      InternetOpenA(agent, INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY, nullptr, nullptr, 0));
}

std::string Error(DWORD error) {
  return "error " + std::to_string(error);
}

// The status text of a request, or the query's error.
std::string Status(HINTERNET request) {
  char buffer[16];
  DWORD length = sizeof buffer;
  if (!HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE, buffer, &length, nullptr)) {
    return Error(GetLastError());
  }
  return std::string(buffer, length);
}

// "METHOD target agent" for each request, in order.
std::vector<std::string> Seen(const std::vector<loopback::SeenRequest> &requests) {
  std::vector<std::string> lines;
  for (const auto &request : requests) {
    lines.push_back(request.method + " " + request.target + " " + request.userAgent);
  }
  return lines;
}

class WininetTest : public ::testing::Test {
protected:
  void TearDown() override {
    session_.reset();
    EXPECT_EQ(wininet::OpenHandleCount(), 0);
    wininet::StartAfresh(); // the next case finds nothing kept, and the servers no client
  }

  Handle Open(const char *url, HINTERNET session) {
    return Handle(InternetOpenUrlA(session, url, nullptr, 0, INTERNET_FLAG_NO_UI, 0));
  }
  Handle Open(const std::string &url) { return Open(url.c_str(), session_.get()); }

  // What an open ends in: the final status text, or the error it failed with.
  std::string Outcome(const char *url) {
    const Handle request = Open(url, session_.get());
    return request ? Status(request.get()) : Error(GetLastError());
  }
  std::string Outcome(const std::string &url) { return Outcome(url.c_str()); }
  // A session reads the proxy settings when it opens.
  void Reopen() { session_ = OpenSession(kAgent); }

  Handle session_ = OpenSession(kAgent);
  HttpServer server_;
};

TEST_F(WininetTest, SendsOneGetWithTheSessionsAgent) {
  server_.Route("/page", {});
  EXPECT_EQ(Outcome(server_.Url("/page?id=7")), "200");
  EXPECT_EQ(Seen(server_.Requests()),
            std::vector<std::string>{"GET /page?id=7 Zelvatorim-Test/1.0"});
}

TEST_F(WininetTest, NullAgentSendsNoUserAgent) {
  const Handle anonymous = OpenSession(nullptr);
  ASSERT_TRUE(anonymous);
  server_.Route("/", {});
  EXPECT_TRUE(Open(server_.Url("/").c_str(), anonymous.get()));
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].userAgent, "");
}

TEST_F(WininetTest, ReportsTheAnswersStatus) {
  const std::vector<Reply> replies = {
      {200}, {401, {{"WWW-Authenticate", "Basic realm=\"zelva\""}}}, {403}, {404}, {500},
  };
  for (const Reply &reply : replies) {
    const std::string path = "/status/" + std::to_string(reply.status);
    SCOPED_TRACE(path);
    server_.Route(path, reply);
    EXPECT_EQ(Outcome(server_.Url(path)), std::to_string(reply.status));
  }
  // One request each: a challenge is not answered, an error not retried.
  EXPECT_EQ(server_.Requests().size(), replies.size());
}

TEST_F(WininetTest, FollowsRedirectsToTheFinalAnswer) {
  server_.Route("/ok", {});
  server_.Route("/missing", Reply(404));
  const struct {
    int status;
    std::string location;
    std::string outcome;
  } cases[] = {
      {301, "/ok", "200"},   {302, server_.Url("/ok"), "200"},
      {303, "../ok", "200"}, {307, "/ok", "200"},
      {308, "/ok", "200"},   {302, "/missing", "404"},
      {302, "", "302"}, // nowhere to go: the redirect is the answer
  };
  for (const auto &c : cases) {
    const std::string from = "/from/" + std::to_string(c.status);
    SCOPED_TRACE(from + " -> " + c.location);
    server_.Route(from,
                  {c.status, c.location.empty() ? loopback::Headers{}
                                                : loopback::Headers{{"Location", c.location}}});
    EXPECT_EQ(Outcome(server_.Url(from)), c.outcome);
  }
  // Every hop is a GET with the session's agent.
  for (const std::string &line : Seen(server_.Requests())) {
    EXPECT_TRUE(line.starts_with("GET ") && line.ends_with(kAgent)) << line;
  }
}

TEST_F(WininetTest, FollowsTenRedirectsButNotEleven) {
  server_.Route("/hop/0", {});
  for (int hop = 1; hop <= 11; ++hop) {
    server_.Route("/hop/" + std::to_string(hop),
                  {302, {{"Location", "/hop/" + std::to_string(hop - 1)}}});
  }
  EXPECT_EQ(Outcome(server_.Url("/hop/10")), "200");
  EXPECT_EQ(Outcome(server_.Url("/hop/11")), Error(ERROR_HTTP_REDIRECT_FAILED));
}

TEST_F(WininetTest, RefusesRedirectsToOtherSchemes) {
  const int port = loopback::RefusedPort();
  const std::string targets[] = {"ftp://127.0.0.1:" + std::to_string(port) + "/file",
                                 "file:///etc/passwd", "mailto:someone@zelva.example"};
  for (const std::string &target : targets) {
    SCOPED_TRACE(target);
    server_.Route("/away", {302, {{"Location", target}}});
    EXPECT_EQ(Outcome(server_.Url("/away")), Error(ERROR_INTERNET_UNRECOGNIZED_SCHEME));
  }
}

TEST_F(WininetTest, RefusesEmptyAndMalformedUrls) {
  const struct {
    const char *url;
    DWORD error;
  } cases[] = {
      {nullptr, ERROR_INTERNET_INVALID_URL},
      {"", ERROR_INTERNET_INVALID_URL},
      {"http://", ERROR_INTERNET_INVALID_URL},
      {"http://127.0.0.1:99999/", ERROR_INTERNET_INVALID_URL},
      {"http://[127.0.0.1/", ERROR_INTERNET_INVALID_URL},
      {"127.0.0.1/", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
      {"ftp://127.0.0.1/", ERROR_INTERNET_UNRECOGNIZED_SCHEME},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.url != nullptr ? c.url : "(null)");
    EXPECT_EQ(Outcome(c.url), Error(c.error));
  }
}

TEST_F(WininetTest, FailsWhereNothingAnswers) {
  const loopback::RawServer notHttp("SSH-2.0-zelva\r\n");
  // More than the layer's 256 KiB of headers, though less than libcurl's own bound.
  const loopback::RawServer floods(loopback::HeaderFlood(280 * 1024));
  const struct {
    std::string url;
    DWORD error;
  } cases[] = {
      {"http://127.0.0.1:" + std::to_string(loopback::RefusedPort()) + "/",
       ERROR_INTERNET_CANNOT_CONNECT},
      // A label longer than DNS allows fails in the resolver itself: no query leaves the machine.
      {"http://" + std::string(64, 'x') + ".invalid/", ERROR_INTERNET_NAME_NOT_RESOLVED},
      {"http://127.0.0.1:" + std::to_string(notHttp.Port()) + "/",
       ERROR_HTTP_INVALID_SERVER_RESPONSE},
      {"http://127.0.0.1:" + std::to_string(floods.Port()) + "/",
       ERROR_HTTP_INVALID_SERVER_RESPONSE},
  };
  for (const auto &c : cases) {
    SCOPED_TRACE(c.url);
    EXPECT_EQ(Outcome(c.url), Error(c.error));
  }
}

TEST_F(WininetTest, GivesUpOnASilentServerWithinTheBound) {
  const loopback::SilentServer silent;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(Outcome("http://127.0.0.1:" + std::to_string(silent.Port()) + "/"),
            Error(ERROR_INTERNET_TIMEOUT));
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(25));
}

// The body is never read: of a large one, no more is sent than the sockets' buffers hold.
TEST_F(WininetTest, ReturnsOnceTheHeadersAreInWithoutReadingTheBody) {
  constexpr std::uint64_t kBody = 256u << 20;
  const loopback::RawServer server(loopback::Script{
      .reply = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(kBody) + "\r\n\r\n",
      .flood = kBody,
      .end = loopback::Script::Close});
  EXPECT_EQ(Outcome("http://127.0.0.1:" + std::to_string(server.Port()) + "/"), "200");
  EXPECT_LT(server.BytesSent(), kBody / 4);
}

TEST_F(WininetTest, SkipsInterimAnswers) {
  const loopback::RawServer server("HTTP/1.1 100 Continue\r\n\r\n"
                                   "HTTP/1.1 103 Early Hints\r\nLink: </a.css>; rel=preload\r\n\r\n"
                                   "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  EXPECT_EQ(Outcome("http://127.0.0.1:" + std::to_string(server.Port()) + "/"), "404");
}

// Targets on loopback: were the proxy bypassed, nothing would leave the machine either.
TEST_F(WininetTest, GoesThroughTheEnvironmentsHttpProxy) {
  const std::string origin = "http://127.0.0.1:" + std::to_string(loopback::RefusedPort());
  const loopback::Proxy proxy(
      [&](const std::string &url) { return url == origin + "/" ? 404 : 401; });
  const loopback::ScopedEnv httpProxy("http_proxy", proxy.Address());
  Reopen();
  EXPECT_EQ(Outcome(origin), "404");
  EXPECT_EQ(Outcome(origin + "/services/Clientes?wsdl"), "401");
  EXPECT_EQ(Seen(proxy.Requests()),
            (std::vector<std::string>{"GET " + origin + "/ " + kAgent,
                                      "GET " + origin + "/services/Clientes?wsdl " + kAgent}));
}

TEST_F(WininetTest, GoesDirectToHostsTheEnvironmentExempts) {
  const loopback::Proxy proxy([](const std::string &) { return 502; });
  const loopback::ScopedEnv httpProxy("http_proxy", proxy.Address());
  const loopback::ScopedEnv noProxy("no_proxy", "127.0.0.1");
  Reopen();
  server_.Route("/direct", Reply(403));
  EXPECT_EQ(Outcome(server_.Url("/direct")), "403");
  EXPECT_EQ(server_.Requests().size(), 1u);
  EXPECT_TRUE(proxy.Requests().empty());
}

// A desktop's settings (KDE's file here) decide each hop by its own host: the first goes through
// the proxy, the redirect to an exempt host goes direct. 127.0.0.2 is loopback too, so a hop
// that went the wrong way would fail rather than leave the machine.
TEST_F(WininetTest, DesktopProxyCarriesAHopAndItsExceptionGoesDirect) {
  const std::string proxied = "http://127.0.0.2:" + std::to_string(loopback::RefusedPort());
  server_.Route("/direct", {});
  const loopback::Proxy proxy([&](const std::string &url) {
    return url == proxied + "/hop" ? Reply(302, {{"Location", server_.Url("/direct")}}) : 404;
  });
  const TempFolder config("kde");
  std::ofstream(config.Path() / "kioslaverc")
      << "[Proxy Settings]\nProxyType=1\nhttpProxy=http://127.0.0.1 " << proxy.Port()
      << "\nNoProxyFor=localhost,127.0.0.1\n";
  const loopback::ScopedEnv desktop("XDG_CURRENT_DESKTOP", "KDE");
  const loopback::ScopedEnv folder("XDG_CONFIG_HOME", config.Path().string());
  // no_proxy alone names no proxy, so the desktop's settings hold, with their exceptions only.
  const loopback::ScopedEnv noProxy("no_proxy", "127.0.0.2");
  Reopen();
  EXPECT_EQ(Outcome(proxied + "/hop"), "200");
  EXPECT_EQ(Seen(proxy.Requests()), std::vector<std::string>{"GET " + proxied + "/hop " + kAgent});
  EXPECT_EQ(Seen(server_.Requests()),
            std::vector<std::string>{std::string("GET /direct ") + kAgent});
}

// The proxy asks, and gets the configured user and password (percent-decoded from the URL);
// neither it nor the exempt origin ever sees an answer to an origin's challenge.
TEST_F(WininetTest, CredentialsGoToTheProxyAlone) {
  const std::string basic = "Basic " + std::string("emVsdmE6cEBzczp3JXJk"); // zelva:p@ss:w%rd
  const std::string proxied = "http://127.0.0.2:" + std::to_string(loopback::RefusedPort());
  const Reply challenge(401, {{"WWW-Authenticate", "Basic realm=\"origin\""}});
  const loopback::Proxy proxy([&](const loopback::SeenRequest &request) {
    if (request.proxyAuthorization != basic) {
      return Reply(407, {{"Proxy-Authenticate", "Basic realm=\"proxy\""}});
    }
    return request.target == proxied + "/secret" ? challenge : Reply(200);
  });
  server_.Route("/secret", challenge);
  const loopback::ScopedEnv httpProxy("http_proxy", "http://zelva:p%40ss%3Aw%25rd@127.0.0.1:" +
                                                        std::to_string(proxy.Port()));
  const loopback::ScopedEnv noProxy("no_proxy", "127.0.0.1");
  Reopen();
  EXPECT_EQ(Outcome(proxied + "/open"), "200");
  EXPECT_EQ(Outcome(proxied + "/secret"), "401");
  EXPECT_EQ(Outcome(server_.Url("/secret")), "401");

  std::vector<std::string> proxyLogins;
  for (const auto &request : proxy.Requests()) {
    EXPECT_EQ(request.authorization, "") << request.target;
    proxyLogins.push_back(request.target + " " + request.proxyAuthorization);
  }
  // Asked once and answered; then offered with each request to the proxy that took it. The
  // origin's 401 is not answered.
  EXPECT_EQ(proxyLogins, (std::vector<std::string>{proxied + "/open ", proxied + "/open " + basic,
                                                   proxied + "/secret " + basic}));
  ASSERT_EQ(server_.Requests().size(), 1u);
  EXPECT_EQ(server_.Requests()[0].authorization, "");
  EXPECT_EQ(server_.Requests()[0].proxyAuthorization, "");
}

TEST_F(WininetTest, QueryFollowsTheBufferContract) {
  server_.Route("/gone", Reply(404));
  const Handle request = Open(server_.Url("/gone"));
  ASSERT_TRUE(request);

  char buffer[8] = "zzzzzzz";
  DWORD length = 4; // exactly the text and its NUL
  DWORD index = 0;
  EXPECT_TRUE(HttpQueryInfoA(request.get(), HTTP_QUERY_STATUS_CODE, buffer, &length, &index));
  EXPECT_STREQ(buffer, "404");
  EXPECT_EQ(length, 3u);

  std::string(7, 'z').copy(buffer, 7);
  length = 3; // one byte short
  EXPECT_FALSE(HttpQueryInfoA(request.get(), HTTP_QUERY_STATUS_CODE, buffer, &length, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(length, 4u);
  EXPECT_STREQ(buffer, "zzzzzzz");

  length = 100;
  EXPECT_FALSE(HttpQueryInfoA(request.get(), HTTP_QUERY_STATUS_CODE, nullptr, &length, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(length, 4u);

  EXPECT_FALSE(HttpQueryInfoA(request.get(), HTTP_QUERY_STATUS_CODE, buffer, nullptr, nullptr));
}

TEST_F(WininetTest, QueryRefusesOtherLevelsAndHandles) {
  server_.Route("/", {});
  Handle request = Open(server_.Url("/"));
  ASSERT_TRUE(request);
  char buffer[16];
  const auto query = [&](HINTERNET handle, DWORD level) {
    DWORD length = sizeof buffer;
    return HttpQueryInfoA(handle, level, buffer, &length, nullptr) ? std::string("ok")
                                                                   : Error(GetLastError());
  };
  constexpr DWORD kAsNumber = 0x20000000;
  constexpr DWORD kContentType = 1;
  EXPECT_EQ(query(request.get(), HTTP_QUERY_STATUS_CODE | kAsNumber),
            Error(ERROR_HTTP_INVALID_QUERY_REQUEST));
  EXPECT_EQ(query(request.get(), kContentType), Error(ERROR_HTTP_INVALID_QUERY_REQUEST));
  EXPECT_EQ(query(session_.get(), HTTP_QUERY_STATUS_CODE),
            Error(ERROR_INTERNET_INCORRECT_HANDLE_TYPE));
  EXPECT_EQ(query(nullptr, HTTP_QUERY_STATUS_CODE), Error(ERROR_INVALID_HANDLE));
  HINTERNET const closed = request.get();
  request.reset();
  EXPECT_EQ(query(closed, HTTP_QUERY_STATUS_CODE), Error(ERROR_INVALID_HANDLE));
}

TEST_F(WininetTest, OpenRefusesWhatItCannotHonour) {
  server_.Route("/", {});
  const std::string url = server_.Url("/");
  EXPECT_FALSE(Open(url.c_str(), nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  const Handle request = Open(url);
  ASSERT_TRUE(request);
  EXPECT_FALSE(Open(url.c_str(), request.get()));
  EXPECT_EQ(GetLastError(), ERROR_INTERNET_INCORRECT_HANDLE_TYPE);

  EXPECT_FALSE(InternetOpenUrlA(session_.get(), url.c_str(), "X-Zelva: 1\r\n", DWORD(-1), 0, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);

  constexpr DWORD kDirect = 1;
  EXPECT_FALSE(InternetOpenA(kAgent, kDirect, nullptr, nullptr, 0));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(server_.Requests().size(), 1u);
}

TEST_F(WininetTest, CloseRefusesNullUnknownAndClosedHandles) {
  int unknown = 0;
  EXPECT_FALSE(InternetCloseHandle(nullptr));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  EXPECT_FALSE(InternetCloseHandle(&unknown));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  HINTERNET const session = session_.release();
  EXPECT_TRUE(InternetCloseHandle(session));
  EXPECT_FALSE(InternetCloseHandle(session));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
}

TEST_F(WininetTest, RequestOutlivesItsSession) {
  server_.Route("/", Reply(500));
  const Handle request = Open(server_.Url("/"));
  ASSERT_TRUE(request);
  session_.reset();
  EXPECT_EQ(Status(request.get()), "500");
}

} // namespace

namespace {

std::string ViaLoopback(int port, const std::string &credentials = "") {
  return "http://" + credentials + "127.0.0.1:" + std::to_string(port);
}

// Kept connections serve later opens of the same way, and no other: a proxy's connection is
// never handed to another proxy, to other credentials or to a direct request.
TEST_F(WininetTest, KeepsEachWaysConnectionForItsNextOpensAndNoOtherWays) {
  const std::string proxied = "http://127.0.0.2:" + std::to_string(loopback::RefusedPort());
  server_.Route("/", {});
  const loopback::Proxy first([](const std::string &) { return 200; });
  const loopback::Proxy second([](const std::string &) { return 200; });
  const loopback::ScopedEnv noProxy("no_proxy", "127.0.0.1");
  const struct {
    std::string proxy; // http_proxy for the open
    const char *why;
  } opens[] = {
      {ViaLoopback(first.Port()), "the first proxy"},
      {ViaLoopback(first.Port()), "the first proxy again: its connection kept"},
      {ViaLoopback(second.Port()), "another proxy: a connection of its own"},
      {ViaLoopback(first.Port(), "alice:pw@"), "the first with credentials: another way"},
      {ViaLoopback(first.Port()), "the first without: its own kept connection"},
  };
  for (const auto &open : opens) {
    const loopback::ScopedEnv httpProxy("http_proxy", open.proxy);
    Reopen();
    EXPECT_EQ(Outcome(proxied + "/"), "200") << open.why;
    EXPECT_EQ(Outcome(server_.Url("/")), "200") << "direct, after " << open.why;
  }
  EXPECT_EQ(first.Requests().size(), 4u);
  EXPECT_EQ(first.Connections(), 2);
  EXPECT_EQ(second.Connections(), 1);
  EXPECT_EQ(server_.Requests().size(), 5u) << "a direct open went to a proxy";
  EXPECT_EQ(server_.Connections(), 1);
  EXPECT_LE(wininet::KeptConnectionCount(), 4) << "one a way at most";
}

// However the server ended a kept connection, the next open gets its answer within the same
// open, on a new one.
TEST_F(WininetTest, AKeptConnectionTheServerEndedIsReplaced) {
  server_.Route("/", {});
  EXPECT_EQ(Outcome(server_.Url("/")), "200");
  server_.DropConnections(); // as a server ending an idle connection does
  EXPECT_EQ(Outcome(server_.Url("/")), "200");
  EXPECT_EQ(server_.Connections(), 2);

  // One that closes after each answer, without saying so.
  const loopback::RawServer closing(loopback::Script{
      .reply = "HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok", .end = loopback::Script::Close});
  for (int open = 0; open < 3; ++open) {
    EXPECT_EQ(Outcome("http://127.0.0.1:" + std::to_string(closing.Port()) + "/"), "200");
  }
  EXPECT_EQ(closing.Connections(), 3);
}

// No open waits for a body: the verdict is in at the headers, and a short body is read
// afterwards so that its connection can be kept. A connection whose body has come serves the next
// open; one still waiting for its body does not, and the next open takes a new one.
TEST_F(WininetTest, KeepsConnectionsWhoseBodiesHaveCome) {
  using std::chrono::milliseconds;
  const struct {
    const char *name;
    milliseconds bodyAfter;
    milliseconds between; // the opens
    int connections;      // for four opens
  } rows[] = {
      {"Come", milliseconds(0), milliseconds(50), 1},
      {"Late", milliseconds(200), milliseconds(0), 4},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    HttpServer server;
    Reply reply(200, {}, "short body");
    reply.bodyAfter = row.bodyAfter;
    server.Route("/", reply);
    for (int open = 0; open < 4; ++open) {
      EXPECT_EQ(Outcome(server.Url("/")), "200");
      std::this_thread::sleep_for(row.between);
    }
    EXPECT_EQ(server.Connections(), row.connections);
    wininet::StartAfresh();
  }
}

TEST_F(WininetTest, KeepsNoMoreConnectionsThanItsLimit) {
  std::vector<std::unique_ptr<HttpServer>> servers;
  for (int server = 0; server < wininet::KeptConnectionLimit() + 2; ++server) {
    servers.push_back(std::make_unique<HttpServer>());
    servers.back()->Route("/", {});
    EXPECT_EQ(Outcome(servers.back()->Url("/")), "200");
    EXPECT_LE(wininet::KeptConnectionCount(), wininet::KeptConnectionLimit());
  }
  wininet::StartAfresh();
  EXPECT_EQ(wininet::KeptConnectionCount(), 0);
}

// A proxy's login answered once: Basic goes with the next requests at once, but only to a proxy
// that asked for nothing a password answers better, only with the credentials it took, and one
// that stops taking it is asked afresh.
TEST_F(WininetTest, BasicGoesAtOnceOnlyToAProxyThatTookItAndStillTakesIt) {
  const std::string basic = "Basic YWxpY2U6cHc="; // alice:pw
  const struct {
    const char *name;
    std::vector<Reply> challenges;              // the proxy's 407, for each open in turn
    std::vector<std::string> logins;            // every Proxy-Authorization it got, in order
    std::vector<std::string> users{"alice:pw"}; // in http_proxy, for each open in turn
  } rows[] = {
      {"BasicAlone",
       {Reply(407, {{"Proxy-Authenticate", "Basic realm=\"z\""}})},
       {"", basic, basic, basic}},
      {"BasicBesideDigest",
       {Reply(407, {{"Proxy-Authenticate", "Basic realm=\"z\""},
                    {"Proxy-Authenticate", "Digest realm=\"z\", nonce=\"n\""}})},
       {"", "Digest", "", "Digest", "", "Digest"}},
      {"BasicThenDigestOnly",
       {Reply(407, {{"Proxy-Authenticate", "Basic realm=\"z\""}}),
        Reply(407, {{"Proxy-Authenticate", "Digest realm=\"z\", nonce=\"n\""}})},
       {"", basic, basic, "", "Digest", "", "Digest"}},
      // Another user of the same proxy: what it took from the first is not theirs to send.
      {"AnotherUserAfterOne",
       {Reply(407, {{"Proxy-Authenticate", "Basic realm=\"z\""}})},
       {"", basic, basic, "", "Basic Ym9iOnB3Mg=="}, // bob:pw2
       {"alice:pw", "alice:pw", "bob:pw2"}},
  };
  for (const auto &row : rows) {
    SCOPED_TRACE(row.name);
    int open = 0;
    // Takes any Basic or Digest login: what is checked is which one came, and when.
    const loopback::Proxy proxy([&](const loopback::SeenRequest &request) {
      const Reply &challenge =
          row.challenges[std::min<std::size_t>(open, row.challenges.size() - 1)];
      const std::string scheme = request.proxyAuthorization.substr(0, 6);
      const bool wanted =
          std::any_of(challenge.headers.begin(), challenge.headers.end(), [&](const auto &header) {
            return !scheme.empty() && header.second.starts_with(scheme);
          });
      return wanted ? Reply(200) : challenge;
    });
    for (open = 0; open < 3; ++open) {
      const std::string &user = row.users[std::min<std::size_t>(open, row.users.size() - 1)];
      const loopback::ScopedEnv httpProxy("http_proxy", ViaLoopback(proxy.Port(), user + "@"));
      Reopen();
      EXPECT_EQ(Outcome("http://zelva.example/"), "200") << "open " << open;
    }
    std::vector<std::string> logins;
    for (const auto &request : proxy.Requests()) {
      logins.push_back(
          request.proxyAuthorization.starts_with("Digest") ? "Digest" : request.proxyAuthorization);
    }
    EXPECT_EQ(logins, row.logins);
    wininet::StartAfresh();
  }
}

// One bound holds for a whole open, its redirects included: a chain whose hops each come well
// within it, though not all of them together, ends at the bound.
TEST_F(WininetTest, AnOpensBoundCoversItsWholeRedirectChain) {
  const wininet::ShortBounds bounds({.connect = 1s, .open = 2s});
  // Each hop's answer comes a byte every 10 ms: about 0.6 s a hop, 6.6 s for ten redirects.
  const loopback::RawServer slowHops(loopback::Script{
      .drip = "HTTP/1.1 302 Found\r\nLocation: /again\r\nContent-Length: 0\r\n\r\n",
      .dripEvery = 10ms,
      .end = loopback::Script::Close});
  const auto start = Clock::now();
  EXPECT_EQ(Outcome("http://127.0.0.1:" + std::to_string(slowHops.Port()) + "/"),
            Error(ERROR_INTERNET_TIMEOUT));
  const auto took = Clock::now() - start;
  EXPECT_GE(took, 2s - 100ms);
  EXPECT_LT(took, 2s + 1s) << "the bound was not the whole open's";
  EXPECT_GE(slowHops.Connections(), 3) << "the chain was followed";
}

// A short body that never comes whole is given up within its 500 ms, its connection with it: the
// opens after it wait no longer than that for a connection, never their whole bound, even once
// the pool holds all it may.
TEST_F(WininetTest, ABodyThatNeverComesWholeIsGivenUpWithinItsBound) {
  const wininet::ShortBounds bounds({.connect = 2s, .open = 2s});
  const loopback::RawServer shortOfItsLength("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc");
  const std::string url = "http://127.0.0.1:" + std::to_string(shortOfItsLength.Port()) + "/";
  for (int open = 0; open < wininet::KeptConnectionLimit() + 2; ++open) {
    const auto start = Clock::now();
    EXPECT_EQ(Outcome(url), "200") << "open " << open;
    EXPECT_LT(Clock::now() - start, 500ms + 500ms) << "open " << open;
    EXPECT_LE(wininet::KeptConnectionCount(), wininet::KeptConnectionLimit());
  }
}

} // namespace
