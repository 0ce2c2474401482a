#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

namespace kelvra {

// The "main" thread of the commands: one worker that runs posted jobs one at a time in arrival
// order, so commands never overlap.
class CommandExecutor {
 public:
  CommandExecutor();
  ~CommandExecutor();
  CommandExecutor(const CommandExecutor&) = delete;
  CommandExecutor& operator=(const CommandExecutor&) = delete;

  void post(std::function<void()> job);

  // Jobs posted and not yet started.
  std::size_t queued();

  // Runs `job` on the executor and returns a future of its result.
  template <typename F>
  auto submit(F job) -> std::future<decltype(job())> {
    auto task = std::make_shared<std::packaged_task<decltype(job())()>>(std::move(job));
    auto future = task->get_future();
    post([task] { (*task)(); });
    return future;
  }

 private:
  void run();

  std::mutex mutex_;
  std::condition_variable wake_;
  std::deque<std::function<void()>> jobs_;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace kelvra
