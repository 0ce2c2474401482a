#pragma once

#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

namespace kelvra {

// The one owner of a background thread that works in rounds until it is stopped. Stopping wakes
// the thread at once and waits for it to return, so a start after a stop always begins a fresh
// thread; starts and stops from different threads are taken one at a time.
class PollingThread {
 public:
  // Given to the body: waits up to `interval` and says whether to go on (false once stopped).
  using KeepGoing = std::function<bool(std::chrono::milliseconds interval)>;

  PollingThread() = default;
  ~PollingThread() { stop(); }
  PollingThread(const PollingThread&) = delete;
  PollingThread& operator=(const PollingThread&) = delete;

  // Unless the thread runs: calls `prepare` on the caller's thread, then `body` on a new one.
  void start(std::function<void(const KeepGoing&)> body, const std::function<void()>& prepare = {});
  // Returns once the body has returned.
  void stop();
  bool running();

 private:
  std::mutex control_mutex_;  // serialises start and stop
  std::mutex mutex_;          // guards running_
  std::condition_variable wake_;
  bool running_ = false;
  std::thread thread_;
};

}  // namespace kelvra
