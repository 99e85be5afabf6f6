#include "pool.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <numeric>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

namespace wininet::pooled {
namespace {

// A broken lifetime rule would free a connection, or a transfer, under a caller still using it:
// better the process ends here, loudly, than later in a way nobody can trace.
void Require(bool holds, const char *rule) {
  if (!holds) {
    static_cast<void>(std::fprintf(stderr, "wininet: pool: %s\n", rule)); // aborting either way
    std::abort();
  }
}

// The address and port of one end of a connection.
struct End {
  // cppcheck-suppress unusedStructMember ; compared through the optional BeforeRequest gets
  std::string address;
  int port = 0;
};

std::optional<End> EndOf(curl_socket_t socket, bool peer) {
  sockaddr_storage address{};
  socklen_t length = sizeof address;
  auto *generic = reinterpret_cast<sockaddr *>(&address);
  if ((peer ? ::getpeername(socket, generic, &length) : ::getsockname(socket, generic, &length)) !=
      0) {
    return std::nullopt;
  }
  char text[INET6_ADDRSTRLEN] = {};
  if (address.ss_family == AF_INET) {
    const auto &v4 = reinterpret_cast<const sockaddr_in &>(address);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
    return End{text, ntohs(v4.sin_port)};
  }
  if (address.ss_family == AF_INET6) {
    const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(address);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
    return End{text, ntohs(v6.sin6_port)};
  }
  return std::nullopt;
}

// What waits to be read on a connection between two requests: nothing, the bytes of an answer
// nobody asked for, or its end. Either of the last two, and the next request's answer could not
// be told from it.
Unclean Waiting(curl_socket_t socket) {
  char byte = 0;
  const ssize_t got = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (got > 0) {
    return Unclean::Unread;
  }
  return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) ? Unclean::Ended : Unclean::No;
}

// The headers are in and the rest is wanted soon: acknowledged at once, so that a server holding
// the body back until then (Nagle's algorithm) sends it without waiting out our delayed ACK.
void AcknowledgeNow(curl_socket_t socket) {
  const int on = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

long WholeSeconds(std::chrono::milliseconds time) {
  return static_cast<long>(std::chrono::ceil<std::chrono::seconds>(time).count());
}

} // namespace

Transfer::Transfer() : easy_(curl_easy_init()) {}

Transfer::~Transfer() {
  curl_easy_cleanup(easy_);
}

// A libcurl multi handle: the way's connections, the transfers reading the rest of their
// answers, and what is known of the way. Driven by one lease at a time.
class Pool {
public:
  Pool(std::chrono::milliseconds idle, long kept)
      : multi_(curl_multi_init()), idle_(idle), kept_(kept) {
    if (multi_ != nullptr) {
      curl_multi_setopt(multi_, CURLMOPT_MAXCONNECTS, kept);
    }
  }
  ~Pool() {
    Require(!leased, "a pool was closed while in use");
    if (multi_ == nullptr) {
      return;
    }
    for (const auto &rest : rests_) {
      curl_multi_remove_handle(multi_, rest.transfer->Easy());
    }
    rests_.clear();
    curl_multi_cleanup(multi_); // closes the connections it holds
  }
  Pool(const Pool &) = delete;
  Pool &operator=(const Pool &) = delete;

  bool Ready() const { return multi_ != nullptr; }
  int Connections() const { return open_.load(); }

  CURLcode Run(const std::shared_ptr<Transfer> &transfer, Clock::time_point deadline) {
    CURL *easy = transfer->Easy();
    transfer->pool_ = this;
    curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, WholeSeconds(idle_));
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, this);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, CloseSocket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, BeforeRequest);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, transfer.get());
    Settle(deadline);
    for (bool afresh = false;; afresh = true) {
      if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
        return CURLE_FAILED_INIT;
      }
      const std::optional<CURLcode> ended = Drive(*transfer, deadline);
      Measure(easy);
      Prune();
      if (!ended) {
        AcknowledgeNow(transfer->socket_);
        rests_.push_back({transfer, Clock::now()});
        return CURLE_OK;
      }
      curl_multi_remove_handle(multi_, easy);
      if (transfer->unclean_ == Unclean::No || afresh) {
        return *ended;
      }
      // Nothing was sent on the unclean connection, now closed: the request goes on a new one.
      transfer->replaced_ = std::exchange(transfer->unclean_, Unclean::No);
      transfer->Afresh();
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
      curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                       std::max<long>(1, static_cast<long>(left.count())));
    }
  }

  // Guarded by the pools' mutex.
  bool leased = false;
  Clock::time_point lastUse;
  Learnt learnt;

private:
  // Every socket of the pool's transfers is made and closed here, so that the pool knows each
  // connection it holds.
  static curl_socket_t OpenSocket(void *user, curlsocktype, curl_sockaddr *address) {
    const int socket =
        ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (socket < 0) {
      return CURL_SOCKET_BAD;
    }
    auto &pool = *static_cast<Pool *>(user);
    pool.sockets_[socket] = false;
    pool.open_ = static_cast<int>(pool.sockets_.size());
    return socket;
  }
  static int CloseSocket(void *user, curl_socket_t socket) {
    auto &pool = *static_cast<Pool *>(user);
    pool.sockets_.erase(socket);
    pool.open_ = static_cast<int>(pool.sockets_.size());
    return ::close(socket);
  }

  // Called before each request, on the connection chosen for it: one that carried a request
  // before is used again only if nothing unread waits in it.
  // libcurl's callback type, hence the mutable strings it hands over.
  // cppcheck-suppress constParameter
  // NOLINTNEXTLINE(readability-non-const-parameter)
  static int BeforeRequest(void *user, char *peerAddress, char *, int peerPort, int localPort) {
    auto &transfer = *static_cast<Transfer *>(user);
    for (auto &[socket, served] : transfer.pool_->sockets_) {
      const auto local = EndOf(socket, false);
      const auto peer = EndOf(socket, true);
      if (!local || !peer || local->port != localPort || peer->port != peerPort ||
          peer->address != peerAddress) {
        continue;
      }
      transfer.socket_ = socket;
      if (served) {
        transfer.unclean_ = Waiting(socket);
        if (transfer.unclean_ != Unclean::No) {
          return CURL_PREREQFUNC_ABORT; // the connection is closed with the transfer
        }
      }
      served = true;
      break;
    }
    return CURL_PREREQFUNC_OK;
  }

  // Runs the multi handle until `transfer` ends (its result) or is answered (none), by the
  // deadline; the rests of earlier answers are read meanwhile.
  std::optional<CURLcode> Drive(const Transfer &transfer, Clock::time_point deadline) {
    for (;;) {
      int running = 0;
      curl_multi_perform(multi_, &running);
      if (const auto result = Reap(transfer.Easy())) {
        return result;
      }
      if (transfer.Answered()) {
        return std::nullopt;
      }
      const auto now = Clock::now();
      if (now >= deadline) {
        return CURLE_OPERATION_TIMEDOUT;
      }
      Wait(std::min(deadline, now + std::chrono::seconds(1)));
    }
  }

  void Wait(Clock::time_point until) {
    const auto wait = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(std::max<long long>(0, wait.count())),
                    nullptr);
  }

  // Takes in the transfers that ended: the rests, whose connections libcurl keeps where they
  // ended cleanly, and `own`, whose result is given.
  std::optional<CURLcode> Reap(const CURL *own) {
    std::optional<CURLcode> result;
    int queued = 0;
    while (const CURLMsg *message = curl_multi_info_read(multi_, &queued)) {
      if (message->msg != CURLMSG_DONE) {
        continue;
      }
      if (message->easy_handle == own) {
        result = message->data.result;
        continue;
      }
      Drop([easy = message->easy_handle](const Transfer &rest) { return rest.Easy() == easy; });
    }
    return result;
  }

  // Ends the rests `which` picks; one that has not ended takes its connection with it.
  template <class F> void Drop(F which) {
    std::erase_if(rests_, [this, &which](const Rest &rest) {
      if (!which(*rest.transfer)) {
        return false;
      }
      curl_multi_remove_handle(multi_, rest.transfer->Easy());
      return true;
    });
  }

  // Forgets the sockets libcurl closed without telling: it does so with an attempt to connect
  // that it gives up.
  void Prune() {
    std::erase_if(sockets_, [](const auto &entry) {
      return ::fcntl(entry.first, F_GETFD) == -1 && errno == EBADF;
    });
    open_ = static_cast<int>(sockets_.size());
  }

  // What a new connection of this way cost last: its handshake, measured when one is made.
  void Measure(CURL *easy) {
    long made = 0;
    curl_off_t connected = 0;
    curl_off_t resolved = 0;
    if (curl_easy_getinfo(easy, CURLINFO_NUM_CONNECTS, &made) == CURLE_OK && made > 0 &&
        curl_easy_getinfo(easy, CURLINFO_CONNECT_TIME_T, &connected) == CURLE_OK &&
        curl_easy_getinfo(easy, CURLINFO_NAMELOOKUP_TIME_T, &resolved) == CURLE_OK &&
        connected > resolved) {
      handshake_ = std::chrono::microseconds(connected - resolved);
    }
  }

  // Before a new transfer: the rests that have come are taken in, the late ones given up. Where
  // every connection is still reading a rest, one is waited for where it is due sooner than half
  // what a new connection costs (a body held until its headers were acknowledged comes a round
  // trip after them, one sent with them at once); otherwise a new connection is opened. Only a
  // pool that holds all it may waits until the first rest ends.
  void Settle(Clock::time_point deadline) {
    const auto start = Clock::now();
    for (;;) {
      int running = 0;
      curl_multi_perform(multi_, &running);
      Reap(nullptr);
      Prune();
      const auto now = Clock::now();
      Drop([now](const Transfer &rest) { return rest.RestBy() <= now; });
      const bool allBusy = static_cast<long>(rests_.size()) >= open_.load();
      if (rests_.empty() || !allBusy || now >= deadline) {
        return;
      }
      auto until = deadline;
      if (open_.load() < kept_) {
        auto due = Clock::time_point::max();
        for (const auto &rest : rests_) {
          due = std::min(due, rest.answeredAt + handshake_);
        }
        until = due - start <= handshake_ / 2 ? due + handshake_ / 4 : start + kLeastWait;
      }
      if (now >= until) {
        return;
      }
      for (const auto &rest : rests_) {
        until = std::min(until, rest.transfer->RestBy());
      }
      Wait(until);
    }
  }

  // The shortest wait libcurl can be asked for: a body sent with its headers is in by then.
  static constexpr std::chrono::milliseconds kLeastWait{1};

  // A transfer answered and still reading the rest of its answer.
  struct Rest {
    std::shared_ptr<Transfer> transfer;
    Clock::time_point answeredAt;
  };

  CURLM *multi_;
  const std::chrono::milliseconds idle_;
  const long kept_;
  std::map<curl_socket_t, bool> sockets_; // each open, and whether it has carried a request
  std::atomic<int> open_{0};              // sockets_.size(), for any thread to read
  std::vector<Rest> rests_;
  Clock::duration handshake_{};
};

Pools::Pools(std::chrono::milliseconds idle, long kept) : idle_(idle), kept_(kept) {}

Pools::~Pools() {
  std::unique_lock lock(mutex_);
  pools_.clear();
  changed_.notify_all();
  changed_.wait(lock, [this] { return !closing_; });
  if (closer_.joinable()) {
    closer_.join();
  }
}

Pools::Lease Pools::Take(const std::string &way) {
  const std::lock_guard lock(mutex_);
  if (!closing_) {
    if (closer_.joinable()) {
      closer_.join(); // it has ended: it clears closing_ as it returns
    }
    try {
      closer_ = std::thread(&Pools::CloseIdle, this);
    } catch (const std::system_error &) {
      return {this, nullptr}; // nothing could close an idle pool: keep none
    }
    closing_ = true;
  }
  auto &pool = pools_[way];
  if (!pool) {
    pool = std::make_unique<Pool>(idle_, kept_);
  }
  if (pool->leased || !pool->Ready()) {
    return {this, nullptr};
  }
  pool->leased = true;
  return {this, pool.get()};
}

void Pools::Return(Pool &pool) {
  const std::lock_guard lock(mutex_);
  pool.leased = false;
  pool.lastUse = Clock::now();
  changed_.notify_all();
}

void Pools::CloseIdle() {
  std::unique_lock lock(mutex_);
  while (!pools_.empty()) {
    const auto now = Clock::now();
    auto due = Clock::time_point::max();
    std::erase_if(pools_, [&](const auto &entry) {
      const Pool &pool = *entry.second;
      if (pool.leased) {
        return false;
      }
      if (pool.lastUse + idle_ <= now) {
        return true;
      }
      due = std::min(due, pool.lastUse + idle_);
      return false;
    });
    if (pools_.empty()) {
      break;
    }
    if (due == Clock::time_point::max()) {
      changed_.wait(lock);
    } else {
      changed_.wait_until(lock, due);
    }
  }
  closing_ = false;
  changed_.notify_all();
}

int Pools::Connections() const {
  const std::lock_guard lock(mutex_);
  return std::accumulate(pools_.begin(), pools_.end(), 0, [](int sum, const auto &entry) {
    return sum + entry.second->Connections();
  });
}

void Pools::Close() {
  std::unique_lock lock(mutex_);
  std::erase_if(pools_, [](const auto &entry) { return !entry.second->leased; });
  changed_.notify_all();
  changed_.wait(lock, [this] { return !closing_ || !pools_.empty(); });
  if (!closing_ && closer_.joinable()) {
    closer_.join();
  }
}

Pools::Lease::Lease(Lease &&other) noexcept
    : pools_(other.pools_), pool_(std::exchange(other.pool_, nullptr)) {}

Pools::Lease::~Lease() {
  if (pool_ != nullptr) {
    pools_->Return(*pool_);
  }
}

bool Pools::Lease::Keeps() const {
  return pool_ != nullptr;
}

CURLcode Pools::Lease::Run(const std::shared_ptr<Transfer> &transfer,
                           Clock::time_point deadline) const {
  if (pool_ == nullptr) {
    curl_easy_setopt(transfer->Easy(), CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(transfer->Easy(), CURLOPT_FORBID_REUSE, 1L);
    return curl_easy_perform(transfer->Easy());
  }
  return pool_->Run(transfer, deadline);
}

Learnt Pools::Lease::Known() const {
  if (pool_ == nullptr) {
    return {};
  }
  const std::lock_guard lock(pools_->mutex_);
  return pool_->learnt;
}

void Pools::Lease::Learn(bool Learnt::*fact, bool value) const {
  if (pool_ != nullptr) {
    const std::lock_guard lock(pools_->mutex_);
    pool_->learnt.*fact = value;
  }
}

Pools &Process() {
  // 30 s: a connection outlives a probe that waits out its whole 20 s bound between two uses of
  // it, and nothing of a run is left open half a minute after it. kKept: enough for the links,
  // whose hosts come back at most four others later.
  static Pools pools(std::chrono::seconds(30), kKept);
  return pools;
}

} // namespace wininet::pooled
