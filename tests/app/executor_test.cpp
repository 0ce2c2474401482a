#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/executor.h"

namespace kelvra {
namespace {

TEST(CommandExecutorTest, JobsRunOneAtATimeInArrivalOrder) {
  std::vector<int> order;
  std::atomic<int> running{0};
  std::atomic<int> overlaps{0};
  std::vector<std::future<int>> results;
  {
    CommandExecutor executor;
    for (int i = 0; i < 50; ++i) {
      results.push_back(executor.submit([&, i] {
        if (++running > 1) ++overlaps;
        order.push_back(i);
        std::this_thread::yield();
        --running;
        return i * 2;
      }));
    }
    for (int i = 0; i < 50; ++i) EXPECT_EQ(results[i].get(), i * 2);
  }
  EXPECT_EQ(overlaps, 0);
  ASSERT_EQ(order.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(order[i], i);
}

TEST(CommandExecutorTest, JobsPostedFromManyThreadsAllRunBeforeShutdown) {
  std::atomic<int> done{0};
  {
    CommandExecutor executor;
    std::vector<std::thread> posters;
    for (int t = 0; t < 4; ++t) {
      posters.emplace_back([&] {
        for (int i = 0; i < 25; ++i) executor.post([&] { ++done; });
      });
    }
    for (auto& t : posters) t.join();
  }
  EXPECT_EQ(done, 100);
}

}  // namespace
}  // namespace kelvra
