#include <atomic>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "core/event_bus.h"

namespace kelvra {
namespace {

TEST(EventBusTest, EveryEventReachesEverySubscriberFromAnyThread) {
  EventBus bus;
  std::atomic<int> first{0}, second{0};
  bus.subscribe([&](const std::string& name, const Json& payload) {
    if (name == "auto-optimize-progress") first += payload.get<int>();
  });
  int id = bus.subscribe([&](const std::string&, const Json&) { ++second; });

  std::vector<std::thread> emitters;
  for (int i = 0; i < 4; ++i) {
    emitters.emplace_back([&] {
      for (int k = 0; k < 100; ++k) AppHandle(&bus).emit("auto-optimize-progress", 1);
    });
  }
  for (auto& t : emitters) t.join();
  EXPECT_EQ(first, 400);
  EXPECT_EQ(second, 400);

  bus.unsubscribe(id);
  bus.emit("auto-optimize-error", "x");
  EXPECT_EQ(second, 400);
}

}  // namespace
}  // namespace kelvra
