#include "support/loopback.h"

#include "support/fd.h"

#include <httplib.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <utility>

namespace loopback {
namespace {

using namespace std::chrono_literals;

std::string LoopbackUrl(int port, std::string_view path) {
  return "http://127.0.0.1:" + std::to_string(port) + std::string(path);
}

SeenRequest SeenOf(const httplib::Request &req) {
  return {req.method,
          req.target,
          req.get_header_value("User-Agent"),
          req.get_header_value("Authorization"),
          req.get_header_value("Proxy-Authorization"),
          req.remote_port};
}

void Respond(const Reply &reply, httplib::Response &res) {
  res.status = reply.status;
  for (const auto &[name, value] : reply.headers) {
    res.set_header(name, value);
  }
  if (reply.bodyAfter == std::chrono::milliseconds::zero()) {
    res.set_content(reply.body, "text/plain");
    return;
  }
  // Called once the headers are out.
  res.set_content_provider(
      reply.body.size(), "text/plain",
      [reply](std::size_t offset, std::size_t length, httplib::DataSink &sink) {
        std::this_thread::sleep_for(reply.bodyAfter);
        sink.write(reply.body.data() + offset, length);
        return true;
      });
}

[[noreturn]] void ThrowErrno(const char *what) {
  throw std::system_error(errno, std::generic_category(), what);
}

// A TCP socket bound to an ephemeral port on 127.0.0.1.
Fd BoundSocket() {
  Fd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (fd.Get() < 0 || ::bind(fd.Get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    ThrowErrno("bind");
  }
  return fd;
}

int PortOf(const Fd &socket) {
  sockaddr_in addr{};
  socklen_t len = sizeof addr;
  if (::getsockname(socket.Get(), reinterpret_cast<sockaddr *>(&addr), &len) != 0) {
    ThrowErrno("getsockname");
  }
  return ntohs(addr.sin_port);
}

void SetEnv(const std::string &name, const std::optional<std::string> &value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

} // namespace

// An httplib server on an ephemeral loopback port, on its own thread, recording each request.
// Ends the connections this process accepted on loopback `port`: httplib gives no hold of them,
// and leaves them open until their keep-alive time runs out, stop() or not.
void EndAccepted(int port) {
  for (const auto &entry : std::filesystem::directory_iterator("/proc/self/fd")) {
    const int fd = std::stoi(entry.path().filename().string());
    sockaddr_in local{};
    sockaddr_in peer{};
    socklen_t length = sizeof local;
    socklen_t peerLength = sizeof peer;
    if (::getsockname(fd, reinterpret_cast<sockaddr *>(&local), &length) == 0 &&
        local.sin_family == AF_INET && ntohs(local.sin_port) == port &&
        ::getpeername(fd, reinterpret_cast<sockaddr *>(&peer), &peerLength) == 0) {
      ::shutdown(fd, SHUT_RDWR);
    }
  }
}

#if defined(__SANITIZE_THREAD__)
// httplib, built without TSan, fills a static on the first request it reads, and a worker serving a
// request read at the same time finds it filled through a check TSan does not see: a race, to TSan,
// inside the library. A first request of the process's own, answered before any other is sent, has
// it filled before every later request, as TSan sees through the sockets. httplib refuses the
// method before its routes, so no handler sees it.
void FillHttplibsStatics(int port) {
  static std::once_flag filled;
  std::call_once(filled, [port] {
    const Fd client(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    const std::string_view request =
        "WARM / HTTP/1.1\r\nHost: 127.0.0.1\r\nConnection: close\r\n\r\n";
    if (::connect(client.Get(), reinterpret_cast<const sockaddr *>(&at), sizeof at) != 0 ||
        ::send(client.Get(), request.data(), request.size(), MSG_NOSIGNAL) < 0) {
      ThrowErrno("warming httplib");
    }
    // The first bytes of the refusal are enough: httplib answers only once it has the static.
    char answer[64];
    if (::recv(client.Get(), answer, sizeof answer, 0) <= 0) {
      ThrowErrno("warming httplib");
    }
  });
}
#endif

class HttpListener {
public:
  using Answer = std::function<void(const httplib::Request &, httplib::Response &)>;

  explicit HttpListener(Answer answer) : answer_(std::move(answer)) {
    server_.Get(".*", [this](const httplib::Request &req, httplib::Response &res) {
      {
        std::lock_guard lock(mutex_);
        seen_.push_back(SeenOf(req));
      }
      answer_(req, res);
    });
    // A client that keeps its connection may send every probe of a run on it; httplib's own
    // limit would close it after 5 requests, and the client would pay for a new one.
    server_.set_keep_alive_max_count(1000);
    // Each write goes out at once, as real servers send theirs: a body is not held back until
    // the client acknowledges the headers.
    server_.set_tcp_nodelay(true);
    port_ = server_.bind_to_any_port("127.0.0.1");
    if (port_ <= 0) {
      throw std::runtime_error("cannot listen on 127.0.0.1");
    }
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() does nothing until the accept loop runs, so return only once it does.
    while (!server_.is_running()) {
      std::this_thread::sleep_for(1ms);
    }
#if defined(__SANITIZE_THREAD__)
    FillHttplibsStatics(port_);
#endif
  }
  ~HttpListener() {
    server_.stop();
    EndAccepted(port_);
    thread_.join();
  }
  HttpListener(const HttpListener &) = delete;
  HttpListener &operator=(const HttpListener &) = delete;

  int Port() const {
    return port_;
  }
  std::vector<SeenRequest> Requests() const {
    std::lock_guard lock(mutex_);
    return seen_;
  }
  // Told apart by the client's port, which no two connections open at once share.
  int Connections() const {
    std::lock_guard lock(mutex_);
    std::set<int> ports;
    for (const auto &request : seen_) {
      ports.insert(request.clientPort);
    }
    return static_cast<int>(ports.size());
  }
  void DropConnections() {
    EndAccepted(port_);
  }

private:
  Answer answer_;
  httplib::Server server_;
  int port_ = 0;
  mutable std::mutex mutex_;
  std::vector<SeenRequest> seen_;
  std::thread thread_;
};

struct HttpServer::Impl {
  std::mutex mutex;
  std::map<std::string, Reply, std::less<>> routes;
  HttpListener listener{[this](const httplib::Request &req, httplib::Response &res) {
    std::lock_guard lock(mutex);
    const auto found = routes.find(req.path);
    Respond(found != routes.end() ? found->second : Reply(404), res);
  }};
};

HttpServer::HttpServer() : impl_(std::make_unique<Impl>()) {}
HttpServer::~HttpServer() = default;
HttpServer::HttpServer(HttpServer &&) noexcept = default;
HttpServer &HttpServer::operator=(HttpServer &&) noexcept = default;

void HttpServer::Route(const std::string &path, Reply reply) {
  std::lock_guard lock(impl_->mutex);
  impl_->routes.insert_or_assign(path, std::move(reply));
}
int HttpServer::Port() const {
  return impl_->listener.Port();
}
std::string HttpServer::Url(std::string_view path) const {
  return LoopbackUrl(Port(), path);
}
std::vector<SeenRequest> HttpServer::Requests() const {
  return impl_->listener.Requests();
}

int HttpServer::Connections() const {
  return impl_->listener.Connections();
}

void HttpServer::DropConnections() {
  impl_->listener.DropConnections();
}

Proxy::Proxy(std::function<Reply(const std::string &url)> verdict)
    : Proxy(std::function<Reply(const SeenRequest &)>(
          [verdict = std::move(verdict)](const SeenRequest &request) {
            return verdict(request.target);
          })) {}
Proxy::Proxy(std::function<Reply(const SeenRequest &request)> verdict)
    : listener_(std::make_unique<HttpListener>(
          [verdict = std::move(verdict)](const httplib::Request &req, httplib::Response &res) {
            Respond(verdict(SeenOf(req)), res);
          })) {}
Proxy::~Proxy() = default;
Proxy::Proxy(Proxy &&) noexcept = default;
Proxy &Proxy::operator=(Proxy &&) noexcept = default;

int Proxy::Port() const {
  return listener_->Port();
}
std::string Proxy::Address() const {
  return LoopbackUrl(Port(), "");
}
std::vector<SeenRequest> Proxy::Requests() const {
  return listener_->Requests();
}

int Proxy::Connections() const {
  return listener_->Connections();
}

class RawListener {
public:
  using Plan = std::function<Turn(const std::string &target)>;

  explicit RawListener(Script script, Plan plan = {})
      : script_(std::move(script)), plan_(std::move(plan)), socket_(BoundSocket()),
        wake_(::eventfd(0, EFD_CLOEXEC)) {
    if (wake_.Get() < 0 || ::listen(socket_.Get(), SOMAXCONN) != 0) {
      ThrowErrno("listen");
    }
    port_ = PortOf(socket_);
    thread_ = std::thread([this] { Serve(); });
  }
  ~RawListener() {
    // Never read, so the event stays set and wakes every wait from here on.
    const std::uint64_t one = 1;
    [[maybe_unused]] const auto written = ::write(wake_.Get(), &one, sizeof one);
    thread_.join();
  }
  RawListener(const RawListener &) = delete;
  RawListener &operator=(const RawListener &) = delete;

  int Port() const { return port_; }
  int Connections() const { return connections_; }
  int TurnsUnderway() const { return begun_ - played_; }
  std::uint64_t BytesSent() const { return sent_; }

private:
  void Serve() {
    std::vector<std::thread> players;
    pollfd fds[] = {{socket_.Get(), POLLIN, 0}, {wake_.Get(), POLLIN, 0}};
    while (Wait(fds, -1)) {
      // cppcheck-suppress nullPointer ; no buffer for the peer's address, which is not wanted
      Fd client(::accept4(socket_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
      if (client.Get() >= 0) {
        ++connections_;
        players.emplace_back([this, client = std::move(client)]() mutable {
          if (plan_) {
            PlayTurns(client);
          } else {
            Play(client);
          }
        });
      }
    }
    for (std::thread &player : players) {
      player.join();
    }
  }

  // Waits for fds[0] (fds[1] is the wake event); false once we are stopping.
  static bool Wait(pollfd (&fds)[2], int timeoutMs) {
    for (;;) {
      const int ready = ::poll(fds, 2, timeoutMs);
      if (ready < 0 && errno == EINTR) {
        continue;
      }
      return ready >= 0 && fds[1].revents == 0;
    }
  }

  // Sends all of `data`, as fast as the client takes it; false if it went away or we stop.
  bool Send(const Fd &client, std::string_view data) {
    pollfd fds[] = {{client.Get(), POLLOUT, 0}, {wake_.Get(), POLLIN, 0}};
    while (!data.empty()) {
      const ssize_t n = ::send(client.Get(), data.data(), data.size(), MSG_NOSIGNAL);
      if (n > 0) {
        sent_ += static_cast<std::uint64_t>(n);
        data.remove_prefix(static_cast<std::size_t>(n));
      } else if ((n < 0 && errno != EAGAIN && errno != EINTR) || !Wait(fds, -1)) {
        return false;
      }
    }
    return true;
  }

  // The next request's target, once its head is in; none once the client is gone or we stop.
  std::optional<std::string> NextTarget(const Fd &client, std::string &received) {
    pollfd fds[] = {{client.Get(), POLLIN, 0}, {wake_.Get(), POLLIN, 0}};
    std::size_t end = 0;
    while ((end = received.find("\r\n\r\n")) == std::string::npos) {
      char buffer[4096];
      const ssize_t n = ::recv(client.Get(), buffer, sizeof buffer, 0);
      if (n > 0) {
        received.append(buffer, static_cast<std::size_t>(n));
      } else if (n == 0 || (errno != EAGAIN && errno != EINTR) || !Wait(fds, -1)) {
        return std::nullopt;
      }
    }
    const std::string head = received.substr(0, end);
    received.erase(0, end + 4);
    const auto from = head.find(' ') + 1;
    return head.substr(from, head.find(' ', from) - from);
  }

  void PlayTurns(Fd &client) {
    std::string received;
    while (const auto target = NextTarget(client, received)) {
      ++begun_;
      const Turn turn = plan_(*target);
      pollfd pause[] = {{-1, 0, 0}, {wake_.Get(), POLLIN, 0}};
      const bool played =
          Send(client, turn.answer) &&
          (turn.more.empty() ||
           (Wait(pause, static_cast<int>(turn.pause.count())) && Send(client, turn.more)));
      // Counted whether or not the client stayed for all of it: a test waits on this, not on
      // a guess at how long the pause takes on a loaded machine.
      ++played_;
      if (!played) {
        return;
      }
      if (turn.end != Script::Hold) {
        End(client, turn.end);
        return;
      }
    }
  }

  static void End(const Fd &client, Script::End end) {
    if (end == Script::Reset) {
      const linger abort{1, 0}; // closing now sends RST
      ::setsockopt(client.Get(), SOL_SOCKET, SO_LINGER, &abort, sizeof abort);
    }
  }

  void Play(Fd &client) {
    const auto played = [&] {
      if (!Send(client, script_.reply)) {
        return false;
      }
      pollfd pause[] = {{-1, 0, 0}, {wake_.Get(), POLLIN, 0}};
      for (const char byte : script_.drip) {
        if (!Wait(pause, static_cast<int>(script_.dripEvery.count())) ||
            !Send(client, std::string_view(&byte, 1))) {
          return false;
        }
      }
      std::string filler;
      while (filler.size() < std::size_t{64} * 1024) {
        filler += script_.filler;
      }
      for (std::uint64_t left = script_.flood; left > 0;) {
        const auto size = static_cast<std::size_t>(std::min<std::uint64_t>(left, filler.size()));
        if (!Send(client, std::string_view(filler).substr(0, size))) {
          return false;
        }
        left -= size;
      }
      return true;
    }();
    if (played && script_.end == Script::Reset) {
      End(client, Script::Reset);
    } else if (played && script_.end == Script::Hold) {
      pollfd hold[] = {{-1, 0, 0}, {wake_.Get(), POLLIN, 0}};
      Wait(hold, -1);
    }
  }

  Script script_;
  Plan plan_;
  Fd socket_;
  Fd wake_;
  int port_ = 0;
  std::atomic<int> connections_{0};
  std::atomic<int> begun_{0};
  std::atomic<int> played_{0};
  std::atomic<std::uint64_t> sent_{0};
  std::thread thread_;
};

RawServer::RawServer(Script script) : listener_(std::make_unique<RawListener>(std::move(script))) {}
RawServer::~RawServer() = default;
RawServer::RawServer(RawServer &&) noexcept = default;
RawServer &RawServer::operator=(RawServer &&) noexcept = default;
int RawServer::Port() const {
  return listener_->Port();
}
int RawServer::Connections() const {
  return listener_->Connections();
}
std::uint64_t RawServer::BytesSent() const {
  return listener_->BytesSent();
}

KeptRawServer::KeptRawServer(std::function<Turn(const std::string &target)> plan)
    : listener_(std::make_unique<RawListener>(Script{}, std::move(plan))) {}
KeptRawServer::~KeptRawServer() = default;
KeptRawServer::KeptRawServer(KeptRawServer &&) noexcept = default;
KeptRawServer &KeptRawServer::operator=(KeptRawServer &&) noexcept = default;
int KeptRawServer::Port() const {
  return listener_->Port();
}
int KeptRawServer::Connections() const {
  return listener_->Connections();
}
int KeptRawServer::TurnsUnderway() const {
  return listener_->TurnsUnderway();
}

std::string HeaderFlood(std::size_t bytes) {
  std::string reply = "HTTP/1.1 200 OK\r\n";
  for (int line = 0; reply.size() < bytes; ++line) {
    reply += "X-Filler-" + std::to_string(line) + ": " + std::string(1000, 'f') + "\r\n";
  }
  return reply + "Content-Length: 0\r\n\r\n";
}

int RefusedPort() {
  return PortOf(BoundSocket());
}

FullBacklog::FullBacklog() {
  Fd listener = BoundSocket();
  port_ = PortOf(listener);
  // A backlog of 0 holds one connection: once the filler is in, every SYN is dropped.
  if (::listen(listener.Get(), 0) != 0) {
    ThrowErrno("listen");
  }
  Fd filler(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<std::uint16_t>(port_));
  if (filler.Get() < 0 ||
      ::connect(filler.Get(), reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
    ThrowErrno("connect");
  }
  listener_ = std::move(listener);
  filler_ = std::move(filler);
}

AnsweringPorts::AnsweringPorts(const std::vector<int> &ports) {
  for (const int port : ports) {
    Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    const int on = 1;
    ::setsockopt(listener.Get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(static_cast<std::uint16_t>(port));
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listener.Get(), reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 ||
        ::listen(listener.Get(), 16) != 0) {
      throw std::runtime_error("port " + std::to_string(port) + ": " + std::strerror(errno));
    }
    listeners_.push_back(std::move(listener));
  }
  thread_ = std::thread([this] { Serve(); });
}

AnsweringPorts::~AnsweringPorts() {
  stop_ = true;
  thread_.join();
}

void AnsweringPorts::Serve() {
  std::vector<pollfd> ready(listeners_.size());
  std::transform(listeners_.begin(), listeners_.end(), ready.begin(), [](const Fd &listener) {
    return pollfd{listener.Get(), POLLIN, 0};
  });
  while (!stop_) {
    if (::poll(ready.data(), ready.size(), 20) <= 0) {
      continue;
    }
    for (const pollfd &one : ready) {
      if ((one.revents & POLLIN) == 0) {
        continue;
      }
      const Fd client(::accept(one.fd, nullptr, nullptr));
      char request[4096];
      static_cast<void>(::recv(client.Get(), request, sizeof request, 0));
      const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      static_cast<void>(::send(client.Get(), reply.data(), reply.size(), MSG_NOSIGNAL));
    }
  }
}

ScopedEnv::ScopedEnv(std::string name, const std::optional<std::string> &value)
    : name_(std::move(name)) {
  if (const char *old = std::getenv(name_.c_str())) {
    old_ = old;
  }
  SetEnv(name_, value);
}
ScopedEnv::~ScopedEnv() {
  SetEnv(name_, old_);
}

} // namespace loopback
