// Why an open gave no answer: each reason once, in one table that says both the platform's error
// (GetLastError) and the technician's words (the trace's result line). A reason is decided where
// the layer learns it: the URL's reading, a look-up, a redirect, or libcurl's result, translated
// once (FromTransfer).
#pragma once

#include <wininet.h>

#include <curl/curl.h>

#include <optional>
#include <string>

namespace wininet::http {

enum class Failure {
  ServerNameNotFound,
  ProxyNameNotFound,
  LookUpUnanswered,
  Refused,
  ProxyRefused,
  NoConnection,
  NoWholeAnswer,
  Reset,
  ClosedEarly,
  NotHttp,
  BrokenHttp2,
  SecureFailed,
  OtherScheme,
  NotAUrl,
  TooManyRedirects,
  Other,
};

// A failure, with libcurl's own words where the table has none of its own.
struct Why {
  Failure failure = Failure::Other;
  std::string libcurlSays{};
};

// What a transfer told of itself: libcurl's result, and the facts that tell its failures apart.
struct Ended {
  CURLcode code = CURLE_OK;
  bool answered = false;       // a final answer's headers came
  bool notHttp = false;        // headers beyond all bounds, or HTTP/0.9 refused
  bool connected = false;      // a connection was up, new or kept
  bool resetOnArrival = false; // accepted, then reset before libcurl looked at it
  bool throughAProxy = false;
};

// The one translation of a transfer that brought no answer; none where one came.
std::optional<Why> FromTransfer(const Ended &ended);

DWORD Win32ErrorOf(const Why &why);
std::string WordsOf(const Why &why);

} // namespace wininet::http
