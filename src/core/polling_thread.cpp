#include "core/polling_thread.h"

namespace kelvra {

void PollingThread::start(std::function<void(const KeepGoing&)> body,
                          const std::function<void()>& prepare) {
  std::lock_guard control(control_mutex_);
  {
    std::lock_guard lock(mutex_);
    if (running_) return;
    running_ = true;
  }
  if (prepare) prepare();
  thread_ = std::thread([this, body = std::move(body)] {
    body([this](std::chrono::milliseconds interval) {
      std::unique_lock lock(mutex_);
      return !wake_.wait_for(lock, interval, [this] { return !running_; });
    });
  });
}

void PollingThread::stop() {
  std::lock_guard control(control_mutex_);
  {
    std::lock_guard lock(mutex_);
    running_ = false;
  }
  wake_.notify_all();
  if (thread_.joinable()) thread_.join();
}

bool PollingThread::running() {
  std::lock_guard lock(mutex_);
  return running_;
}

}  // namespace kelvra
