// Servers, a silent listener and a scripted proxy on 127.0.0.1, so network tests never leave the
// machine. Each starts listening in its constructor and stops and joins in its destructor.
#pragma once

#include "support/fd.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace loopback {

// One request as a server saw it. The target is the request line's: a path for a server, the
// absolute URL for a proxy.
struct SeenRequest {
  std::string method;
  std::string target;
  std::string userAgent;
  std::string authorization;      // to an origin
  std::string proxyAuthorization; // to a proxy
  int clientPort = 0;             // tells the connection it came on
};

using Headers = std::vector<std::pair<std::string, std::string>>;

struct Reply {
  // Implicit, so that a proxy's verdict can be a bare status: `return 502;`.
  // cppcheck-suppress noExplicitConstructor
  Reply(int status = 200, Headers headers = {}, std::string body = {})
      : status(status), headers(std::move(headers)), body(std::move(body)) {}

  int status;
  Headers headers;
  std::string body;
  std::chrono::milliseconds bodyAfter{0}; // how long after the headers the body follows
};

class HttpListener;

// Answers each registered path with its reply, any other path with 404.
class HttpServer {
public:
  HttpServer();
  ~HttpServer();
  HttpServer(HttpServer &&) noexcept;
  HttpServer &operator=(HttpServer &&) noexcept;

  void Route(const std::string &path, Reply reply);
  int Port() const;
  std::string Url(std::string_view path) const;
  std::vector<SeenRequest> Requests() const;
  int Connections() const; // that carried requests so far; each is kept alive between them
  void DropConnections();  // ends those open now, as a server closing its idle ones does

private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// A forward proxy that answers every absolute-form request itself, with the reply (or just the
// status) the test's verdict gives for its URL; it never connects anywhere.
class Proxy {
public:
  explicit Proxy(std::function<Reply(const std::string &url)> verdict);
  // A verdict that also looks at the request's headers.
  explicit Proxy(std::function<Reply(const SeenRequest &request)> verdict);
  ~Proxy();
  Proxy(Proxy &&) noexcept;
  Proxy &operator=(Proxy &&) noexcept;

  int Port() const;
  std::string Address() const; // "http://127.0.0.1:PORT", as http_proxy takes it
  std::vector<SeenRequest> Requests() const;
  int Connections() const; // that carried requests so far; each is kept alive between them

private:
  std::unique_ptr<HttpListener> listener_;
};

// What a misbehaving server does on each connection, in this order: sends `reply` at once, drips
// `drip` one byte per `dripEvery`, sends `flood` bytes of `filler` over and over as fast as the
// client takes them, and then ends as `end` says. It never reads the request.
struct Script {
  enum End { Hold, Close, Reset }; // keep open until destroyed; FIN; RST
  std::string reply{};
  std::string drip{};
  std::chrono::milliseconds dripEvery{1000};
  std::uint64_t flood = 0;
  std::string filler = "x";
  End end = Hold;
};

class RawListener;

// Accepts connections and plays the same script on each, every connection on its own thread.
class RawServer {
public:
  explicit RawServer(std::string reply) : RawServer(Script{.reply = std::move(reply)}) {}
  explicit RawServer(Script script);
  ~RawServer();
  RawServer(RawServer &&) noexcept;
  RawServer &operator=(RawServer &&) noexcept;

  int Port() const;
  int Connections() const;         // accepted so far
  std::uint64_t BytesSent() const; // on all connections, so far

private:
  std::unique_ptr<RawListener> listener_;
};

// What a server that keeps its connections sends for one request: `answer` at once, then, after
// `pause`, `more` (bytes beyond the answer, or the rest of its body); then it ends the connection
// as `end` says, or, holding it, reads the next request.
struct Turn {
  std::string answer;
  std::string more{};
  std::chrono::milliseconds pause{20};
  Script::End end = Script::Hold;
};

// Reads every request on every connection it accepts and plays the turn that `plan` gives for
// the request's target (a path, or a proxy's absolute URL).
class KeptRawServer {
public:
  explicit KeptRawServer(std::function<Turn(const std::string &target)> plan);
  ~KeptRawServer();
  KeptRawServer(KeptRawServer &&) noexcept;
  KeptRawServer &operator=(KeptRawServer &&) noexcept;

  int Port() const;
  int Connections() const; // accepted so far
  // Requests whose turn is still being played: 0 once every byte planned so far has gone out (or
  // the client went away first).
  int TurnsUnderway() const;

private:
  std::unique_ptr<RawListener> listener_;
};

// Accepts connections and never sends a byte.
class SilentServer : public RawServer {
public:
  SilentServer() : RawServer(Script{}) {}
};

// A 200 whose header block holds at least `bytes` bytes of filler lines.
std::string HeaderFlood(std::size_t bytes);

// A loopback port where nothing listens.
int RefusedPort();

// A loopback port whose listener never accepts and whose queue is already full, so that the kernel
// drops every further connection attempt unanswered, as a firewall that discards them does: only
// a connect time-out ends the wait. No namespace or privilege needed.
class FullBacklog {
public:
  FullBacklog();
  FullBacklog(const FullBacklog &) = delete;
  FullBacklog &operator=(const FullBacklog &) = delete;

  int Port() const { return port_; }

private:
  Fd listener_;
  Fd filler_; // the one connection the queue holds
  int port_ = 0;
};

// Answers 200 to every request on each of `ports` of 127.0.0.1, until destroyed. Made on a thread
// inside a network namespace, its listeners are that namespace's.
class AnsweringPorts {
public:
  explicit AnsweringPorts(const std::vector<int> &ports);
  ~AnsweringPorts();
  AnsweringPorts(const AnsweringPorts &) = delete;
  AnsweringPorts &operator=(const AnsweringPorts &) = delete;

private:
  void Serve();

  std::vector<Fd> listeners_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// Sets (or, with no value, unsets) an environment variable for a scope; restores the old value.
class ScopedEnv {
public:
  ScopedEnv(std::string name, const std::optional<std::string> &value);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv &) = delete;
  ScopedEnv &operator=(const ScopedEnv &) = delete;

private:
  std::string name_;
  std::optional<std::string> old_;
};

} // namespace loopback
