// The Internet layer's trace: nothing without WININET_TRACE; with it, one line a decision, and
// never a secret, as technicians paste traces into tickets.
#include "support/captured_stderr.h"
#include "support/loopback.h"
#include "wininet_handles.h"

#include <wininet.h>

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace loopback;

constexpr const char *kPassword = "s3cret-Pass";
constexpr const char *kNonce = "n0nce-8b1f2e";

// The probe's whole trace of one open through `proxy` with alice's password, as the program
// opens one.
std::string TraceOfAnOpen(const Proxy &proxy, const std::optional<std::string> &traced) {
  wininet::StartAfresh();
  const ScopedEnv setting("WININET_TRACE", traced);
  const ScopedEnv way("http_proxy", "http://alice:" + std::string(kPassword) +
                                        "@127.0.0.1:" + std::to_string(proxy.Port()));
  CapturedStderr said;
  HINTERNET session = InternetOpenA("Zelvatorim", INTERNET_OPEN_TYPE_PRECONFIG_WITH_NO_AUTOPROXY,
                                    nullptr, nullptr, 0);
  HINTERNET url = InternetOpenUrlA(session, "http://zelva.example/x", nullptr, 0, 0, 0);
  EXPECT_NE(url, nullptr);
  InternetCloseHandle(url);
  InternetCloseHandle(session);
  wininet::StartAfresh();
  return said.Text();
}

// A proxy asking for the scheme's login, with a nonce of its own, and taking any.
Proxy AskingFor(const std::string &challenge) {
  return Proxy([challenge](const SeenRequest &request) {
    return request.proxyAuthorization.empty()
               ? Reply(407, {{"Proxy-Authenticate", challenge}}, "who are you?")
               : Reply(200, {}, "ok");
  });
}

TEST(Trace, SaysNothingUnlessAsked) {
  const Proxy proxy = AskingFor("Basic realm=\"zelva\"");
  for (const std::optional<std::string> &off : {std::optional<std::string>(), {""}, {"0"}}) {
    EXPECT_EQ(TraceOfAnOpen(proxy, off), "") << off.value_or("unset");
  }
}

TEST(Trace, TellsEachDecisionAndNoSecret) {
  const std::string challenges[] = {
      "Basic realm=\"zelva\"",
      "Digest realm=\"zelva\", qop=\"auth\", nonce=\"" + std::string(kNonce) + "\"",
  };
  for (const std::string &challenge : challenges) {
    SCOPED_TRACE(challenge);
    const Proxy proxy = AskingFor(challenge);
    const std::string trace = TraceOfAnOpen(proxy, "1");
    ASSERT_EQ(proxy.Requests().size(), 2u);
    const std::string authorization = proxy.Requests()[1].proxyAuthorization;
    ASSERT_FALSE(authorization.empty());
    std::cout << trace;
    for (const std::string &told :
         {"http://zelva.example/x: way: proxy http://127.0.0.1:" + std::to_string(proxy.Port()) +
              " as user alice, from the environment's proxy variables",
          std::string("connection: new"), std::string("refusal(s) of the proxy (407)"),
          std::string("result: 200")}) {
      EXPECT_NE(trace.find(told), std::string::npos) << told;
    }
    for (const std::string &secret :
         {std::string(kPassword), std::string(kNonce), authorization,
          authorization.substr(authorization.find(' ') + 1), std::string("uthorization")}) {
      EXPECT_EQ(trace.find(secret), std::string::npos) << "the trace shows " << secret;
    }
  }
}

} // namespace
