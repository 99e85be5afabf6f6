#include "answer.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <string>
#include <utility>

namespace wininet::http {
namespace {

bool SameLetters(char a, char b) {
  return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
}

bool StartsWithNoCase(std::string_view line, std::string_view prefix) {
  return line.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), line.begin(), SameLetters);
}

bool ContainsNoCase(std::string_view text, std::string_view word) {
  return std::search(text.begin(), text.end(), word.begin(), word.end(), SameLetters) != text.end();
}

std::string_view ValueOf(std::string_view line) {
  return line.substr(line.find(':') + 1);
}

} // namespace

unsigned long SchemeOf(std::string_view value) {
  value.remove_prefix(std::min(value.find_first_not_of(" \t"), value.size()));
  const std::pair<std::string_view, unsigned long> schemes[] = {{"Basic", CURLAUTH_BASIC},
                                                                {"Digest", CURLAUTH_DIGEST},
                                                                {"NTLM", CURLAUTH_NTLM},
                                                                {"Negotiate", CURLAUTH_NEGOTIATE}};
  for (const auto &[name, bit] : schemes) {
    if (StartsWithNoCase(value, name) &&
        (value.size() == name.size() ||
         std::isspace(static_cast<unsigned char>(value[name.size()])))) {
      return bit;
    }
  }
  return 0;
}

bool AnswerWatch::OnHeaderLine(std::string_view line, long status) {
  // Headers without end would otherwise pile up in memory until the time-out.
  headerBytes_ += line.size();
  if (headerBytes_ > kMaxHeaderBytes) {
    return StopFor(Stop::HeadersTooLong);
  }
  if (StartsWithNoCase(line, "HTTP/")) {
    phase_ = Phase::Head;
    length_ = -1;
    chunked_ = false;
    closes_ = !StartsWithNoCase(line, "HTTP/1.1 ");
  } else if (StartsWithNoCase(line, "Content-Length:")) {
    length_ = std::strtoll(std::string(ValueOf(line)).c_str(), nullptr, 10);
  } else if (StartsWithNoCase(line, "Transfer-Encoding:")) {
    chunked_ = ContainsNoCase(ValueOf(line), "chunked");
  } else if (StartsWithNoCase(line, "Connection:") || StartsWithNoCase(line, "Proxy-Connection:")) {
    closes_ = ContainsNoCase(ValueOf(line), "close") ||
              (closes_ && !ContainsNoCase(ValueOf(line), "keep-alive"));
  } else if (StartsWithNoCase(line, "Proxy-Authenticate:")) {
    challenged_ |= SchemeOf(ValueOf(line));
  } else if (line == "\r\n" || line == "\n") {
    return EndOfBlock(status);
  }
  return true;
}

bool AnswerWatch::EndOfBlock(long status) {
  if (status >= 100 && status < 200) {
    return true; // an interim answer; the real one follows
  }
  finalStatus_ = status; // kept here: after a stop, libcurl may report an interim answer's code
  if (status == 407) {
    // Left to libcurl: it answers where it has something to offer (the next answer's headers
    // come here in turn) and otherwise ends on the body.
    if (++refusals_ == kMaxRefusals) {
      return StopFor(Stop::TooManyRefusals);
    }
    if (length_ > kMaxRefusalBody) {
      return StopFor(Stop::RefusalTooLong);
    }
    phase_ = Phase::Refusal;
    return true;
  }
  // The verdict is in. A short, framed body is read afterwards so that the connection can serve
  // the next request; any other ends the transfer here, its connection closed.
  const bool bodiless = status == 204 || status == 304;
  const bool shortBody = chunked_ || (length_ >= 0 && length_ <= kMaxKeptBody);
  if (!mayKeep_ || closes_ || !(bodiless || shortBody)) {
    return StopFor(Stop::Verdict);
  }
  phase_ = Phase::Rest;
  answeredAt_ = Clock::now();
  return true;
}

bool AnswerWatch::OnBody(curl_off_t received) {
  if (phase_ == Phase::Refusal && received > kMaxRefusalBody) {
    return StopFor(Stop::RefusalTooLong);
  }
  if (phase_ == Phase::Rest) {
    rest_ = std::max(rest_, received);
    if (rest_ > kMaxKeptBody) {
      return StopFor(Stop::RestTooLong);
    }
  }
  return true;
}

bool AnswerWatch::StopFor(Stop why) {
  phase_ = Phase::Stopped;
  stop_ = why;
  return false;
}

} // namespace wininet::http
