#include "url.h"

#include "owned.h"

#include <curl/curl.h>

namespace wininet::http {
namespace {

using UrlHandle = Owned<CURLU, curl_url_cleanup>;
using CurlText = Owned<char, curl_free>;

bool Part(CURLU *parsed, CURLUPart which, unsigned flags, std::string &text) {
  char *value = nullptr;
  if (curl_url_get(parsed, which, &value, flags) != CURLUE_OK) {
    return false;
  }
  text = CurlText(value).get();
  return true;
}

// The URL set in `parsed`, or why it is none.
std::optional<Failure> Set(CURLU *parsed, const std::string *base, const char *ref) {
  // Servers' Location values get the leniency curl grants them when following.
  const unsigned flags = base != nullptr ? CURLU_URLENCODE | CURLU_ALLOW_SPACE : 0;
  if (base != nullptr && curl_url_set(parsed, CURLUPART_URL, base->c_str(), 0) != CURLUE_OK) {
    return Failure::NotAUrl;
  }
  const CURLUcode set = curl_url_set(parsed, CURLUPART_URL, ref, flags);
  if (set == CURLUE_UNSUPPORTED_SCHEME || set == CURLUE_BAD_SCHEME) {
    return Failure::OtherScheme;
  }
  if (set != CURLUE_OK) {
    return Failure::NotAUrl;
  }
  // A user and password in a URL, a redirect's above all, are nobody's we were given: never sent.
  curl_url_set(parsed, CURLUPART_USER, nullptr, 0);
  curl_url_set(parsed, CURLUPART_PASSWORD, nullptr, 0);
  curl_url_set(parsed, CURLUPART_OPTIONS, nullptr, 0);
  return std::nullopt;
}

} // namespace

std::variant<Target, Failure> ReadUrl(const std::string *base, const char *ref) {
  const UrlHandle parsed(curl_url());
  if (!parsed) {
    return Failure::Other;
  }
  if (const auto failed = Set(parsed.get(), base, ref)) {
    return *failed;
  }
  Target target;
  std::string port;
  if (!Part(parsed.get(), CURLUPART_SCHEME, 0, target.scheme)) {
    return Failure::NotAUrl;
  }
  if (target.scheme != "http" && target.scheme != "https") {
    return Failure::OtherScheme;
  }
  if (!Part(parsed.get(), CURLUPART_URL, 0, target.url) ||
      !Part(parsed.get(), CURLUPART_HOST, 0, target.host) ||
      !Part(parsed.get(), CURLUPART_PORT, CURLU_DEFAULT_PORT, port)) {
    return Failure::NotAUrl;
  }
  target.port = std::stoi(port); // curl's parser has checked it is one
  return target;
}

} // namespace wininet::http
