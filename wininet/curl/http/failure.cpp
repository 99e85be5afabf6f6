#include "failure.h"

#include <algorithm>
#include <iterator>
#include <string_view>

namespace wininet::http {
namespace {

struct Row {
  Failure failure;
  DWORD error;
  std::string_view words; // empty: "failed: " and libcurl's own
};

constexpr Row kTable[] = {
    {Failure::ServerNameNotFound, ERROR_INTERNET_NAME_NOT_RESOLVED,
     "the server's name was not found"},
    {Failure::ProxyNameNotFound, ERROR_INTERNET_NAME_NOT_RESOLVED,
     "the proxy's name was not found"},
    {Failure::LookUpUnanswered, ERROR_INTERNET_TIMEOUT,
     "time-out: a name's look-up went unanswered within the bound"},
    {Failure::Refused, ERROR_INTERNET_CANNOT_CONNECT, "the connection was refused"},
    {Failure::ProxyRefused, ERROR_INTERNET_CANNOT_CONNECT,
     "no answer from the proxy: the connection was refused"},
    {Failure::NoConnection, ERROR_INTERNET_TIMEOUT,
     "time-out: no connection within the bound (dropped, or nobody there)"},
    {Failure::NoWholeAnswer, ERROR_INTERNET_TIMEOUT,
     "time-out: connected, but no whole answer within the bound"},
    {Failure::Reset, ERROR_INTERNET_CONNECTION_RESET, "the connection was cut: reset"},
    {Failure::ClosedEarly, ERROR_HTTP_INVALID_SERVER_RESPONSE,
     "the connection was cut: closed without a whole answer"},
    {Failure::NotHttp, ERROR_HTTP_INVALID_SERVER_RESPONSE, "the answer was not HTTP"},
    {Failure::BrokenHttp2, ERROR_HTTP_INVALID_SERVER_RESPONSE, ""},
    {Failure::SecureFailed, ERROR_INTERNET_CANNOT_CONNECT, "the secure connection failed"},
    {Failure::OtherScheme, ERROR_INTERNET_UNRECOGNIZED_SCHEME,
     "a redirect to something other than http or https"},
    {Failure::NotAUrl, ERROR_INTERNET_INVALID_URL, "a redirect to an address that is no URL"},
    {Failure::TooManyRedirects, ERROR_HTTP_REDIRECT_FAILED, "too many redirects"},
    {Failure::Other, ERROR_INTERNET_INTERNAL_ERROR, ""},
};

const Row &RowOf(Failure failure) {
  const Row *row =
      std::find_if(std::begin(kTable), std::end(kTable),
                   [failure](const Row &candidate) { return candidate.failure == failure; });
  return row != std::end(kTable) ? *row : kTable[std::size(kTable) - 1];
}

Why FromCode(CURLcode code, const Ended &ended) {
  switch (code) {
  case CURLE_COULDNT_RESOLVE_HOST:
    return {Failure::ServerNameNotFound};
  case CURLE_COULDNT_RESOLVE_PROXY:
    return {Failure::ProxyNameNotFound};
  case CURLE_COULDNT_CONNECT:
    return {ended.throughAProxy ? Failure::ProxyRefused : Failure::Refused};
  case CURLE_OPERATION_TIMEDOUT:
    return {ended.connected ? Failure::NoWholeAnswer : Failure::NoConnection};
  case CURLE_SEND_ERROR:
  case CURLE_RECV_ERROR:
    return {Failure::Reset};
  case CURLE_GOT_NOTHING:
    return {Failure::ClosedEarly};
  case CURLE_WEIRD_SERVER_REPLY:
  case CURLE_UNSUPPORTED_PROTOCOL: // the scheme was checked before: an HTTP/0.9 answer refused
    return {Failure::NotHttp};
  case CURLE_HTTP2:
  case CURLE_HTTP2_STREAM:
    return {Failure::BrokenHttp2, curl_easy_strerror(code)};
  case CURLE_SSL_CONNECT_ERROR:
  case CURLE_PEER_FAILED_VERIFICATION:
  case CURLE_SSL_CACERT_BADFILE: // no certificate store to check the peer against
    return {Failure::SecureFailed};
  default:
    return {Failure::Other, curl_easy_strerror(code)};
  }
}

} // namespace

std::optional<Why> FromTransfer(const Ended &ended) {
  if (ended.answered) {
    return std::nullopt; // a final status came, whatever ended the transfer after it
  }
  if (ended.notHttp) {
    return Why{Failure::NotHttp};
  }
  if (ended.resetOnArrival) {
    // Accepted, then reset before libcurl looked at the new connection (a slow or loaded
    // machine): a server that cuts, not a port that refuses.
    return Why{Failure::Reset};
  }
  // libcurl may take a connection closed in the middle of the headers for an answer's end.
  return FromCode(ended.code == CURLE_OK ? CURLE_GOT_NOTHING : ended.code, ended);
}

DWORD Win32ErrorOf(const Why &why) {
  return RowOf(why.failure).error;
}

std::string WordsOf(const Why &why) {
  const std::string_view words = RowOf(why.failure).words;
  return words.empty() ? "failed: " + why.libcurlSays : std::string(words);
}

} // namespace wininet::http
