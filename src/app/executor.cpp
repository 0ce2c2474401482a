#include "app/executor.h"

#include <memory>

#include "core/activity.h"

namespace kelvra {

CommandExecutor::CommandExecutor() : worker_([this] { run(); }) {}

CommandExecutor::~CommandExecutor() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

void CommandExecutor::post(std::function<void()> job) {
  // A command counts as running from the moment it is queued until it has finished.
  auto running = std::make_shared<ActivityGuard>();
  {
    std::lock_guard lock(mutex_);
    jobs_.push_back([job = std::move(job), running] { job(); });
  }
  wake_.notify_one();
}

std::size_t CommandExecutor::queued() {
  std::lock_guard lock(mutex_);
  return jobs_.size();
}

void CommandExecutor::run() {
  for (;;) {
    std::function<void()> job;
    {
      std::unique_lock lock(mutex_);
      wake_.wait(lock, [this] { return stopping_ || !jobs_.empty(); });
      if (jobs_.empty()) return;  // stopping, and everything posted has run
      job = std::move(jobs_.front());
      jobs_.pop_front();
    }
    job();
  }
}

}  // namespace kelvra
