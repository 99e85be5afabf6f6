// The phases of one transfer's answer, moved on by its header lines and body bytes as libcurl
// hands them over. The verdict is in at the end of the final header block: the transfer then
// either stops, its connection closed, or goes on reading a short body after the verdict so that
// the connection can be kept. A proxy's refusals (407) are left to libcurl to answer, within
// bounds on how many and how much of their bodies.
//
//   phase    | event                          | next
//   ---------+--------------------------------+------------------------------------------------
//   Head     | end of a 1xx block             | Head (an interim answer; the real one follows)
//   Head     | end of a 407 block             | Refusal, or Stopped: the kMaxRefusals-th, or
//            |                                | its body longer than kMaxRefusalBody
//   Head     | end of the final block         | Rest where it may be kept (framed, short, the
//            |                                | connection not ending), else Stopped
//   Refusal  | status line (libcurl answered) | Head
//   Refusal  | body past kMaxRefusalBody      | Stopped (cut off)
//   Rest     | body past kMaxKeptBody         | Stopped
//   any      | headers past kMaxHeaderBytes   | Stopped (not a server that answered)
#pragma once

#include <curl/curl.h>

#include <chrono>
#include <cstddef>
#include <string_view>

namespace wininet::http {

using Clock = std::chrono::steady_clock;

// Browsers' own bound; a peer that sends more is not a server that answered.
constexpr std::size_t kMaxHeaderBytes = std::size_t{256} * 1024;
// A proxy's refusal is read up to this much of its body, so that the login can go on over the same
// connection; one that sends more is cut off there.
constexpr curl_off_t kMaxRefusalBody = curl_off_t{64} * 1024;
// The refusals one transfer answers: a scheme's first, NTLM's challenge or Digest's stale nonce,
// and no more: the kMaxRefusals-th ends the transfer, and a proxy that keeps refusing leaves the
// link blocked.
constexpr int kMaxRefusals = 3;
// A final answer's body is read, after the verdict and on later probes' time, so that its
// connection can be kept, only where it is framed (a length or chunks), this short and comes
// this soon; otherwise the connection is closed at the end of the headers.
constexpr curl_off_t kMaxKeptBody = curl_off_t{64} * 1024;
constexpr std::chrono::milliseconds kMaxKeptBodyWait{500};

enum class Phase { Head, Refusal, Rest, Stopped };

// Why a transfer stopped where it did, for the trace.
enum class Stop { None, Verdict, TooManyRefusals, RefusalTooLong, HeadersTooLong, RestTooLong };

class AnswerWatch {
public:
  // Whether the final answer's body may be read to keep the connection at all.
  explicit AnswerWatch(bool mayKeep) : mayKeep_(mayKeep) {}

  // One header line, with the status libcurl reports for its block; false: stop the transfer.
  bool OnHeaderLine(std::string_view line, long status);
  // The bytes received so far of the body being read, a refusal's or the rest; false: stop.
  bool OnBody(curl_off_t received);

  Phase CurrentPhase() const { return phase_; }
  Stop StoppedFor() const { return stop_; }
  long FinalStatus() const { return finalStatus_; } // 0: none yet
  int Refusals() const { return refusals_; }
  unsigned long Challenged() const { return challenged_; } // CURLAUTH_ bits the 407s asked for
  std::size_t HeaderBytes() const { return headerBytes_; }
  curl_off_t RestBytes() const { return rest_; }
  Clock::time_point AnsweredAt() const { return answeredAt_; }

private:
  bool EndOfBlock(long status);
  bool StopFor(Stop why);

  bool mayKeep_;
  Phase phase_ = Phase::Head;
  Stop stop_ = Stop::None;
  long finalStatus_ = 0;
  std::size_t headerBytes_ = 0; // of every block so far, interim answers' included
  int refusals_ = 0;
  unsigned long challenged_ = 0;
  Clock::time_point answeredAt_{};
  curl_off_t rest_ = 0;
  // The current block's framing.
  curl_off_t length_ = -1; // its Content-Length; -1: none given
  bool chunked_ = false;
  bool closes_ = false; // HTTP/1.0 without keep-alive, or Connection: close
};

// The CURLAUTH_ bit of the scheme a Proxy-Authenticate value names, 0 for one we do not know.
unsigned long SchemeOf(std::string_view value);

} // namespace wininet::http
