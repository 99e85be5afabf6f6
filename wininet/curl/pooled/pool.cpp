#include "pool.h"

#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <numeric>
#include <system_error>
#include <utility>

namespace wininet::pooled {

// A libcurl share of connections, and what is known of its way.
class Pool {
public:
  Pool() : share_(curl_share_init()) {
    if (share_ == nullptr) {
      return;
    }
    curl_share_setopt(share_, CURLSHOPT_LOCKFUNC, Lock);
    curl_share_setopt(share_, CURLSHOPT_UNLOCKFUNC, Unlock);
    curl_share_setopt(share_, CURLSHOPT_USERDATA, this);
    curl_share_setopt(share_, CURLSHOPT_SHARE, CURL_LOCK_DATA_CONNECT);
  }
  ~Pool() {
    if (share_ != nullptr) {
      curl_share_cleanup(share_); // closes the connections it holds
    }
  }
  Pool(const Pool &) = delete;
  Pool &operator=(const Pool &) = delete;

  CURLSH *Share() const { return share_; }

  // Every socket of the pool's transfers is made and closed here, so that the pool knows how
  // many it holds.
  static curl_socket_t OpenSocket(void *user, curlsocktype, curl_sockaddr *address) {
    const int socket =
        ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
    if (socket < 0) {
      return CURL_SOCKET_BAD;
    }
    ++static_cast<Pool *>(user)->sockets;
    return socket;
  }
  static int CloseSocket(void *user, curl_socket_t socket) {
    --static_cast<Pool *>(user)->sockets;
    return ::close(socket);
  }

  std::atomic<int> sockets{0};
  // Guarded by the pools' mutex.
  int leases = 0;
  Clock::time_point lastUse;
  Learnt learnt;

private:
  static void Lock(CURL *, curl_lock_data data, curl_lock_access, void *user) {
    static_cast<Pool *>(user)->locks_.at(data).lock();
  }
  static void Unlock(CURL *, curl_lock_data data, void *user) {
    static_cast<Pool *>(user)->locks_.at(data).unlock();
  }

  CURLSH *share_;
  std::array<std::mutex, CURL_LOCK_DATA_LAST> locks_;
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
    pool = std::make_unique<Pool>();
  }
  ++pool->leases;
  return {this, pool.get()};
}

void Pools::Return(Pool &pool) {
  const std::lock_guard lock(mutex_);
  --pool.leases;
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
      if (pool.leases > 0) {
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
    return sum + entry.second->sockets.load();
  });
}

void Pools::Close() {
  std::unique_lock lock(mutex_);
  std::erase_if(pools_, [](const auto &entry) { return entry.second->leases == 0; });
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

void Pools::Lease::Use(CURL *easy) const {
  if (pool_ == nullptr || pool_->Share() == nullptr) {
    curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
    curl_easy_setopt(easy, CURLOPT_FORBID_REUSE, 1L);
    return;
  }
  curl_easy_setopt(easy, CURLOPT_SHARE, pool_->Share());
  curl_easy_setopt(easy, CURLOPT_MAXCONNECTS, pools_->kept_);
  // libcurl's own bound on reusing an idle connection, in whole seconds: the pool's, rounded up.
  curl_easy_setopt(
      easy, CURLOPT_MAXAGE_CONN,
      static_cast<long>(std::chrono::ceil<std::chrono::seconds>(pools_->idle_).count()));
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, Pool::OpenSocket);
  curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, pool_);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, Pool::CloseSocket);
  curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, pool_);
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
  // it, and nothing of a run is left open half a minute after it. 5: enough for the links, whose
  // hosts come back at most four others later.
  static Pools pools(std::chrono::seconds(30), 5);
  return pools;
}

} // namespace wininet::pooled
