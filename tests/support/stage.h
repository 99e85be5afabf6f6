// The servers and settings of one row of a table of hostile peers, kept until its checks have run,
// then undone in reverse.
#pragma once

#include "support/loopback.h"

#include <cstddef>
#include <functional>
#include <memory>
#include <string>
#include <utility>
#include <vector>

class Stage {
public:
  Stage() = default;
  ~Stage();
  Stage(const Stage &) = delete;
  Stage &operator=(const Stage &) = delete;

  template <class T, class... Args> T &Keep(Args &&...args) {
    auto owned = std::make_shared<T>(std::forward<Args>(args)...);
    T &kept = *owned;
    kept_.push_back(std::move(owned));
    return kept;
  }
  // Runs once the probe has returned, with everything still in place.
  void Check(std::function<void()> check);
  void RunChecks() const;
  void Skip(std::string why);
  const std::string &Skipped() const { return skipped_; }

  // A server that redirects its one path to `location`.
  loopback::HttpServer &RedirectTo(const std::string &location);
  // Where a redirect to another scheme would land; the row fails if anything connects.
  int Untouchable();
  void ExpectRequests(const loopback::HttpServer &server, std::size_t count);

private:
  std::vector<std::shared_ptr<void>> kept_;
  std::vector<std::function<void()>> checks_;
  std::string skipped_;
};
