// What a pool knows of its connections, each told by libcurl itself: a socket opened through its
// open-socket callback (with the address it connects to), used for a request through its
// before-request callback (with the ends it names), closed through its close-socket callback. No
// socket is matched through the kernel or guessed at. This is also the one place that decides
// whether a kept connection is used again: only where nothing unread waits in it. Each idle one
// is looked at before a transfer starts (SetAsideUnclean), on libcurl 7.88 and 8 alike, and the
// one libcurl chooses once more before the request goes on it (BeforeRequest).
//
// libcurl 7.88 closes a connection attempt it gives up (a connect time-out, a transfer removed
// while connecting) without its close-socket callback: the attempts a transfer opened and that
// never carried a request are forgotten once it has a connection, or has ended (Ended). libcurl 8
// tells of those too.
#pragma once

#include <curl/curl.h>

#include <atomic>
#include <map>
#include <string>
#include <string_view>

namespace wininet::pooled {

class Transfer;

// What BeforeRequest found on the connection chosen for a request.
enum class Found {
  New,    // made for it
  Clean,  // kept from an earlier request, nothing unread in it
  Unread, // kept, and holding bytes nobody asked for: not used
  Ended,  // kept, and closed or reset by the server meanwhile: not used
};

class Connections {
public:
  // A socket for `by` to connect to `address`; CURL_SOCKET_BAD where none can be had.
  curl_socket_t Open(const curl_sockaddr &address, const Transfer *by);
  // libcurl closes `socket`. Where it was kept and idle, libcurl has judged it, and `traced` says
  // so with what it found in it.
  int Close(curl_socket_t socket, bool traced);
  // Before a request of `by`, on the connection to peer:peerPort from localPort, as libcurl names
  // them: the connection is known from here on, and used again only if clean. Traced.
  Found BeforeRequest(const Transfer *by, std::string_view peer, int peerPort, int localPort);
  // Before a transfer: each idle kept connection that holds anything unread, or the server's end,
  // is ended (shut down, its socket left to libcurl, which then finds it dead and closes it).
  // Traced.
  void SetAsideUnclean();
  // `by` is no longer libcurl's: its connection, if kept, is idle, and its given-up attempts gone.
  void Ended(const Transfer *by);
  // The socket of the connection `by` is on; CURL_SOCKET_BAD where it has none.
  curl_socket_t SocketOf(const Transfer *by) const;
  // Sockets open, attempts included; any thread may ask.
  int Count() const { return count_.load(); }

private:
  struct Connection {
    unsigned long id = 0; // in the order opened: a socket's number is used again once closed
    std::string peer;     // address, as the open-socket callback gave it
    int peerPort = 0;
    int localPort = 0;              // 0: an attempt, not yet used for a request
    const Transfer *user = nullptr; // the transfer on it; none where idle
    bool served = false;            // it has carried a request
    bool setAside = false;          // found unclean, and ended for libcurl to close
  };
  void Counted() { count_ = static_cast<int>(sockets_.size()); }

  std::map<curl_socket_t, Connection> sockets_;
  std::map<const Transfer *, unsigned long> lastOn_; // the connection of each one's last request
  unsigned long opened_ = 0;
  std::atomic<int> count_{0};
};

} // namespace wininet::pooled
