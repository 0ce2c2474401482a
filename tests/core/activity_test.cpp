#include <atomic>
#include <chrono>
#include <thread>

#include <gtest/gtest.h>

#include "core/activity.h"

namespace kelvra {
namespace {

TEST(ActivityTest, WaitingReturnsOnlyOnceTheWorkHasFinished) {
  wait_for_activities();  // nothing running: returns at once

  std::atomic<bool> started{false}, finished{false};
  std::thread worker([&] {
    ActivityGuard running;
    started = true;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));  // the work itself
    finished = true;
  });
  while (!started) std::this_thread::yield();
  wait_for_activities();
  EXPECT_TRUE(finished);
  worker.join();
}

}  // namespace
}  // namespace kelvra
