// The pools of kept connections, with libcurl transfers to loopback servers: kept and reused
// within a way, never across ways, no more than the limit, and closed once idle or when told,
// with the closer thread gone.
#include "pooled/pool.h"
#include "support/loopback.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;
using loopback::HttpServer;
using wininet::pooled::Learnt;
using wininet::pooled::Pools;

int Threads() {
  const std::filesystem::directory_iterator tasks("/proc/self/task");
  return static_cast<int>(std::distance(tasks, std::filesystem::directory_iterator()));
}

// Polls `done` for up to `within`; whether it came true.
template <class F> bool Within(std::chrono::milliseconds within, F done) {
  const auto deadline = std::chrono::steady_clock::now() + within;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) {
      return false;
    }
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// A transfer read to its end before it counts as answered.
struct WholeTransfer : wininet::pooled::Transfer {
  bool Answered() const override { return false; }
  std::chrono::steady_clock::time_point RestBy() const override { return {}; }
  void Afresh() override {}
};

// One GET of `url` with the lease's pool; its status.
long Get(const Pools::Lease &lease, const std::string &url) {
  const auto transfer = std::make_shared<WholeTransfer>();
  CURL *easy = transfer->Easy();
  curl_easy_setopt(easy, CURLOPT_URL, url.c_str());
  curl_easy_setopt(easy, CURLOPT_PROXY, "");
  curl_easy_setopt(
      easy, CURLOPT_WRITEFUNCTION,
      +[](char *, std::size_t size, std::size_t count, void *) { return size * count; });
  long status = 0;
  if (lease.Run(transfer, wininet::Deadline::In(10s)) == CURLE_OK) {
    curl_easy_getinfo(easy, CURLINFO_RESPONSE_CODE, &status);
  }
  return status;
}

class PoolTest : public testing::Test {
protected:
  static void SetUpTestSuite() { ASSERT_EQ(curl_global_init(CURL_GLOBAL_DEFAULT), CURLE_OK); }
  void SetUp() override {
    server_.Route("/", {});
    // The server starts its workers as it serves its first request: counted only once there,
    // less the warm-up's closer, which ends once the close has let it go.
    Pools warmUp(10s, 1);
    ASSERT_EQ(Get(warmUp.Take("direct"), server_.Url("/")), 200);
    threads_ = Threads() - 1;
    warmUp.Close();
    ASSERT_TRUE(Within(1s, [&warmUp] { return warmUp.Connections() == 0; }));
    ASSERT_TRUE(Within(1s, [this] { return Threads() == threads_; }));
  }
  // Everything closed: no connection, and the closer ended.
  void ExpectAllClosed(Pools &pools) {
    EXPECT_EQ(pools.Connections(), 0);
    EXPECT_TRUE(Within(1s, [this] { return Threads() == threads_; })) << "a thread left running";
  }

  HttpServer server_;
  int threads_ = 0;
};

TEST_F(PoolTest, AWaysConnectionIsKeptForItsNextRequestsThenClosedOnceIdle) {
  Pools pools(300ms, 5);
  for (int request = 0; request < 3; ++request) {
    const auto lease = pools.Take("direct");
    EXPECT_EQ(Get(lease, server_.Url("/")), 200);
    EXPECT_EQ(pools.Connections(), 1);
  }
  EXPECT_EQ(server_.Connections(), 2); // the warm-up's, and this way's
  EXPECT_TRUE(Within(300ms + 2s, [&pools] { return pools.Connections() == 0; }))
      << "an idle connection was not closed in its time";
  ExpectAllClosed(pools);
  // A request after the close gets a new connection, and a new closer.
  EXPECT_EQ(Get(pools.Take("direct"), server_.Url("/")), 200);
  EXPECT_EQ(server_.Connections(), 3);
  pools.Close();
  ExpectAllClosed(pools);
}

TEST_F(PoolTest, WaysNeverShareAConnection) {
  Pools pools(10s, 5);
  for (const char *way : {"direct", "proxy a", "direct", "proxy b", "proxy a"}) {
    EXPECT_EQ(Get(pools.Take(way), server_.Url("/")), 200) << way;
  }
  EXPECT_EQ(server_.Connections(), 1 + 3);
  EXPECT_EQ(pools.Connections(), 3);
  pools.Close();
  ExpectAllClosed(pools);
}

TEST_F(PoolTest, KeepsNoMoreThanItsLimit) {
  Pools pools(10s, 2);
  const auto lease = pools.Take("direct");
  std::vector<std::unique_ptr<HttpServer>> servers;
  for (int server = 0; server < 4; ++server) {
    servers.push_back(std::make_unique<HttpServer>());
    servers.back()->Route("/", {});
    EXPECT_EQ(Get(lease, servers.back()->Url("/")), 200);
    EXPECT_LE(pools.Connections(), 2);
  }
}

TEST_F(PoolTest, APoolInUseOutlivesACloseAndIsClosedOnceFree) {
  Pools pools(10s, 5);
  {
    const auto lease = pools.Take("direct");
    EXPECT_EQ(Get(lease, server_.Url("/")), 200);
    pools.Close();
    EXPECT_EQ(pools.Connections(), 1);
    EXPECT_EQ(Get(lease, server_.Url("/")), 200);
    EXPECT_EQ(server_.Connections(), 1 + 1);
  }
  pools.Close();
  ExpectAllClosed(pools);
}

TEST_F(PoolTest, RemembersWhatItLearntOfAWayWhileOpen) {
  Pools pools(10s, 5);
  EXPECT_FALSE(pools.Take("proxy a").Known().tookBasic);
  pools.Take("proxy a").Learn(&Learnt::tookBasic, true);
  EXPECT_TRUE(pools.Take("proxy a").Known().tookBasic);
  EXPECT_FALSE(pools.Take("proxy b").Known().tookBasic);
  pools.Close();
  EXPECT_FALSE(pools.Take("proxy a").Known().tookBasic);
}

// A pool closed under a lease would free what the lease's transfers still use: rather than that,
// the process ends, saying why.
TEST(PoolDeathTest, ClosingAPoolStillInUseEndsTheProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        auto pools = std::make_unique<Pools>(10s, 5);
        const auto lease = pools->Take("direct");
        pools.reset();
      },
      "a pool was closed while in use");
}

} // namespace
