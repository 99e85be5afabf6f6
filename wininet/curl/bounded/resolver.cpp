/*
 * Looks up host names with getaddrinfo on a background thread of the Name kind, bounded by the
 * caller's deadline, and turns each address into numeric text. Answers with no error are kept in
 * one process-wide table for kKnownFor, so a repeated Resolve of the same host skips the resolver
 * until the entry runs out. Forget empties that table, and ResolveEntry formats the found
 * addresses for libcurl.
 */
#include "resolver.h"

#include "lasting.h"
#include "owned.h"
#include "preconfig/host_port.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <sys/socket.h>

#include <algorithm>
#include <map>
#include <memory>
#include <mutex>

namespace wininet::resolver {
namespace {

Addresses LookUp(const std::string &host) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo *list = nullptr;
  Addresses addresses;
  // On failure, list may stay null: the loop then adds nothing, and Owned frees whatever the call
  // returned.
  addresses.error = ::getaddrinfo(host.c_str(), nullptr, &hints, &list);
  const Owned<addrinfo, ::freeaddrinfo> owned(list);
  for (const addrinfo *entry = list; entry != nullptr; entry = entry->ai_next) {
    char text[INET6_ADDRSTRLEN] = {};
    // NI_NUMERICHOST gives address text only; an entry that cannot be converted is skipped.
    if (::getnameinfo(entry->ai_addr, entry->ai_addrlen, text, sizeof text, nullptr, 0,
                      NI_NUMERICHOST) == 0) {
      addresses.found.emplace_back(text);
    }
  }
  // A success that yields no usable text counts as EAI_NONAME, so it is reported as a failure and
  // never cached.
  if (addresses.error == 0 && addresses.found.empty()) {
    addresses.error = EAI_NONAME;
  }
  return addresses;
}

// Names found, until when they are known; a handful at most, as a run has eleven.
class Known {
public:
  std::optional<Addresses> Find(const std::string &host) {
    const std::lock_guard lock(mutex_);
    const auto found = names_.find(host);
    // An entry that has run out is treated as absent here; Add sweeps such entries away.
    if (found == names_.end() || found->second.until <= background::Clock::now()) {
      return std::nullopt;
    }
    return found->second.addresses;
  }
  void Add(const std::string &host, const Addresses &addresses) {
    const std::lock_guard lock(mutex_);
    const auto now = background::Clock::now();
    // Entries that have run out go first; if the table still holds kMaxKnown (64) entries, the one
    // that ends soonest is dropped to make room.
    std::erase_if(names_, [now](const auto &entry) { return entry.second.until <= now; });
    if (names_.size() >= kMaxKnown) {
      names_.erase(std::min_element(names_.begin(), names_.end(), [](const auto &a, const auto &b) {
        return a.second.until < b.second.until;
      }));
    }
    // Replaces any entry already held for host and restarts its kKnownFor period.
    names_[host] = {addresses, now + kKnownFor};
  }
  void Clear() {
    const std::lock_guard lock(mutex_);
    names_.clear();
  }

private:
  static constexpr std::size_t kMaxKnown = 64;
  struct Entry {
    // cppcheck-suppress unusedStructMember ; read by Find, through the map
    Addresses addresses;
    background::Clock::time_point until;
  };
  std::mutex mutex_;
  std::map<std::string, Entry> names_;
};

Known &TheKnown() {
  return Lasting<Known>();
}

} // namespace

bool IsAddress(const std::string &host) {
  if (host.starts_with('[')) {
    return true; // only an IPv6 address is bracketed; libcurl reads it, zone and all
  }
  return preconfig::IsAddress(host);
}

std::optional<Addresses> Resolve(const std::string &host, Deadline deadline) {
  // A cached answer returns at once and starts no background call.
  if (auto known = TheKnown().Find(host)) {
    return known;
  }
  auto addresses = background::Run<Addresses>(
      background::Kind::Name, host, [host] { return LookUp(host); }, deadline.At());
  // Timeouts (nullopt) and lookup errors are not cached, so the next call asks the resolver again.
  if (addresses && addresses->error == 0) {
    TheKnown().Add(host, *addresses);
  }
  return addresses;
}

void Forget() {
  TheKnown().Clear();
}

std::string ResolveEntry(const std::string &host, int port, const std::vector<std::string> &found) {
  // Builds "host:port:" followed by each address passed through WithBrackets, joined by commas;
  // with an empty found, the entry is just "host:port:".
  std::string entry = host + ":" + std::to_string(port) + ":";
  for (std::size_t i = 0; i < found.size(); ++i) {
    entry += (i == 0 ? "" : ",") + preconfig::WithBrackets(found[i]);
  }
  return entry;
}

} // namespace wininet::resolver
