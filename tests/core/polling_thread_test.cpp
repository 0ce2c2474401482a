#include <gtest/gtest.h>

#include <atomic>
#include <chrono>

#include "core/polling_thread.h"

namespace kelvra {
namespace {

// An interval no test waits out: stop must wake the thread rather than let it sleep.
constexpr auto kLongInterval = std::chrono::hours(1);

struct Counts {
  std::atomic<int> prepared{0}, bodies{0}, rounds{0}, finished{0};
};

void start_counting(PollingThread& thread, Counts& counts) {
  thread.start(
      [&counts](const PollingThread::KeepGoing& keep_going) {
        ++counts.bodies;
        do {
          ++counts.rounds;
        } while (keep_going(kLongInterval));
        ++counts.finished;
      },
      [&counts] { ++counts.prepared; });
}

TEST(PollingThreadTest, ASecondStartWhileRunningIsIgnoredAndStopWakesAndWaitsForTheBody) {
  PollingThread thread;
  Counts counts;
  start_counting(thread, counts);
  start_counting(thread, counts);
  EXPECT_TRUE(thread.running());
  EXPECT_EQ(counts.prepared, 1);

  thread.stop();
  EXPECT_FALSE(thread.running());
  EXPECT_EQ(counts.bodies, 1);
  EXPECT_EQ(counts.rounds, 1);
  EXPECT_EQ(counts.finished, 1) << "stop returns only once the body has returned";
}

TEST(PollingThreadTest, AStartAfterAStopBeginsAFreshBodyAndStoppingTwiceIsHarmless) {
  Counts counts;
  {
    PollingThread thread;
    start_counting(thread, counts);
    thread.stop();
    thread.stop();
    start_counting(thread, counts);
    EXPECT_TRUE(thread.running());
  }
  EXPECT_EQ(counts.prepared, 2);
  EXPECT_EQ(counts.bodies, 2);
  EXPECT_EQ(counts.finished, 2) << "the owner's end stops the running body";
}

}  // namespace
}  // namespace kelvra
