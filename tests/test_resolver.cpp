// Name look-ups within the connect bound, whatever the system's resolver does: the background
// calls' pool on its own; whole probes of names whose look-up this program's own getaddrinfo holds;
// then whole probes on a thread in network and mount namespaces of the test's own, whose
// /etc/resolv.conf names nameservers that never answer or answer late.
#include "bounded/background.h"
#include "links.h"
#include "support/isolation.h"
#include "support/loopback.h"
#include "support/skips.h"
#include "support/temp_folder.h"
#include "wininet_handles.h"

#include <wininet.h>

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <dlfcn.h>
#include <netdb.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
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

constexpr auto kConnect = 10s;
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
        gate.Release();
        background::Run<std::string>(Kind::Name, "typed", text, Clock::now() + 5s);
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

// --- a resolver of the test's own -----------------------------------------------------------

// Answers each name it knows with 127.0.0.1 (and no IPv6 address) after that name's delay, and
// any other name at once with "no such name". Plain UDP on port 53 of `address`.
class SlowDns {
public:
  SlowDns(const char *address, std::map<std::string, Clock::duration> delays)
      : delays_(std::move(delays)), socket_(::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0)) {
    sockaddr_in at{};
    at.sin_family = AF_INET;
    at.sin_port = htons(53);
    ::inet_pton(AF_INET, address, &at.sin_addr);
    if (socket_ < 0 || ::bind(socket_, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0) {
      throw std::runtime_error(std::string("DNS listener: ") + std::strerror(errno));
    }
    thread_ = std::thread([this] { Serve(); });
  }
  ~SlowDns() {
    stop_ = true;
    thread_.join();
    ::close(socket_);
  }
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

  // The question's name, dotted, or "" where the query cannot be read.
  static std::string NameOf(const std::string &query, std::size_t &end) {
    std::string name;
    std::size_t at = 12;
    while (at < query.size() && query[at] != 0) {
      const auto length = static_cast<unsigned char>(query[at]);
      if (length > 63 || at + 1 + length > query.size()) {
        return {};
      }
      name += (name.empty() ? "" : ".") + query.substr(at + 1, length);
      at += 1 + length;
    }
    end = at + 5; // the root label, type and class
    return end <= query.size() ? name : std::string();
  }

  std::optional<Due> Answer(const std::string &query, const sockaddr_in &from) const {
    std::size_t end = 0;
    const std::string name = NameOf(query, end);
    if (name.empty()) {
      return std::nullopt;
    }
    const bool ipv4 = query[end - 4] == 0 && query[end - 3] == 1;
    const auto known = delays_.find(name);
    std::string reply = query.substr(0, end);
    reply[2] = static_cast<char>(0x81); // an answer, recursion desired
    reply[3] = static_cast<char>(known == delays_.end() ? 0x83 : 0x80); // no such name, or fine
    reply[6] = 0;
    reply[7] = known != delays_.end() && ipv4 ? 1 : 0;
    reply[8] = reply[9] = reply[10] = reply[11] = 0;
    if (reply[7] == 1) {
      reply += std::string("\xc0\x0c\x00\x01\x00\x01\x00\x00\x00\x3c\x00\x04\x7f\x00\x00\x01", 16);
    }
    const auto delay = known == delays_.end() ? Clock::duration{} : known->second;
    return Due{Clock::now() + delay, std::move(reply), from};
  }

  void Serve() {
    std::vector<Due> due;
    while (!stop_) {
      pollfd ready{socket_, POLLIN, 0};
      if (::poll(&ready, 1, 20) == 1) {
        char buffer[512];
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const auto got = ::recvfrom(socket_, buffer, sizeof buffer, 0,
                                    reinterpret_cast<sockaddr *>(&from), &length);
        queries_ += got > 0 ? 1 : 0;
        if (got > 12) {
          if (auto answer = Answer(std::string(buffer, static_cast<std::size_t>(got)), from)) {
            due.push_back(std::move(*answer));
          }
        }
      }
      for (auto it = due.begin(); it != due.end();) {
        if (it->when > Clock::now()) {
          ++it;
          continue;
        }
        ::sendto(socket_, it->reply.data(), it->reply.size(), 0,
                 reinterpret_cast<const sockaddr *>(&it->to), sizeof it->to);
        it = due.erase(it);
      }
    }
  }

  std::map<std::string, Clock::duration> delays_;
  int socket_;
  std::atomic<int> queries_{0};
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A thread of its own in new network and mount namespaces, where /etc/resolv.conf holds the
// test's text and only loopback is up. What it runs resolves there, and so do the look-ups it
// leaves behind, however long they outlast it. The host's network and files are never touched.
class OwnNetwork {
public:
  // `hosts`, where given, stands in for /etc/hosts.
  OwnNetwork(const std::string &resolvConf, const std::string &setUp,
             const std::string &hosts = "") {
    std::ofstream(folder_.Path() / "resolv.conf") << resolvConf;
    if (!hosts.empty()) {
      std::ofstream(folder_.Path() / "hosts") << hosts;
    }
    thread_ = std::thread([this, setUp] { Serve(setUp); });
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [this] { return ready_; });
  }
  ~OwnNetwork() {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    changed_.notify_all();
    thread_.join();
  }
  OwnNetwork(const OwnNetwork &) = delete;
  OwnNetwork &operator=(const OwnNetwork &) = delete;

  const std::string &WhyNot() const { return why_; }

  // Runs `job` on the namespaced thread and waits for it.
  void Run(std::function<void()> job) {
    std::unique_lock lock(mutex_);
    job_ = std::move(job);
    changed_.notify_all();
    changed_.wait(lock, [this] { return !job_; });
  }

private:
  std::string Enter(const std::string &setUp) const {
    if (::unshare(CLONE_NEWNS | CLONE_NEWNET) != 0) {
      return std::string("no namespaces of our own: ") + std::strerror(errno);
    }
    if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
        ::mount((folder_.Path() / "resolv.conf").c_str(), "/etc/resolv.conf", nullptr, MS_BIND,
                nullptr) != 0) {
      return std::string("cannot put a resolv.conf of our own in place: ") + std::strerror(errno);
    }
    const auto hosts = folder_.Path() / "hosts";
    if (std::filesystem::exists(hosts) &&
        ::mount(hosts.c_str(), "/etc/hosts", nullptr, MS_BIND, nullptr) != 0) {
      return std::string("cannot put a hosts file of our own in place: ") + std::strerror(errno);
    }
    if (std::system(("ip link set lo up" + setUp).c_str()) != 0) {
      return "ip or iptables failed in the namespace";
    }
    return {};
  }

  void Serve(const std::string &setUp) {
    const std::string why = Enter(setUp);
    std::unique_lock lock(mutex_);
    why_ = why;
    ready_ = true;
    changed_.notify_all();
    while (true) {
      changed_.wait(lock, [this] { return stop_ || job_; });
      if (stop_) {
        return;
      }
      job_();
      job_ = nullptr;
      changed_.notify_all();
    }
  }

  TempFolder folder_{"resolver"};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> job_;
  bool ready_ = false;
  bool stop_ = false;
  std::string why_;
  std::thread thread_;
};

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
    isolation::CaseMayTake(300s); // a whole run's bounds, then its look-ups' end
  }
  void TearDown() override {
    // Whatever a test leaves behind ends once the system's resolver gives up on it.
    EXPECT_TRUE(SettlesToNone(90s)) << background::Running() << " look-ups still running";
  }
};

TEST_F(NameResolution, NameServersThatNeverAnswerCostAProbeItsConnectBound) {
  OwnNetwork network(std::string(kDeadNameServers) + "options timeout:2 attempts:2\n", kDropDns);
  if (!network.WhyNot().empty()) {
    SKIP_OR_FAIL_UNDER_CI(network.WhyNot());
  }
  bool reachable = true;
  const auto took = Timed(
      [&] { network.Run([&] { reachable = Reachable("http://links.zelva.example:8080/"); }); });
  EXPECT_FALSE(reachable);
  EXPECT_LE(took, kConnect + kSlack);
  EXPECT_GE(took, kConnect - kEarly);
  EXPECT_EQ(background::Running(), 1) << "the look-up goes on behind the probe, alone";
}

TEST_F(NameResolution, ARunOfEighteenProbesKeepsItsBoundAndItsLookUpsDoNotPileUp) {
  // The resolver's own defaults: each look-up takes about a minute to give up.
  OwnNetwork network(kDeadNameServers, kDropDns);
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
  EXPECT_LE(took, static_cast<int>(std::size(Links)) * kConnect + kSlack);
  EXPECT_LE(most, background::kMaxNameCalls);
}

TEST_F(NameResolution, ALateAnswerBlocksOnlyItsOwnName) {
  OwnNetwork network("nameserver 127.0.0.2\noptions timeout:30 attempts:1\n", "");
  if (!network.WhyNot().empty()) {
    SKIP_OR_FAIL_UNDER_CI(network.WhyNot());
  }
  std::optional<SlowDns> dns;
  int port = 0;
  int listener = -1;
  network.Run([&] {
    dns.emplace("127.0.0.2", std::map<std::string, Clock::duration>{{"slow.zelva.example", 30s},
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
  EXPECT_LE(slowTook, kConnect + kSlack);
  EXPECT_TRUE(quick) << "a name that resolves, behind one that did not yet";
  EXPECT_LT(quickTook, 2s);
  network.Run([&] { dns.reset(); });
}

// Answers 200 to every request on each port of the namespace's loopback, until destroyed.
class Answering {
public:
  // Call on a thread inside the namespace: the listeners are made there.
  explicit Answering(const std::vector<int> &ports) {
    for (const int port : ports) {
      const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
      const int on = 1;
      ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
      sockaddr_in at{};
      at.sin_family = AF_INET;
      at.sin_port = htons(static_cast<std::uint16_t>(port));
      at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
      if (::bind(listener, reinterpret_cast<sockaddr *>(&at), sizeof at) != 0 ||
          ::listen(listener, 16) != 0) {
        throw std::runtime_error("port " + std::to_string(port) + ": " + std::strerror(errno));
      }
      listeners_.push_back(listener);
    }
    thread_ = std::thread([this] { Serve(); });
  }
  ~Answering() {
    stop_ = true;
    thread_.join();
    for (const int listener : listeners_) {
      ::close(listener);
    }
  }
  Answering(const Answering &) = delete;
  Answering &operator=(const Answering &) = delete;

private:
  void Serve() {
    std::vector<pollfd> ready;
    for (const int listener : listeners_) {
      ready.push_back({listener, POLLIN, 0});
    }
    while (!stop_) {
      if (::poll(ready.data(), ready.size(), 20) <= 0) {
        continue;
      }
      for (const pollfd &one : ready) {
        if ((one.revents & POLLIN) == 0) {
          continue;
        }
        const int client = ::accept(one.fd, nullptr, nullptr);
        char request[4096];
        static_cast<void>(::recv(client, request, sizeof request, 0));
        const std::string reply =
            "HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        static_cast<void>(::send(client, reply.data(), reply.size(), MSG_NOSIGNAL));
        ::close(client);
      }
    }
  }

  std::vector<int> listeners_;
  std::atomic<bool> stop_{false};
  std::thread thread_;
};

// A run where the nameserver never answers for some links' names and the rest are in /etc/hosts:
// look-ups left behind by the dead names, more of them than a run of one probe at a time waits
// for, hold up none of the names that resolve. Each dead look-up gives up after a minute.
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
  OwnNetwork network("nameserver 127.0.0.2\noptions timeout:30 attempts:2\n", kDropDns, hosts);
  if (!network.WhyNot().empty()) {
    SKIP_OR_FAIL_UNDER_CI(network.WhyNot());
  }
  std::optional<Answering> servers;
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

// A look-up that does not answer costs a probe its connect bound, not its whole open bound. It goes
// on behind the probe, and the next probe of the name joins it rather than asking again.
TEST_F(HeldLookUp, AProbeWaitsForItsLookUpNoLongerThanTheConnectBound) {
  const std::string name = "unanswered" + std::string(kHeldDomain);
  std::future<bool> next;
  HoldLookUps hold;
  bool reachable = true;
  const auto took = Timed([&] { reachable = Reachable(Url(name)); });
  EXPECT_FALSE(reachable);
  EXPECT_LE(took, kConnect + kSlack);
  EXPECT_GE(took, kConnect - kEarly);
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
