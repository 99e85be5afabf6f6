// Connections kept alive between probes, as the platform keeps its own, so that a run costs one
// connection per way out rather than one per request. There is one pool per way out (direct, or
// each proxy with the credentials it is given): a connection, and a login made on it, is never
// handed to another way. A pool left unused for its idle time is closed, connections and all, by
// a closer thread that runs only while some pool is open; those still open close at exit.
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

namespace wininet::pooled {

using Clock = std::chrono::steady_clock;

class Pool;

// What has been learnt of a way while its pool has been open.
struct Learnt {
  bool tookBasic = false;  // its proxy took the credentials in Basic
  bool lateBodies = false; // its answers' bodies come well after their headers
};

class Pools {
public:
  // Each pool closed once unused for `idle`, and holding at most `kept` connections.
  Pools(std::chrono::milliseconds idle, long kept);
  ~Pools();
  Pools(const Pools &) = delete;
  Pools &operator=(const Pools &) = delete;

  // A way's pool, open while the lease is held.
  class Lease {
  public:
    Lease(Lease &&other) noexcept;
    Lease &operator=(Lease &&) = delete;
    Lease(const Lease &) = delete;
    Lease &operator=(const Lease &) = delete;
    ~Lease();

    // Makes `easy` take its connection from the pool and leave it there; a transfer made with
    // it must be cleaned up before the lease ends.
    void Use(CURL *easy) const;
    Learnt Known() const;
    // Sets one thing learnt, such as `&Learnt::tookBasic`.
    void Learn(bool Learnt::*fact, bool value) const;

  private:
    friend class Pools;
    Lease(Pools *pools, Pool *pool) : pools_(pools), pool_(pool) {}
    Pools *pools_;
    Pool *pool_; // none where no pool could be made: every connection is then a new one
  };

  Lease Take(const std::string &way);
  // The connections open in every pool.
  int Connections() const;
  // Closes every pool not in use now; once none is left, the closer has ended too.
  void Close();

private:
  void Return(Pool &pool);
  void CloseIdle();

  const std::chrono::milliseconds idle_;
  const long kept_;
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::map<std::string, std::unique_ptr<Pool>> pools_;
  std::thread closer_;
  bool closing_ = false; // the closer is running
};

// The process's pools: 30 s idle, and at most 5 connections each.
Pools &Process();

} // namespace wininet::pooled
