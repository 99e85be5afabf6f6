// Holds every packet of one netfilter queue for a set time, then lets it through in the order it
// came: a round-trip time on the loopback of the bench's own network namespace, where the kernel
// has no netem. A loopback packet crosses OUTPUT once, so holding each for half the round-trip
// time gives the whole of it; the kernel still sends its own acknowledgements when it would.
//
//   delay_loopback QUEUE
//
// Prints "ready" once it holds the queue. Each line on stdin sets the hold, in microseconds, for
// the packets that come after it (0 at first), and is answered "held N". Ends when stdin closes.
// It exits 1 the moment the kernel could not hand it a packet (a full socket buffer), since that
// packet is lost and the run it belonged to would measure retransmissions instead.
// The C library's network headers first: the kernel's, which the queue's include, defer to them.
#include <arpa/inet.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <libnetfilter_queue/libnetfilter_queue.h>
#include <linux/netfilter.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <deque>

namespace {

using Clock = std::chrono::steady_clock;

// A sleep ends this long before a packet is due, and the rest is polled: waking from a sleep of
// a few ms took up to 0.35 ms more on a paravirtualised guest, a third of the 1 ms held at the
// least RTT. Costs at most this much of a core per packet.
constexpr std::chrono::microseconds Spin(500);

struct Held {
  Clock::time_point Due;
  uint32_t Id;
};

struct Queue {
  std::chrono::microseconds Delay;
  std::deque<Held> Packets;
};

int Hold(nfq_q_handle *, nfgenmsg *, nfq_data *Packet, void *Data) {
  auto *Q = static_cast<Queue *>(Data);
  Q->Packets.push_back({Clock::now() + Q->Delay, ntohl(nfq_get_msg_packet_hdr(Packet)->packet_id)});
  return 0;
}

int Fail(const char *What) {
  std::fprintf(stderr, "delay_loopback: %s\n", What);
  return 1;
}

} // namespace

int main(int argc, char **argv) {
  if (argc != 2)
    return Fail("usage: delay_loopback QUEUE");
  Queue Q{};
  // Timers end within a microsecond, not the default 50: at 1 ms a way that would be 5 %.
  prctl(PR_SET_TIMERSLACK, 1UL);
  nfq_handle *Handle = nfq_open();
  if (Handle == nullptr || nfq_bind_pf(Handle, AF_INET) < 0)
    return Fail("cannot open netfilter queueing (nfnetlink_queue)");
  nfq_q_handle *Bound =
      nfq_create_queue(Handle, static_cast<uint16_t>(std::atoi(argv[1])), Hold, &Q);
  if (Bound == nullptr || nfq_set_mode(Bound, NFQNL_COPY_META, 0) < 0 ||
      nfq_set_queue_maxlen(Bound, 1 << 16) < 0)
    return Fail("cannot bind the queue");
  nfnl_rcvbufsiz(nfq_nfnlh(Handle), 8 << 20);
  std::printf("ready\n");
  std::fflush(stdout);

  pollfd Fds[2] = {{nfq_fd(Handle), POLLIN, 0}, {STDIN_FILENO, POLLIN, 0}};
  alignas(nlmsghdr) char Buffer[65536];
  for (;;) {
    const Clock::time_point Now = Clock::now();
    while (!Q.Packets.empty() && Q.Packets.front().Due <= Now) {
      nfq_set_verdict(Bound, Q.Packets.front().Id, NF_ACCEPT, 0, nullptr);
      Q.Packets.pop_front();
    }
    timespec Wait{};
    if (!Q.Packets.empty()) {
      const auto Left = std::chrono::duration_cast<std::chrono::nanoseconds>(
          std::max(Q.Packets.front().Due - Now - Spin, Clock::duration::zero()));
      Wait = {static_cast<time_t>(Left.count() / 1000000000), Left.count() % 1000000000};
    }
    if (ppoll(Fds, 2, Q.Packets.empty() ? nullptr : &Wait, nullptr) < 0 && errno != EINTR)
      return Fail("poll");
    if (Fds[1].revents != 0) {
      char Line[64] = {};
      if (read(STDIN_FILENO, Line, sizeof Line - 1) <= 0)
        break;
      Q.Delay = std::chrono::microseconds(std::atol(Line));
      std::printf("held %ld\n", static_cast<long>(Q.Delay.count()));
      std::fflush(stdout);
    }
    if (Fds[0].revents == 0)
      continue;
    for (ssize_t N; (N = recv(Fds[0].fd, Buffer, sizeof Buffer, MSG_DONTWAIT)) != 0;) {
      if (N < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        break;
      if (N < 0)
        return Fail(errno == ENOBUFS ? "lost packets: the kernel's queue overran ours"
                                     : "cannot read the queue");
      nfq_handle_packet(Handle, Buffer, static_cast<int>(N));
    }
  }
  nfq_destroy_queue(Bound);
  nfq_close(Handle);
  return 0;
}
