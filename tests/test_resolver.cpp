// Name look-ups within the connect bound, whatever the system's resolver does: the background
// calls' pool on its own; whole probes of names whose look-up this program's own getaddrinfo holds;
// then whole probes on a thread in network and mount namespaces of the test's own, whose
// /etc/resolv.conf names nameservers that never answer or answer late.
#include "bounded/background.h"
#include "links.h"
#include "support/isolation.h"
#include "support/loopback.h"
#include "support/namespaces.h"
#include "support/skips.h"
#include "support/slow_dns.h"
#include "wininet_handles.h"

#include <wininet.h>
#include <wininet_bounds.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <functional>
#include <future>
#include <iostream>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace {

namespace background = wininet::background;
using background::Kind;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

constexpr auto kConnect = 10s; // the layer's own
// The connect bound of the cases that wait one out, set for each (wininet::ShortBounds): each waits
// a few seconds where the layer's own bound would take ten.
constexpr auto kShortConnect = 2s;
constexpr auto kSlack = 3s;
constexpr auto kEarly = 500ms;

// --- the pool -------------------------------------------------------------------------------

// A call that blocks until released, counting how often it ran.
struct Gate {
  std::shared_ptr<std::promise<void>> open = std::make_shared<std::promise<void>>();
  std::shared_future<void> opened = open->get_future().share();
  std::shared_ptr<std::atomic<int>> runs = std::make_shared<std::atomic<int>>(0);

  std::function<int()> Work() const {
    return [opened = opened, runs = runs] {
      ++*runs;
      opened.wait();
      return 7;
    };
  }
  void Release() const { open->set_value(); }
};

bool SettlesToNone(Clock::duration within) {
  const auto deadline = Clock::now() + within;
  while (background::Running() > 0 && Clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  return background::Running() == 0;
}

TEST(Background, ACallPastItsDeadlineFinishesBehindItsCaller) {
  const Gate gate;
  const auto start = Clock::now();
  EXPECT_EQ(background::Run<int>(Kind::Name, "late", gate.Work(), start + 200ms), std::nullopt);
  EXPECT_GE(Clock::now() - start, 200ms);
  EXPECT_EQ(background::Running(), 1);
  gate.Release();
  EXPECT_TRUE(SettlesToNone(5s));
}

TEST(Background, CallsForOneKeyShareOneRun) {
  const Gate gate;
  std::vector<std::future<std::optional<int>>> callers;
  for (int i = 0; i < 3; ++i) {
    callers.push_back(std::async(std::launch::async, [&gate] {
      return background::Run<int>(Kind::Name, "shared", gate.Work(), Clock::now() + 5s);
    }));
  }
  std::this_thread::sleep_for(100ms);
  gate.Release();
  for (auto &caller : callers) {
    EXPECT_EQ(caller.get(), 7);
  }
  EXPECT_EQ(*gate.runs, 1);
  EXPECT_TRUE(SettlesToNone(5s));
}

struct Bound {
  Kind kind;
  Kind other;
  int most;
};

// Each kind's stuck calls fill its own bound only: a call of the other kind runs at once, and one
// of the same kind as soon as a stuck one ends.
TEST(Background, EachKindHasItsOwnBoundAndAFreedPlaceIsTaken) {
  for (const Bound bound : {Bound{Kind::Name, Kind::Ticket, background::kMaxNameCalls},
                            Bound{Kind::Ticket, Kind::Name, background::kMaxTicketCalls}}) {
    const Gate stuck;
    for (int i = 0; i < bound.most; ++i) {
      EXPECT_EQ(background::Run<int>(bound.kind, "stuck " + std::to_string(i), stuck.Work(),
                                     Clock::now()),
                std::nullopt);
    }
    const Gate next;
    next.Release();
    EXPECT_EQ(background::Run<int>(bound.other, "other", next.Work(), Clock::now() + 5s), 7);
    EXPECT_EQ(background::Run<int>(bound.kind, "next", next.Work(), Clock::now() + 100ms),
              std::nullopt);
    EXPECT_EQ(*next.runs, 1) << "a call started beyond the bound";
    EXPECT_EQ(background::Running(bound.kind), bound.most);
    stuck.Release();
    EXPECT_EQ(background::Run<int>(bound.kind, "next", next.Work(), Clock::now() + 5s), 7);
    EXPECT_TRUE(SettlesToNone(5s));
  }
}

TEST(Background, WorkThatThrowsIsNoAnswerAndEndsNothing) {
  const std::function<int()> throws = []() -> int { throw std::runtime_error("resolver broke"); };
  EXPECT_EQ(background::Run<int>(Kind::Name, "throws", throws, Clock::now() + 5s), std::nullopt);
  EXPECT_TRUE(SettlesToNone(5s));
  const Gate next;
  next.Release();
  EXPECT_EQ(background::Run<int>(Kind::Name, "throws", next.Work(), Clock::now() + 5s), 7);
}

// The rules a caller keeps end a test build at once, where they cannot go unseen.
TEST(BackgroundDeathTest, ABrokenRuleEndsATestBuildLoudly) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  EXPECT_DEATH(
      {
        const std::function<int()> nested = [] {
          return background::Run<int>(
                     Kind::Name, "inner", [] { return 1; }, Clock::now() + 1s)
              .value_or(0);
        };
        background::Run<int>(Kind::Name, "outer", nested, Clock::now() + 5s);
      },
      "work starts no background call");
  EXPECT_DEATH(
      {
        const Gate gate;
        background::Run<int>(Kind::Name, "typed", gate.Work(), Clock::now() + 100ms);
        const std::function<std::string()> text = [] { return std::string("7"); };
        // Released once the second call has joined the first, still running, so that it is
        // handed the first one's int.
        std::thread release([&gate] {
          std::this_thread::sleep_for(500ms);
          gate.Release();
        });
        background::Run<std::string>(Kind::Name, "typed", text, Clock::now() + 5s);
        release.join();
      },
      "calls sharing a key want one type");
}

// A library's finaliser, set up before the call as a library's are: exit must not run it under a
// call still running, nor wait for that call.
void Finaliser() {
  ::_exit(3);
}

TEST(BackgroundDeathTest, ExitRunsNoFinaliserUnderAStuckCallNorWaitsForIt) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  for (const Kind kind : {Kind::Name, Kind::Ticket}) {
    EXPECT_EXIT(
        {
          std::atexit(Finaliser);
          const Gate never;
          background::Run<int>(kind, "stuck", never.Work(), Clock::now());
          std::exit(0);
        },
        testing::ExitedWithCode(0), "");
  }
  EXPECT_EXIT(
      {
        std::atexit(Finaliser);
        const Gate done;
        done.Release();
        background::Run<int>(Kind::Name, "done", done.Work(), Clock::now() + 5s);
        std::exit(0);
      },
      testing::ExitedWithCode(3), "")
      << "with nothing running, exit runs every finaliser as usual";
}

// --- probes in networks of the test's own ---------------------------------------------------

// Three nameservers that drop every query, and the search domain an office's DHCP hands out.
constexpr const char *kDeadNameServers = "nameserver 127.0.0.2\nnameserver 127.0.0.3\n"
                                         "nameserver 127.0.0.4\nsearch corp.zelva.example\n";
constexpr const char *kDropDns = " && iptables -w -A INPUT -p udp --dport 53 -j DROP"
                                 " && iptables -w -A INPUT -p tcp --dport 53 -j DROP";

bool Reachable(const std::string &url) {
  const HINTERNET session = InternetOpenA(
      "Zelvatorim", INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY, nullptr, nullptr, 0);
  const HINTERNET request =
      InternetOpenUrlA(session, url.c_str(), nullptr, 0, INTERNET_FLAG_NO_UI, 0);
  char status[513] = {};
  DWORD length = sizeof status;
  DWORD index = 0;
  const bool answered = request != nullptr &&
                        HttpQueryInfoA(request, HTTP_QUERY_STATUS_CODE, status, &length, &index);
  if (request != nullptr) {
    InternetCloseHandle(request);
  }
  InternetCloseHandle(session);
  return answered && (std::string(status) == "200" || std::string(status) == "401");
}

Clock::duration Timed(const std::function<void()> &work) {
  const auto start = Clock::now();
  work();
  return Clock::now() - start;
}

long Seconds(Clock::duration took) {
  return static_cast<long>(std::chrono::duration_cast<std::chrono::seconds>(took).count());
}

class NameResolution : public testing::Test {
protected:
  // Names found in one network are not known in the next one's.
  void SetUp() override {
    wininet::StartAfresh();
    isolation::CaseMayTake(120s); // a whole run's bounds, then its look-ups' end
  }
  void TearDown() override {
    // Whatever a test leaves behind ends once the system's resolver gives up on it.
    EXPECT_TRUE(SettlesToNone(60s)) << background::Running() << " look-ups still running";
  }

  const wininet::ShortBounds bounds_{{.connect = kShortConnect, .open = 2 * kShortConnect}};
};

TEST_F(NameResolution, NameServersThatNeverAnswerCostAProbeItsConnectBound) {
  OwnNetwork network(std::string(kDeadNameServers) + "options timeout:2 attempts:1\n", kDropDns);
  if (!network.WhyNot().empty()) {
    SKIP_OR_FAIL_UNDER_CI(network.WhyNot());
  }
  bool reachable = true;
  const auto took = Timed(
      [&] { network.Run([&] { reachable = Reachable("http://links.zelva.example:8080/"); }); });
  EXPECT_FALSE(reachable);
  EXPECT_LE(took, kShortConnect + kSlack);
  EXPECT_GE(took, kShortConnect - kEarly);
  EXPECT_EQ(background::Running(), 1) << "the look-up goes on behind the probe, alone";
}

TEST_F(NameResolution, ARunOfEighteenProbesKeepsItsBoundAndItsLookUpsDoNotPileUp) {
  // Each look-up takes about ten seconds to give up, the time of several probes.
  OwnNetwork network(std::string(kDeadNameServers) + "options timeout:3 attempts:1\n", kDropDns);
  if (!network.WhyNot().empty()) {
    SKIP_OR_FAIL_UNDER_CI(network.WhyNot());
  }
  int most = 0;
  const auto took = Timed([&] {
    for (const std::string url : Links) {
      bool reachable = true;
      network.Run([&] { reachable = Reachable(url); });
      EXPECT_FALSE(reachable) << url;
      most = std::max(most, background::Running());
    }
  });
  std::cout << "18 probes took " << Seconds(took) << " s, at most " << most
            << " look-ups running\n";
  EXPECT_LE(took, static_cast<int>(std::size(Links)) * kShortConnect + kSlack);
  EXPECT_LE(most, background::kMaxNameCalls);
}

TEST_F(NameResolution, ALateAnswerBlocksOnlyItsOwnName) {
  OwnNetwork network("nameserver 127.0.0.2\noptions timeout:10 attempts:1\n", "");
  if (!network.WhyNot().empty()) {
    SKIP_OR_FAIL_UNDER_CI(network.WhyNot());
  }
  std::optional<SlowDns> dns;
  int port = 0;
  int listener = -1;
  network.Run([&] {
    dns.emplace("127.0.0.2",
                std::map<std::string, Clock::duration>{{"slow.zelva.example", 3 * kShortConnect},
                                                       {"quick.zelva.example", {}}});
    // Something that answers 200 on the namespace's own loopback.
    listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof at;
    ::bind(listener, reinterpret_cast<sockaddr *>(&at), sizeof at);
    ::listen(listener, 4);
    ::getsockname(listener, reinterpret_cast<sockaddr *>(&at), &length);
    port = ntohs(at.sin_port);
  });
  std::thread server([listener] {
    const int client = ::accept(listener, nullptr, nullptr);
    char request[4096];
    static_cast<void>(::recv(client, request, sizeof request, 0));
    const std::string reply = "HTTP/1.1 200 OK\r\nContent-Length: 0\r\n\r\n";
    static_cast<void>(::send(client, reply.data(), reply.size(), MSG_NOSIGNAL));
    ::close(client);
  });
  const std::string at = ":" + std::to_string(port) + "/";
  bool slow = true;
  bool quick = false;
  const auto slowTook =
      Timed([&] { network.Run([&] { slow = Reachable("http://slow.zelva.example" + at); }); });
  const auto quickTook =
      Timed([&] { network.Run([&] { quick = Reachable("http://quick.zelva.example" + at); }); });
  server.join();
  ::close(listener);
  EXPECT_FALSE(slow);
  EXPECT_LE(slowTook, kShortConnect + kSlack);
  EXPECT_TRUE(quick) << "a name that resolves, behind one that did not yet";
  EXPECT_LT(quickTook, 2s);
  network.Run([&] { dns.reset(); });
}

// A run where the nameserver never answers for some links' names and the rest are in /etc/hosts:
// look-ups left behind by the dead names, more of them than a run of one probe at a time waits
// for, hold up none of the names that resolve. Each dead look-up gives up after twelve seconds,
// the time of the dead names' probes together.
TEST_F(NameResolution, DeadNamesListExactlyTheirLinksAndHoldUpNoneThatResolves) {
  const std::vector<std::string> dead = {"boleto.telvaro.example", "versoes.telvaro.example",
                                         "historico.telvaro.example", "ead.telvaro.example",
                                         "chat.telvaro.example"};
  std::string hosts = "127.0.0.1 localhost\n";
  std::vector<std::string> expected;
  std::vector<int> ports;
  for (const std::string url : Links) {
    const auto hostAt = url.find("://") + 3;
    const auto hostEnd = std::min(url.find_first_of(":/", hostAt), url.size());
    const std::string host = url.substr(hostAt, hostEnd - hostAt);
    const int port = url.c_str()[hostEnd] == ':' ? std::atoi(url.c_str() + hostEnd + 1) : 80;
    if (std::find(ports.begin(), ports.end(), port) == ports.end()) {
      ports.push_back(port);
    }
    if (std::find(dead.begin(), dead.end(), host) != dead.end()) {
      expected.push_back(url);
    } else if (hosts.find(" " + host + "\n") == std::string::npos) {
      hosts += "127.0.0.1 " + host + "\n";
    }
  }
  OwnNetwork network("nameserver 127.0.0.2\noptions timeout:12 attempts:1\n", kDropDns, hosts);
  if (!network.WhyNot().empty()) {
    SKIP_OR_FAIL_UNDER_CI(network.WhyNot());
  }
  std::optional<loopback::AnsweringPorts> servers;
  network.Run([&] { servers.emplace(ports); });
  std::vector<std::string> blocked;
  int most = 0;
  for (const std::string url : Links) {
    bool reachable = false;
    network.Run([&] { reachable = Reachable(url); });
    if (!reachable) {
      blocked.push_back(url);
    }
    most = std::max(most, background::Running());
  }
  network.Run([&] { servers.reset(); });
  EXPECT_EQ(blocked, expected);
  EXPECT_GE(most, static_cast<int>(dead.size()) - 1) << "the dead look-ups overlapped";
}

// Addresses are never looked up, nor is a name with a label longer than DNS carries, nor a link's
// name when a proxy given by its address carries the request; the nameserver sees a name it can.
TEST_F(NameResolution, AProbeAsksDnsNothingOfWhatNeedsNoLookUp) {
  OwnNetwork network("nameserver 127.0.0.2\noptions timeout:1 attempts:1\n", "");
  if (!network.WhyNot().empty()) {
    SKIP_OR_FAIL_UNDER_CI(network.WhyNot());
  }
  std::optional<SlowDns> dns;
  network.Run([&] {
    dns.emplace("127.0.0.2", std::map<std::string, Clock::duration>{{"quick.zelva.example", {}}});
  });
  // Port 1: nothing listens in the namespace, so each probe ends as soon as it connects.
  const std::vector<std::string> noLookUp = {"http://127.0.0.1:1/", "http://[::1]:1/",
                                             "http://" + std::string(64, 'x') + ".invalid/"};
  for (const std::string &url : noLookUp) {
    network.Run([&] { EXPECT_FALSE(Reachable(url)) << url; });
  }
  ::setenv("http_proxy", "http://127.0.0.1:1", 1);
  network.Run([&] { EXPECT_FALSE(Reachable(Links[0])); });
  ::unsetenv("http_proxy");
  EXPECT_EQ(dns->Queries(), 0);
  network.Run([&] { EXPECT_FALSE(Reachable("http://quick.zelva.example:1/")); });
  EXPECT_GT(dns->Queries(), 0) << "the nameserver sees what is asked";
  network.Run([&] { dns.reset(); });
}

// A name found is known for the probes after it, as the system's cache would keep it: a run asks
// for each of its names once. One not found is asked again; and a fresh start knows nothing.
TEST_F(NameResolution, ANameFoundIsLookedUpOnceAndOneNotFoundEachTime) {
  OwnNetwork network("nameserver 127.0.0.2\noptions timeout:1 attempts:1\n", "");
  if (!network.WhyNot().empty()) {
    SKIP_OR_FAIL_UNDER_CI(network.WhyNot());
  }
  std::optional<SlowDns> dns;
  network.Run([&] {
    dns.emplace("127.0.0.2", std::map<std::string, Clock::duration>{{"quick.zelva.example", {}}});
  });
  const auto queriesFor = [&](const std::string &url) {
    const int before = dns->Queries();
    network.Run([&] { EXPECT_FALSE(Reachable(url)) << url; }); // port 1: nothing listens
    return dns->Queries() - before;
  };
  EXPECT_GT(queriesFor("http://quick.zelva.example:1/"), 0);
  EXPECT_EQ(queriesFor("http://quick.zelva.example:1/other"), 0);
  EXPECT_GT(queriesFor("http://missing.zelva.example:1/"), 0);
  EXPECT_GT(queriesFor("http://missing.zelva.example:1/"), 0);
  wininet::StartAfresh();
  EXPECT_GT(queriesFor("http://quick.zelva.example:1/"), 0);
  network.Run([&] { dns.reset(); });
}

// --- names whose look-up the test holds -----------------------------------------------------

// Names under kHeldDomain are this program's own: its getaddrinfo (at the end of this file) answers
// them with 127.0.0.1 without asking any nameserver, counts how often each is asked, and, while a
// HoldLookUps lives, answers only once it is released. So a look-up stays unanswered as long as a
// case likes, with no namespace.
constexpr std::string_view kHeldDomain = ".held.test";

class HeldNames {
public:
  // Never destroyed: a look-up left behind by its probe may outlive the case.
  static HeldNames &Of() {
    static auto *names = new HeldNames;
    return *names;
  }
  // getaddrinfo's part: counts the look-up, and waits while held.
  void LookUp(const std::string &name) {
    std::unique_lock lock(mutex_);
    ++lookUps_[name];
    changed_.notify_all();
    changed_.wait(lock, [this] { return !held_; });
  }
  void Hold(bool held) {
    const std::lock_guard lock(mutex_);
    held_ = held;
    if (held) {
      lookUps_.clear();
    }
    changed_.notify_all();
  }
  int LookUps(const std::string &name) {
    const std::lock_guard lock(mutex_);
    return lookUps_[name];
  }
  // Whether `name` has been asked `count` times, waiting up to `within` for it.
  bool Asked(const std::string &name, int count, Clock::duration within) {
    std::unique_lock lock(mutex_);
    return changed_.wait_for(lock, within, [&] { return lookUps_[name] >= count; });
  }

private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool held_ = false;
  std::map<std::string, int> lookUps_;
};

class HoldLookUps {
public:
  HoldLookUps() { HeldNames::Of().Hold(true); }
  ~HoldLookUps() { Release(); }
  HoldLookUps(const HoldLookUps &) = delete;
  HoldLookUps &operator=(const HoldLookUps &) = delete;
  void Release() { HeldNames::Of().Hold(false); }
};

class HeldLookUp : public testing::Test {
protected:
  void SetUp() override { wininet::StartAfresh(); }
  void TearDown() override {
    EXPECT_TRUE(SettlesToNone(5s)) << background::Running() << " look-ups still running";
    wininet::StartAfresh();
  }

  std::string Url(const std::string &name) const {
    return "http://" + name + ":" + std::to_string(server_.Port()) + "/";
  }

  loopback::HttpServer server_ = [] {
    loopback::HttpServer server;
    server.Route("/", {});
    return server;
  }();
};

// A second probe of a name still being looked up joins that look-up: one question for both, and
// both answered as soon as it is.
TEST_F(HeldLookUp, ASecondProbeOfANameJoinsItsLookUpInProgress) {
  const std::string name = "joined" + std::string(kHeldDomain);
  std::future<bool> first;
  std::future<bool> second;
  HoldLookUps hold; // released before the probes are waited for, however the case ends
  first = std::async(std::launch::async, [&] { return Reachable(Url(name)); });
  ASSERT_TRUE(HeldNames::Of().Asked(name, 1, 5s)) << "the first probe asked nothing";
  second = std::async(std::launch::async, [&] { return Reachable(Url(name)); });
  // Time for the second probe to reach the look-up, and to ask again were it to.
  static_cast<void>(HeldNames::Of().Asked(name, 2, 1s));
  hold.Release();
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get());
  EXPECT_EQ(HeldNames::Of().LookUps(name), 1) << "the second probe started a look-up of its own";
}

// Background calls of the names' kind that hold their places until the case ends, however it ends.
class TakenPlaces {
public:
  explicit TakenPlaces(int count) {
    for (int i = 0; i < count; ++i) {
      static_cast<void>(background::Run<int>(Kind::Name, "taken " + std::to_string(i), gate_.Work(),
                                             Clock::now()));
    }
  }
  ~TakenPlaces() { gate_.Release(); }
  TakenPlaces(const TakenPlaces &) = delete;
  TakenPlaces &operator=(const TakenPlaces &) = delete;

private:
  Gate gate_;
};

// With every place for look-ups taken, one by the look-up of the name, a second probe of that name
// still joins it: it neither waits for a place of its own nor asks again once one is freed.
TEST_F(HeldLookUp, ASecondProbeJoinsItsNamesLookUpWithEveryPlaceTaken) {
  const std::string name = "crowded" + std::string(kHeldDomain);
  std::future<bool> first;
  std::future<bool> second;
  HoldLookUps hold;
  first = std::async(std::launch::async, [&] { return Reachable(Url(name)); });
  ASSERT_TRUE(HeldNames::Of().Asked(name, 1, 5s)) << "the first probe asked nothing";
  const TakenPlaces others(background::kMaxNameCalls - 1);
  ASSERT_EQ(background::Running(Kind::Name), background::kMaxNameCalls);
  const auto start = Clock::now();
  second = std::async(std::launch::async, [&] { return Reachable(Url(name)); });
  // Time for the second probe to reach the look-up, and to ask again were it to.
  static_cast<void>(HeldNames::Of().Asked(name, 2, 1s));
  hold.Release();
  EXPECT_TRUE(first.get());
  EXPECT_TRUE(second.get()) << "the second probe found no place to look the name up";
  EXPECT_LT(Clock::now() - start, kConnect / 2);
  EXPECT_EQ(HeldNames::Of().LookUps(name), 1)
      << "the second probe waited for a place of its own, and asked again once it had one";
}

// A look-up that does not answer costs a probe its connect bound, not its whole open bound. It goes
// on behind the probe, and the next probe of the name joins it rather than asking again.
TEST_F(HeldLookUp, AProbeWaitsForItsLookUpNoLongerThanTheConnectBound) {
  const wininet::ShortBounds bounds({.connect = kShortConnect, .open = 2 * kShortConnect});
  const std::string name = "unanswered" + std::string(kHeldDomain);
  std::future<bool> next;
  HoldLookUps hold;
  bool reachable = true;
  const auto took = Timed([&] { reachable = Reachable(Url(name)); });
  EXPECT_FALSE(reachable);
  EXPECT_LE(took, kShortConnect + kSlack);
  EXPECT_GE(took, kShortConnect - kEarly);
  EXPECT_EQ(background::Running(), 1) << "the look-up goes on behind the probe";
  next = std::async(std::launch::async, [&] { return Reachable(Url(name)); });
  static_cast<void>(HeldNames::Of().Asked(name, 2, 1s));
  hold.Release();
  EXPECT_TRUE(next.get()) << "the look-up's late answer serves the next probe";
  EXPECT_EQ(HeldNames::Of().LookUps(name), 1) << "the next probe started a look-up of its own";
}

} // namespace

// This program's getaddrinfo: the held names as above, every other name the system's.
extern "C" int getaddrinfo(const char *node, const char *service, const addrinfo *hints,
                           addrinfo **found) {
  using System = int (*)(const char *, const char *, const addrinfo *, addrinfo **);
  static const auto systems = reinterpret_cast<System>(::dlsym(RTLD_NEXT, "getaddrinfo"));
  if (node != nullptr && std::string_view(node).ends_with(kHeldDomain)) {
    HeldNames::Of().LookUp(node);
    node = "127.0.0.1";
  }
  return systems(node, service, hints, found);
}
