// A nameserver of the test's own: answers each name it knows with 127.0.0.1 (and no IPv6 address)
// after that name's delay, and any other name at once with "no such name". Plain UDP on port 53 of
// `address`, so it is made inside a network namespace of the test's own (support/namespaces.h).
#pragma once

#include "support/fd.h"

#include <netinet/in.h>

#include <atomic>
#include <chrono>
#include <cstddef>
#include <map>
#include <optional>
#include <string>
#include <thread>

class SlowDns {
public:
  using Clock = std::chrono::steady_clock;

  SlowDns(const char *address, std::map<std::string, Clock::duration> delays);
  ~SlowDns();
  SlowDns(const SlowDns &) = delete;
  SlowDns &operator=(const SlowDns &) = delete;

  // Datagrams received so far, readable or not.
  int Queries() const { return queries_; }

private:
  struct Due {
    Clock::time_point when;
    std::string reply;
    sockaddr_in to;
  };

  static std::string NameOf(const std::string &query, std::size_t &end);
  std::optional<Due> Answer(const std::string &query, const sockaddr_in &from) const;
  void Serve();

  std::map<std::string, Clock::duration> delays_;
  Fd socket_;
  std::atomic<int> queries_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};
