// The URLs an open follows: the caller's, then each redirect's, read as libcurl reads them.
#pragma once

#include "failure.h"

#include <string>
#include <variant>

namespace wininet::http {

// An http or https URL, with the scheme, host and port that choose its way out.
struct Target {
  std::string url;
  std::string scheme;
  std::string host;
  int port = 0; // the scheme's default where the URL names none
};

// `ref`, resolved against `base` where there is one (a redirect's Location), as an http or https
// URL without a user or password of its own; or why it is none (NotAUrl, OtherScheme).
std::variant<Target, Failure> ReadUrl(const std::string *base, const char *ref);

} // namespace wininet::http
