// The login rounds of a hop: the first a proxy is offered, and each next one after a refusal,
// with a ticket asked of the KDC only where one would be offered, and no login tried twice.
#include "http/login.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using wininet::http::FirstLogin;
using wininet::http::Login;
using wininet::http::LoginRounds;
using wininet::http::Refused;

// A ticket is never a first round: the proxy must ask for Negotiate first.
TEST(FirstLogin, IsWhatTheProxysConfigurationAndPastAllow) {
  EXPECT_EQ(FirstLogin(true, false), Login::Configured);
  EXPECT_EQ(FirstLogin(true, true), Login::BasicAtOnce);
  EXPECT_EQ(FirstLogin(false, true), Login::None);
  EXPECT_EQ(FirstLogin(false, false), Login::None);
}

constexpr unsigned long kNegotiate = CURLAUTH_NEGOTIATE;

// A round's answer, and the round that should follow it.
struct Step {
  Refused refused;
  std::optional<Login> next;
};

struct Case {
  const char *name;
  Login first;
  bool ticketToBeHad;
  std::vector<Step> steps;
  int ticketsAsked;
};

const Refused kAnswered{200, 0, false, true};
const Refused kRefusedBasic{407, CURLAUTH_BASIC, false, true};
const Refused kOfferedNegotiate{407, kNegotiate | CURLAUTH_BASIC, false, true};

const Case kCases[] = {
    {"AnAnswerEndsTheHop", Login::Configured, true, {{kAnswered, std::nullopt}}, 0},
    {"BasicAtOnceRefusedIsAskedAfresh",
     Login::BasicAtOnce,
     false,
     {{kRefusedBasic, Login::Configured}, {kRefusedBasic, std::nullopt}},
     0},
    {"NegotiateOfferedTakesATicket",
     Login::Configured,
     true,
     {{kOfferedNegotiate, Login::Ticket}, {kOfferedNegotiate, std::nullopt}},
     1},
    {"NoTicketToBeHadEndsTheHop", Login::None, false, {{kOfferedNegotiate, std::nullopt}}, 1},
    {"NegotiateNeedsTheProxySpokenToInHttp",
     Login::None,
     true,
     {{{407, kNegotiate, false, false}, std::nullopt}},
     0},
    {"ATicketRefusedIsNotOfferedAgain",
     Login::Ticket,
     true,
     {{kOfferedNegotiate, std::nullopt}},
     0},
    {"ARefusalTooLongGoesOnInBasic",
     Login::Configured,
     false,
     {{{407, CURLAUTH_BASIC, true, true}, Login::BasicAtOnce}, {kRefusedBasic, std::nullopt}},
     0},
    {"ARefusalTooLongWithoutBasicEndsTheHop",
     Login::Configured,
     false,
     {{{407, CURLAUTH_DIGEST, true, true}, std::nullopt}},
     0},
    {"BasicAtOnceThenTicketThenDone",
     Login::BasicAtOnce,
     true,
     {{kOfferedNegotiate, Login::Configured},
      {kOfferedNegotiate, Login::Ticket},
      {kOfferedNegotiate, std::nullopt}},
     1},
};

class Rounds : public testing::TestWithParam<Case> {};

TEST_P(Rounds, MoveAsTheirTableSays) {
  const Case &c = GetParam();
  LoginRounds rounds(c.first);
  int asked = 0;
  const auto ticket = [&] {
    ++asked;
    return c.ticketToBeHad;
  };
  for (std::size_t i = 0; i < c.steps.size(); ++i) {
    const Login before = rounds.Current();
    const auto next = rounds.Next(c.steps[i].refused, ticket);
    EXPECT_EQ(next, c.steps[i].next) << "after step " << i;
    EXPECT_EQ(rounds.Current(), next.value_or(before));
  }
  EXPECT_EQ(asked, c.ticketsAsked) << "tickets asked of the KDC";
}

INSTANTIATE_TEST_SUITE_P(Cases, Rounds, testing::ValuesIn(kCases),
                         [](const auto &info) { return std::string(info.param.name); });

} // namespace
