#include "background.h"

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>

namespace wininet::background {
namespace {

struct Call {
  std::any result;
  bool done = false;
};

struct Pool {
  std::mutex mutex;
  std::condition_variable finished; // a call ended: its result is in, and its slot is free
  std::map<std::string, std::shared_ptr<Call>> running;
};

// Never destroyed: a call left behind may still finish while the process exits.
Pool &ThePool() {
  static auto *pool = new Pool;
  return *pool;
}

} // namespace

std::optional<std::any> RunAny(const std::string &key, std::function<std::any()> work,
                               Clock::time_point deadline) {
  Pool &pool = ThePool();
  std::unique_lock lock(pool.mutex);
  // A run of the same key to join, or a free slot for a run of our own.
  if (!pool.finished.wait_until(lock, deadline, [&pool, &key] {
        return pool.running.contains(key) ||
               pool.running.size() < static_cast<std::size_t>(kMaxRunning);
      })) {
    return std::nullopt;
  }
  auto [entry, added] = pool.running.try_emplace(key, std::make_shared<Call>());
  const std::shared_ptr<Call> call = entry->second;
  if (added) {
    try {
      std::thread([&pool, key, call, work = std::move(work)] {
        std::any result = work();
        const std::lock_guard done(pool.mutex);
        call->result = std::move(result);
        call->done = true;
        pool.running.erase(key);
        pool.finished.notify_all();
      }).detach();
    } catch (const std::system_error &) {
      pool.running.erase(key);
      return std::nullopt; // no thread to be had: as good as no answer
    }
  }
  if (!pool.finished.wait_until(lock, deadline, [&call] { return call->done; })) {
    return std::nullopt;
  }
  return call->result;
}

int Running() {
  Pool &pool = ThePool();
  const std::lock_guard lock(pool.mutex);
  return static_cast<int>(pool.running.size());
}

} // namespace wininet::background
