// The service tickets held for a proxy's Negotiate: one is offered only while it is valid, and one
// that has run out while the program stayed open is asked of the KDC anew. No KDC here: the asking
// is the case's own.
#include "bounded/kerberos.h"

#include <gtest/gtest.h>

#include <ctime>
#include <memory>
#include <string>

namespace {

using wininet::kerberos::Ticket;
using wininet::kerberos::TicketOf;
using wininet::kerberos::Tickets;

TicketOf Ending(std::time_t in, int number) {
  return std::make_shared<const Ticket>("MEMORY:zelva-test-" + std::to_string(number),
                                        "HTTP/proxy.zelva.test@ZELVA.TEST",
                                        std::time(nullptr) + in);
}

struct Held {
  const char *name;
  std::time_t endsIn; // seconds from now
  bool askedAnew;
};

TEST(Tickets, OneOfferedOnlyWhileValidAndAskedAnewOnceRunOut) {
  const Held rows[] = {
      {"Valid", 3600, false},
      {"WithinAMinuteOfItsEnd", 30, true},
      {"RunOut", -10, true},
  };
  for (const Held &row : rows) {
    SCOPED_TRACE(row.name);
    Tickets tickets;
    int asked = 0;
    const auto ask = [&](const std::string &) {
      ++asked;
      return asked == 1 ? Ending(row.endsIn, 1) : Ending(3600, asked);
    };
    ASSERT_TRUE(tickets.For("proxy.zelva.test", ask));
    const TicketOf offered = tickets.For("proxy.zelva.test", ask);
    EXPECT_EQ(asked == 2, row.askedAnew) << "asked of the KDC " << asked << " times";
    ASSERT_TRUE(offered);
    EXPECT_TRUE(offered->StillValid()) << "a ticket that has run out was offered";
    EXPECT_EQ(tickets.For("proxy.zelva.test", ask), offered) << "the new one is kept";
  }
}

TEST(Tickets, NoneWhereNoneCanBeHadAndNothingKept) {
  Tickets tickets;
  int asked = 0;
  const auto none = [&](const std::string &) -> TicketOf {
    ++asked;
    return nullptr;
  };
  EXPECT_FALSE(tickets.For("proxy.zelva.test", none));
  EXPECT_FALSE(tickets.For("proxy.zelva.test", none));
  EXPECT_EQ(asked, 2) << "a failure is not kept: it is asked again";
}

} // namespace
