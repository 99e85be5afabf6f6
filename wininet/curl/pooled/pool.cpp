#include "pool.h"

#include "connections.h"
#include "http/trace.h"
#include "lasting.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>

#include <algorithm>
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

using std::chrono::milliseconds;

// A broken lifetime rule would free a connection, or a transfer, under a caller still using it:
// better the process ends here, loudly, than later in a way nobody can trace.
void Require(bool holds, const char *rule) {
  if (!holds) {
    static_cast<void>(std::fprintf(stderr, "wininet: pool: %s\n", rule)); // aborting either way
    std::abort();
  }
}

// The headers are in and the rest is wanted soon: acknowledged at once, so that a server holding
// the body back until then (Nagle's algorithm) sends it without waiting out our delayed ACK.
void AcknowledgeNow(curl_socket_t socket) {
  const int on = 1;
  ::setsockopt(socket, IPPROTO_TCP, TCP_QUICKACK, &on, sizeof on);
}

long WholeSeconds(milliseconds time) {
  return static_cast<long>(std::chrono::ceil<std::chrono::seconds>(time).count());
}

std::string InMs(Clock::duration time) {
  return std::to_string(std::chrono::ceil<milliseconds>(time).count()) + " ms";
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
  Pool(milliseconds idle, long kept) : multi_(curl_multi_init()), idle_(idle), kept_(kept) {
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
  int Connections() const { return connections_.Count(); }

  CURLcode Run(const std::shared_ptr<Transfer> &transfer, Deadline deadline) {
    CURL *easy = transfer->Easy();
    TellMe(*transfer);
    Settle(deadline);
    connections_.SetAsideUnclean();
    const Tracing tracing(*this);
    for (bool afresh = false;; afresh = true) {
      if (curl_multi_add_handle(multi_, easy) != CURLM_OK) {
        return CURLE_FAILED_INIT;
      }
      const std::optional<CURLcode> ended = Drive(*transfer, deadline);
      Measure(easy);
      if (!ended) {
        AcknowledgeNow(connections_.SocketOf(transfer.get()));
        rests_.push_back({transfer, Clock::now()});
        return CURLE_OK;
      }
      Remove(*transfer);
      if (!std::exchange(transfer->refused_, false) || afresh) {
        return *ended;
      }
      // Nothing was sent on the unclean connection, now closed: the request goes on a new one.
      transfer->Afresh();
      curl_easy_setopt(easy, CURLOPT_FRESH_CONNECT, 1L);
      curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                       std::max<long>(1, static_cast<long>(deadline.Left().count())));
    }
  }

  // Guarded by the pools' mutex.
  bool leased = false;
  Clock::time_point lastUse;
  Learnt learnt;

private:
  // What a probe is told of: libcurl's decisions on connections, while it drives the pool.
  struct Tracing {
    explicit Tracing(Pool &pool) : pool(pool) { pool.tracing_ = true; }
    ~Tracing() { pool.tracing_ = false; }
    Tracing(const Tracing &) = delete;
    Tracing &operator=(const Tracing &) = delete;
    Pool &pool;
  };

  // libcurl tells the pool of every socket it opens and closes for the transfer, and of the
  // connection each of its requests goes on.
  void TellMe(Transfer &transfer) {
    CURL *easy = transfer.Easy();
    transfer.pool_ = this;
    curl_easy_setopt(easy, CURLOPT_MAXAGE_CONN, WholeSeconds(idle_));
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETFUNCTION, OpenSocket);
    curl_easy_setopt(easy, CURLOPT_OPENSOCKETDATA, &transfer);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETFUNCTION, CloseSocket);
    curl_easy_setopt(easy, CURLOPT_CLOSESOCKETDATA, this);
    curl_easy_setopt(easy, CURLOPT_PREREQFUNCTION, BeforeRequest);
    curl_easy_setopt(easy, CURLOPT_PREREQDATA, &transfer);
  }

  static curl_socket_t OpenSocket(void *user, curlsocktype, curl_sockaddr *address) {
    auto &transfer = *static_cast<Transfer *>(user);
    return transfer.pool_->connections_.Open(*address, &transfer);
  }
  static int CloseSocket(void *user, curl_socket_t socket) {
    auto &pool = *static_cast<Pool *>(user);
    return pool.connections_.Close(socket, pool.tracing_);
  }
  // libcurl's callback type, hence the mutable strings it hands over.
  // cppcheck-suppress constParameter
  // NOLINTNEXTLINE(readability-non-const-parameter)
  static int BeforeRequest(void *user, char *peerAddress, char *, int peerPort, int localPort) {
    auto &transfer = *static_cast<Transfer *>(user);
    const Found found =
        transfer.pool_->connections_.BeforeRequest(&transfer, peerAddress, peerPort, localPort);
    transfer.refused_ = found == Found::Unread || found == Found::Ended;
    // A refused connection is closed with the transfer.
    return transfer.refused_ ? CURL_PREREQFUNC_ABORT : CURL_PREREQFUNC_OK;
  }

  void Remove(const Transfer &transfer) {
    curl_multi_remove_handle(multi_, transfer.Easy());
    connections_.Ended(&transfer);
  }

  // Runs the multi handle until `transfer` ends (its result) or is answered (none), by the
  // deadline; the rests of earlier answers are read meanwhile.
  std::optional<CURLcode> Drive(const Transfer &transfer, Deadline deadline) {
    for (;;) {
      int running = 0;
      curl_multi_perform(multi_, &running);
      if (const auto result = Reap(transfer.Easy())) {
        return result;
      }
      if (transfer.Answered()) {
        return std::nullopt;
      }
      if (deadline.Passed()) {
        return CURLE_OPERATION_TIMEDOUT;
      }
      Wait(deadline.Sooner(Deadline::In(std::chrono::seconds(1))));
    }
  }

  void Wait(Deadline until) {
    curl_multi_poll(multi_, nullptr, 0, static_cast<int>(until.Left().count()), nullptr);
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

  // Ends the rests `which` picks; one that has not ended takes its connection with it. How many.
  template <class F> std::size_t Drop(F which) {
    return std::erase_if(rests_, [this, &which](const Rest &rest) {
      if (!which(*rest.transfer)) {
        return false;
      }
      Remove(*rest.transfer);
      return true;
    });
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
  // every connection is still reading a rest, one is waited for (WaitFor); otherwise the
  // transfer takes a kept connection or a new one.
  void Settle(Deadline deadline) {
    const auto start = Clock::now();
    for (bool told = false;; told = true) {
      int running = 0;
      curl_multi_perform(multi_, &running);
      Reap(nullptr);
      const auto now = Clock::now();
      GiveUpLateRests(now);
      const bool allBusy = static_cast<int>(rests_.size()) >= connections_.Count();
      if (rests_.empty() || !allBusy || deadline.Passed()) {
        return;
      }
      const auto until = WaitFor(start, now, deadline, !told);
      if (!until) {
        return;
      }
      Wait(*until);
    }
  }

  // A rest not whole by its bound is given up, and its connection with it: the one place that
  // keeps a connection only where its answer's body came in time.
  void GiveUpLateRests(Clock::time_point now) {
    if (Drop([now](const Transfer &rest) { return rest.RestBy() <= now; }) > 0) {
      http::trace::Say("pool: a kept connection's body did not come within its bound; closed");
    }
  }

  // Where every connection is reading a rest: until when one is waited for, traced once with
  // why; none where a new connection is opened at once. One is waited for where it is due (a
  // body held until its headers were acknowledged comes a round trip after them, one sent with
  // them at once) sooner than half what a new connection costs; a pool that holds all it may
  // waits until the first rest ends.
  std::optional<Deadline> WaitFor(Clock::time_point start, Clock::time_point now, Deadline deadline,
                                  bool tell) const {
    auto until = deadline.At();
    std::string why = "the pool holds its " + std::to_string(kept_) + " connections";
    if (connections_.Count() < kept_) {
      auto due = Clock::time_point::max();
      for (const auto &rest : rests_) {
        due = std::min(due, rest.answeredAt + handshake_);
      }
      const bool soon = due - start <= handshake_ / 2;
      until = soon ? due + handshake_ / 4 : start + kLeastWait;
      why = soon
                ? "a body is due within half what a new connection costs (" + InMs(handshake_) + ")"
                : "none is due within half what a new connection costs; a body already on its "
                  "way is in by then";
    }
    if (now >= until) {
      return std::nullopt;
    }
    // Woken no later than the first rest's bound, which the next round then gives up.
    for (const auto &rest : rests_) {
      until = std::min(until, rest.transfer->RestBy());
    }
    if (tell) {
      http::trace::Say("pool: every connection is reading a body; waiting up to " +
                       InMs(until - now) + " for one, as " + why);
    }
    return Deadline(until);
  }

  // The shortest wait libcurl can be asked for: a body sent with its headers is in by then.
  static constexpr milliseconds kLeastWait{1};

  // A transfer answered and still reading the rest of its answer.
  struct Rest {
    std::shared_ptr<Transfer> transfer;
    Clock::time_point answeredAt;
  };

  CURLM *multi_;
  const milliseconds idle_;
  const long kept_;
  pooled::Connections connections_;
  std::vector<Rest> rests_;
  Clock::duration handshake_{};
  bool tracing_ = false; // a probe's transfer is driving the pool, on this thread
};

Pools::Pools(milliseconds idle, long kept) : idle_(idle), kept_(kept) {}

Pools::~Pools() {
  std::unique_lock lock(mutex_);
  pools_.clear();
  changed_.notify_all();
  changed_.wait(lock, [this] { return !closing_; });
}

Pools::Lease Pools::Take(const std::string &way) {
  const std::lock_guard lock(mutex_);
  if (stopped_) {
    return {this, nullptr};
  }
  if (!closing_) {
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
  while (!pools_.empty() && !stopped_) {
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
  // Its last touch of the pools, under their lock: whoever waits for it to end may then go on,
  // and nobody is left to join it. A thread that has ended and is never joined would be a leak,
  // one a ThreadSanitizer build reports where the process ends in between.
  closer_.detach();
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
}

void Pools::Stop() {
  const std::lock_guard lock(mutex_);
  stopped_ = true;
  changed_.notify_all();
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

CURLcode Pools::Lease::Run(const std::shared_ptr<Transfer> &transfer, Deadline deadline) const {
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

// 30 s: a connection outlives a probe that waits out its whole 20 s bound between two uses of it,
// and nothing of a run is left open half a minute after it. kKept: enough for the links, whose
// hosts come back at most four others later. Stopped at exit, ahead of the libraries' own
// finalisers (libcurl's global state is made before the first pool), so that the closer never
// closes a connection under them.
struct ProcessPools : Pools {
  ProcessPools() : Pools(std::chrono::seconds(30), kKept) {
    // Where it cannot be registered, the closer may still run at exit, as before any was.
    static_cast<void>(std::atexit([] { Lasting<ProcessPools>().Stop(); }));
  }
};

Pools &Process() {
  return Lasting<ProcessPools>();
}

} // namespace wininet::pooled
