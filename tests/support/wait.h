#pragma once

#include <chrono>
#include <thread>

namespace kelvra::testing {

// Checks `condition` until it holds or `limit` has passed; answers whether it held. The limit
// only ends a wait for something that went wrong, so it is generous.
template <typename Condition>
bool wait_until(Condition condition, std::chrono::seconds limit = std::chrono::seconds(60)) {
  auto deadline = std::chrono::steady_clock::now() + limit;
  while (!condition()) {
    if (std::chrono::steady_clock::now() >= deadline) return condition();
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace kelvra::testing
