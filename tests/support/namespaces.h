// Network namespaces of a test's own, each with only loopback up and a firewall of the test's
// choosing; the machine's own network and files are never touched. Each says why where the
// machine refuses them (WhyNot() not empty): the test then skips, or fails under CI.
#pragma once

#include "support/fd.h"
#include "support/temp_folder.h"

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>

// Moves this thread into a network namespace of its own whose firewall drops every TCP segment
// that arrives, as one that silently discards connection attempts does; back home when destroyed.
// Commands started meanwhile run in the namespace too.
class DroppingNetwork {
public:
  DroppingNetwork();
  ~DroppingNetwork();
  DroppingNetwork(const DroppingNetwork &) = delete;
  DroppingNetwork &operator=(const DroppingNetwork &) = delete;

  const std::string &WhyNot() const { return why_; }

private:
  Fd home_;
  bool entered_ = false;
  std::string why_;
};

// A thread of its own in new network and mount namespaces, where /etc/resolv.conf holds the
// test's text and only loopback is up. What it runs resolves there, and so do the look-ups it
// leaves behind, however long they outlast it. The host's network and files are never touched.
class OwnNetwork {
public:
  // `setUp`, shell commands after " && ", runs once loopback is up (" && iptables ..."); `hosts`,
  // where given, stands in for /etc/hosts.
  OwnNetwork(const std::string &resolvConf, const std::string &setUp,
             const std::string &hosts = "");
  ~OwnNetwork();
  OwnNetwork(const OwnNetwork &) = delete;
  OwnNetwork &operator=(const OwnNetwork &) = delete;

  const std::string &WhyNot() const { return why_; }

  // Runs `job` on the namespaced thread and waits for it.
  void Run(std::function<void()> job);

private:
  std::string Enter(const std::string &setUp) const;
  void Serve(const std::string &setUp);

  TempFolder folder_{"resolver"};
  std::mutex mutex_;
  std::condition_variable changed_;
  std::function<void()> job_;
  bool ready_ = false;
  bool stop_ = false;
  std::string why_;
  std::thread thread_;
};
