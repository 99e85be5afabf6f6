// The Internet layer over libcurl. Redirects are followed here rather than by curl, so that every
// transfer's verdict is in at the end of its answer's headers (a body is read only where it is
// short, after the verdict, so that the connection can be kept) and every hop goes the way the
// session's proxy settings say for its own scheme and host.
#include <wininet.h>
#include <wininet_bounds.h>
#include <wininet_handles.h>

#include "bounded/kerberos.h"
#include "bounded/resolver.h"
#include "deadline.h"
#include "http/hop.h"
#include "http/trace.h"
#include "lasting.h"
#include "pooled/pool.h"
#include "preconfig/preconfig.h"

#include <curl/curl.h>

#include <chrono>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <variant>

namespace {

namespace preconfig = wininet::preconfig;
namespace kerberos = wininet::kerberos;
namespace pooled = wininet::pooled;
namespace http = wininet::http;
namespace resolver = wininet::resolver;
using Clock = std::chrono::steady_clock;

constexpr int kMaxRedirects = 10;

thread_local DWORD lastError = 0;

HINTERNET FailOpen(DWORD error) {
  lastError = error;
  return nullptr;
}

BOOL Fail(DWORD error) {
  lastError = error;
  return FALSE;
}

struct Session {
  std::string agent;
  std::shared_ptr<const preconfig::Settings> proxies; // read once, when the session opens
};
struct Request {
  // cppcheck-suppress unusedStructMember ; read by HttpQueryInfoA, through std::get_if
  long status;
};
using Handle = std::variant<Session, Request>;

class HandleTable {
public:
  HINTERNET Add(Handle handle) {
    auto owned = std::make_unique<Handle>(std::move(handle));
    HINTERNET key = owned.get();
    std::lock_guard lock(mutex_);
    handles_.emplace(key, std::move(owned));
    return key;
  }
  // A copy of the handle's T, so that nothing dangles if another thread closes the handle
  // meanwhile; none, with the last error set, when the key is no handle or one of another kind.
  template <class T> std::optional<T> Find(HINTERNET key) const {
    std::lock_guard lock(mutex_);
    const auto found = handles_.find(key);
    if (found == handles_.end()) {
      lastError = ERROR_INVALID_HANDLE;
      return std::nullopt;
    }
    const T *typed = std::get_if<T>(found->second.get());
    if (typed == nullptr) {
      lastError = ERROR_INTERNET_INCORRECT_HANDLE_TYPE;
      return std::nullopt;
    }
    return *typed;
  }
  bool Remove(HINTERNET key) {
    std::lock_guard lock(mutex_);
    return handles_.erase(key) == 1;
  }
  int Count() const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(handles_.size());
  }

private:
  mutable std::mutex mutex_;
  std::map<HINTERNET, std::unique_ptr<Handle>> handles_;
};

HandleTable &Handles() {
  return wininet::Lasting<HandleTable>();
}

// The bounds later opens keep: the layer's own, unless a test has shortened them.
struct BoundsInForce {
  std::mutex mutex;
  wininet::Bounds bounds;
};

// libcurl's global state, made once, before the first session's first transfer.
struct CurlGlobal {
  CURLcode result = curl_global_init(CURL_GLOBAL_DEFAULT);
};

bool CurlReady() {
  return wininet::Lasting<CurlGlobal>().result == CURLE_OK;
}

bool IsRedirect(long status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

HINTERNET Failed(const http::Why &why, Clock::time_point start) {
  http::trace::Say("result: no answer after " + http::trace::Since(start) + ": " +
                   http::WordsOf(why));
  return FailOpen(http::Win32ErrorOf(why));
}

HINTERNET Answered(const http::Outcome &outcome, Clock::time_point start) {
  std::string line = "result: " + std::to_string(outcome.status);
  if (outcome.status == 407) {
    line += outcome.loginRefused ? ", the proxy refused the login"
                                 : ", the proxy asks for a login and none is configured";
  }
  http::trace::Say(line + " after " + http::trace::Since(start));
  return Handles().Add(Request{outcome.status});
}

// The hops of one open, each redirect followed by its own way, all within one bound.
HINTERNET Open(http::Target target, const Session &session) {
  const auto start = Clock::now();
  const wininet::Bounds bounds = wininet::CurrentBounds();
  const wininet::Deadline deadline(start + bounds.open);
  for (int redirects = 0;; ++redirects) {
    http::trace::About(target.url);
    const http::Outcome outcome =
        http::Hop(target, session.agent, *session.proxies, deadline, bounds.connect);
    if (outcome.status == 0) {
      return Failed(outcome.why, start);
    }
    if (!IsRedirect(outcome.status) || outcome.location.empty()) {
      return Answered(outcome, start);
    }
    if (redirects == kMaxRedirects) {
      return Failed({http::Failure::TooManyRedirects}, start);
    }
    auto next = http::ReadUrl(&target.url, outcome.location.c_str());
    if (const auto *failed = std::get_if<http::Failure>(&next)) {
      return Failed({*failed}, start);
    }
    target = std::get<http::Target>(std::move(next));
    http::trace::Say("redirect: " + std::to_string(outcome.status) + " to " + target.url);
  }
}

} // namespace

DWORD GetLastError() {
  return lastError;
}

int wininet::OpenHandleCount() {
  return Handles().Count();
}

int wininet::KeptConnectionCount() {
  return pooled::Process().Connections();
}

int wininet::KeptConnectionLimit() {
  return pooled::kKept;
}

wininet::Bounds wininet::CurrentBounds() {
  auto &inForce = Lasting<BoundsInForce>();
  const std::lock_guard lock(inForce.mutex);
  return inForce.bounds;
}

void wininet::SetBounds(const Bounds &bounds) {
  auto &inForce = Lasting<BoundsInForce>();
  const std::lock_guard lock(inForce.mutex);
  inForce.bounds = bounds;
}

void wininet::StartAfresh() {
  pooled::Process().Close();
  resolver::Forget();
  kerberos::Forget();
}

HINTERNET WINAPI InternetOpenA(LPCSTR lpszAgent, DWORD dwAccessType, LPCSTR, LPCSTR, DWORD) {
  // Only the system's settings are supported; nothing may silently bypass them.
  if (dwAccessType != INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY) {
    return FailOpen(ERROR_INVALID_PARAMETER);
  }
  if (!CurlReady()) {
    return FailOpen(ERROR_INTERNET_INTERNAL_ERROR);
  }
  http::trace::ReadSetting();
  return Handles().Add(Session{lpszAgent != nullptr ? lpszAgent : "",
                               std::make_shared<const preconfig::Settings>(preconfig::Read())});
}

HINTERNET WINAPI InternetOpenUrlA(HINTERNET hInternet, LPCSTR lpszUrl, LPCSTR lpszHeaders, DWORD,
                                  DWORD, DWORD_PTR) {
  const auto session = Handles().Find<Session>(hInternet);
  if (!session) {
    return nullptr;
  }
  if (lpszUrl == nullptr || *lpszUrl == '\0') {
    return FailOpen(ERROR_INTERNET_INVALID_URL);
  }
  // Extra request headers are not supported; refusing them beats dropping them unseen.
  if (lpszHeaders != nullptr && *lpszHeaders != '\0') {
    return FailOpen(ERROR_INVALID_PARAMETER);
  }
  auto target = http::ReadUrl(nullptr, lpszUrl);
  if (const auto *refused = std::get_if<http::Failure>(&target)) {
    return FailOpen(http::Win32ErrorOf({*refused}));
  }
  return Open(std::get<http::Target>(std::move(target)), *session);
}

BOOL WINAPI HttpQueryInfoA(HINTERNET hRequest, DWORD dwInfoLevel, LPVOID lpBuffer,
                           LPDWORD lpdwBufferLength, LPDWORD) {
  const auto request = Handles().Find<Request>(hRequest);
  if (!request) {
    return FALSE;
  }
  if (dwInfoLevel != HTTP_QUERY_STATUS_CODE) {
    return Fail(ERROR_HTTP_INVALID_QUERY_REQUEST);
  }
  if (lpdwBufferLength == nullptr) {
    return Fail(ERROR_INVALID_PARAMETER);
  }
  const std::string text = std::to_string(request->status);
  const auto needed = static_cast<DWORD>(text.size() + 1);
  if (lpBuffer == nullptr || *lpdwBufferLength < needed) {
    *lpdwBufferLength = needed;
    return Fail(ERROR_INSUFFICIENT_BUFFER);
  }
  std::memcpy(lpBuffer, text.c_str(), needed);
  *lpdwBufferLength = needed - 1;
  return TRUE;
}

BOOL WINAPI InternetCloseHandle(HINTERNET hInternet) {
  return Handles().Remove(hInternet) ? TRUE : Fail(ERROR_INVALID_HANDLE);
}
