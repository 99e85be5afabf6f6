#include "connections.h"

#include "http/trace.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace wininet::pooled {
namespace {

// The address libcurl connects to, as it writes addresses in its callbacks.
std::string AddressOf(const curl_sockaddr &address, int &port) {
  char text[INET6_ADDRSTRLEN] = {};
  if (address.family == AF_INET) {
    const auto &v4 = reinterpret_cast<const sockaddr_in &>(address.addr);
    port = ntohs(v4.sin_port);
    ::inet_ntop(AF_INET, &v4.sin_addr, text, sizeof text);
  } else if (address.family == AF_INET6) {
    const auto &v6 = reinterpret_cast<const sockaddr_in6 &>(address.addr);
    port = ntohs(v6.sin6_port);
    ::inet_ntop(AF_INET6, &v6.sin6_addr, text, sizeof text);
  }
  return text;
}

// What waits to be read on a kept connection: nothing, the bytes of an answer nobody asked for,
// or its end. Either of the last two, and the next request's answer could not be told from it.
Found Waiting(curl_socket_t socket) {
  char byte = 0;
  const ssize_t got = ::recv(socket, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  if (got > 0) {
    return Found::Unread;
  }
  return got == 0 || (errno != EAGAIN && errno != EWOULDBLOCK) ? Found::Ended : Found::Clean;
}

void TraceFound(Found found) {
  switch (found) {
  case Found::New:
    http::trace::Say("connection: new");
    break;
  case Found::Clean:
    http::trace::Say("connection: kept from an earlier request, clean");
    break;
  case Found::Unread:
    http::trace::Say("connection: a kept one held bytes nobody asked for; closed, and a new one "
                     "made");
    break;
  case Found::Ended:
    http::trace::Say("connection: a kept one had been closed by the server; a new one made");
    break;
  }
}

// libcurl closes a kept, idle connection of its own accord: one it found dead as it chose one for
// a request after our look (libcurl 8 drains what it held first, so that it can close without a
// reset: then nothing tells what), the oldest past the pool's limit, or one idle past its age.
void TraceLibcurlsClose(Found found) {
  http::trace::Say(found == Found::Unread  ? "connection: libcurl closed a kept one that held "
                                             "bytes nobody asked for"
                   : found == Found::Ended ? "connection: libcurl closed a kept one the server "
                                             "had closed"
                                           : "connection: libcurl closed a kept one it would not "
                                             "use again (found dead, the oldest past the pool's "
                                             "limit, or idle too long)");
}

} // namespace

curl_socket_t Connections::Open(const curl_sockaddr &address, const Transfer *by) {
  const int socket = ::socket(address.family, address.socktype | SOCK_CLOEXEC, address.protocol);
  if (socket < 0) {
    return CURL_SOCKET_BAD;
  }
  Connection &opened = sockets_[socket];
  opened = Connection{};
  opened.id = ++opened_;
  opened.peer = AddressOf(address, opened.peerPort);
  opened.user = by;
  Counted();
  return socket;
}

int Connections::Close(curl_socket_t socket, bool traced) {
  const auto found = sockets_.find(socket);
  if (found != sockets_.end()) {
    const Connection &closed = found->second;
    if (traced && closed.user == nullptr && closed.served && !closed.setAside) {
      TraceLibcurlsClose(Waiting(socket));
    }
    sockets_.erase(found);
    Counted();
  }
  return ::close(socket);
}

Found Connections::BeforeRequest(const Transfer *by, std::string_view peer, int peerPort,
                                 int localPort) {
  const auto chosen = std::find_if(sockets_.begin(), sockets_.end(), [&](const auto &entry) {
    const Connection &known = entry.second;
    return known.peer == peer && known.peerPort == peerPort &&
           (known.localPort == localPort || (known.localPort == 0 && known.user == by));
  });
  const auto last = lastOn_.find(by);
  if (last != lastOn_.end() && (chosen == sockets_.end() || chosen->second.id != last->second)) {
    http::trace::Say("connection: libcurl sends the request again, on another connection");
  }
  if (chosen == sockets_.end()) {
    http::trace::Say("connection: new");
    return Found::New; // nothing known of it: no request has gone on it
  }
  // The attempts it won over are gone, told of or not.
  std::erase_if(sockets_, [&](const auto &entry) {
    return entry.first != chosen->first && entry.second.user == by && entry.second.localPort == 0;
  });
  Connection &connection = chosen->second;
  if (connection.setAside) {
    // Told as it was set aside; libcurl 7.88 takes one with bytes still unread for alive.
    return Found::Ended;
  }
  const Found found = connection.served ? Waiting(chosen->first) : Found::New;
  const bool same = last != lastOn_.end() && last->second == connection.id;
  connection.localPort = localPort;
  connection.user = by;
  connection.served = true;
  lastOn_[by] = connection.id;
  Counted();
  if (same && found == Found::Clean) {
    http::trace::Say("connection: the same again, clean, for the login the proxy asked for");
  } else {
    TraceFound(found);
  }
  return found;
}

void Connections::SetAsideUnclean() {
  for (auto &[socket, connection] : sockets_) {
    if (connection.user != nullptr || !connection.served || connection.setAside) {
      continue;
    }
    const Found found = Waiting(socket);
    if (found == Found::Unread || found == Found::Ended) {
      http::trace::Say(found == Found::Unread ? "connection: a kept one held bytes nobody asked "
                                                "for; closed before the request"
                                              : "connection: a kept one had been closed by the "
                                                "server; closed before the request");
      // Ended both ways, its number still libcurl's: libcurl finds it dead and closes it.
      ::shutdown(socket, SHUT_RDWR);
      connection.setAside = true;
    }
  }
}

void Connections::Ended(const Transfer *by) {
  lastOn_.erase(by);
  std::erase_if(sockets_, [by](const auto &entry) {
    return entry.second.user == by && entry.second.localPort == 0;
  });
  for (auto &[socket, connection] : sockets_) {
    if (connection.user == by) {
      connection.user = nullptr;
    }
  }
  Counted();
}

curl_socket_t Connections::SocketOf(const Transfer *by) const {
  for (const auto &[socket, connection] : sockets_) {
    if (connection.user == by && connection.localPort != 0) {
      return socket;
    }
  }
  return CURL_SOCKET_BAD;
}

} // namespace wininet::pooled
