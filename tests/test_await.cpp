// Application->Await: work handed to a thread of its own, its answer or its exception back on the
// caller's, and the window's events served meanwhile.
#include "support/gui.h"

#include <QTimer>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <stdexcept>
#include <thread>

TEST(Await, GivesTheWorksAnswerFromAnotherThread) {
  const std::thread::id Caller = std::this_thread::get_id();
  std::thread::id Ran;
  EXPECT_EQ(Application->Await([&] {
    Ran = std::this_thread::get_id();
    return 42;
  }),
            42);
  EXPECT_NE(Ran, Caller);
}

TEST(Await, RethrowsWhatTheWorkThrewOnTheCallersThread) {
  EXPECT_THROW(Application->Await([]() -> bool { throw Exception("no link"); }), Exception);
  EXPECT_THROW(Application->Await([]() -> bool { throw std::bad_alloc(); }), std::bad_alloc);
  EXPECT_TRUE(Application->Await([] { return true; })) << "and the next work runs as before";
}

// The caller's events, a timer's among them, are handled while the work runs, and the work's end
// is taken in at once, without waiting for anything else to happen.
TEST(Await, ServesTheCallersEventsWhileTheWorkRuns) {
  std::atomic<bool> Fired = false;
  QTimer::singleShot(0, [&] { Fired = true; });
  const auto Start = std::chrono::steady_clock::now();
  EXPECT_TRUE(Application->Await([&] {
    while (!Fired && std::chrono::steady_clock::now() - Start < std::chrono::seconds(5))
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    return Fired.load();
  }));
}
