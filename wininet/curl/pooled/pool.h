// Connections kept alive between probes, as the platform keeps its own, so that a run costs one
// connection per way out rather than one per request. There is one pool per way out (direct, or
// each proxy with the credentials it is given): a connection, and a login made on it, is never
// handed to another way. A connection is used again only if nothing unread waits in it. A
// transfer whose caller has its answer goes on reading the rest in the background, on the pool's
// later transfers' time, so that nobody waits for a body that nobody uses; its connection is kept
// only if that rest comes whole within a small bound. A pool left unused for its idle time is
// closed, connections and all, by a closer thread that runs only while some pool is open. The
// process's pools are never destroyed (lasting.h): at exit the closer stops, and the kernel closes
// what is still open, the last answer's unread body included (its connection then reset).
#pragma once

#include "deadline.h"

#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace wininet::pooled {

class Pool;

// What has been learnt of a way while its pool has been open.
struct Learnt {
  bool tookBasic = false; // its proxy took the credentials in Basic
};

// One transfer: its easy handle and the state its callbacks keep, owned together, so that a
// transfer left reading the rest of its answer outlives the call that started it.
class Transfer {
public:
  Transfer();
  virtual ~Transfer();
  Transfer(const Transfer &) = delete;
  Transfer &operator=(const Transfer &) = delete;

  CURL *Easy() const { return easy_; }
  // The caller has what it needs of the answer: the rest may be read in the background.
  virtual bool Answered() const = 0;
  // By when, once answered, the rest must have come for the connection to be kept.
  virtual Clock::time_point RestBy() const = 0;
  // Forgets what was seen of the answer: the request goes again, from the start, on a new
  // connection.
  virtual void Afresh() = 0;

private:
  friend class Pool;
  CURL *easy_;
  Pool *pool_ = nullptr; // that runs it
  bool refused_ = false; // the kept connection chosen for its request was not clean
};

class Pools {
public:
  // Each pool closed once unused for `idle`, and holding at most `kept` connections.
  Pools(std::chrono::milliseconds idle, long kept);
  ~Pools();
  Pools(const Pools &) = delete;
  Pools &operator=(const Pools &) = delete;

  // A way's pool, for this lease alone while it is held: one caller drives a pool's transfers.
  class Lease {
  public:
    Lease(Lease &&other) noexcept;
    Lease &operator=(Lease &&) = delete;
    Lease(const Lease &) = delete;
    Lease &operator=(const Lease &) = delete;
    ~Lease();

    // Whether transfers keep their connections: not where the pool is another caller's, or
    // could not be made; each then has a new connection, closed when it ends.
    bool Keeps() const;
    // Runs `transfer` until it ends or is answered, by `deadline`: its result, CURLE_OK when
    // answered with the rest still to come.
    CURLcode Run(const std::shared_ptr<Transfer> &transfer, Deadline deadline) const;
    Learnt Known() const;
    // Sets one thing learnt, such as `&Learnt::tookBasic`.
    void Learn(bool Learnt::*fact, bool value) const;

  private:
    friend class Pools;
    Lease(Pools *pools, Pool *pool) : pools_(pools), pool_(pool) {}
    Pools *pools_;
    Pool *pool_; // none where the pool is in use or could not be made
  };

  Lease Take(const std::string &way);
  // The connections open in every pool.
  int Connections() const;
  // Closes every pool not in use now; once none is left, the closer has ended too.
  void Close();
  // Closes nothing more, from any thread: the process is exiting.
  void Stop();

private:
  void Return(Pool &pool);
  void CloseIdle();

  const std::chrono::milliseconds idle_;
  const long kept_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::unique_ptr<Pool>> pools_;
  std::thread closer_;   // detached by itself as it ends
  bool closing_ = false; // the closer is running
  bool stopped_ = false;
};

// The process's pools: 30 s idle, and at most kKept connections each.
constexpr long kKept = 5;
Pools &Process();

} // namespace wininet::pooled
