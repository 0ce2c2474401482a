#include "core/machine_lock.h"

#include <mutex>
#include <thread>

#include "core/data_store.h"
#include "platform/file_lock.h"

namespace kelvra {
namespace {

constexpr const char* kMachineLockFile = "machine.lock";
constexpr std::chrono::milliseconds kRetryInterval{50};

// The holder within this process: the recursive mutex orders this process's threads, and the
// file lock is taken by the outermost hold and released with it.
struct ProcessHold {
  std::recursive_timed_mutex mutex;
  int depth = 0;  // guarded by `mutex`
  platform::LockedFile file;
};

ProcessHold& process_hold() {
  static ProcessHold hold;
  return hold;
}

// Polls the file lock until `deadline`: another process gives no signal when it lets go.
Status take_file_lock(platform::LockedFile& file, std::chrono::steady_clock::time_point deadline) {
  auto path = document_path(kMachineLockFile);
  if (!path) return path.error();
  for (;;) {
    std::string error;
    switch (platform::try_lock_file(*path, file, error)) {
      case platform::FileLockAttempt::taken:
        return ok_status();
      case platform::FileLockAttempt::failed:
        return AppError::io(error);
      case platform::FileLockAttempt::busy:
        break;
    }
    if (std::chrono::steady_clock::now() >= deadline) return machine_busy_error();
    std::this_thread::sleep_for(kRetryInterval);
  }
}

}  // namespace

AppError machine_busy_error() {
  return AppError::message("Another Kelvra is changing this PC");
}

Result<MachineLock> lock_machine(std::chrono::milliseconds wait) {
  auto deadline = std::chrono::steady_clock::now() + wait;
  auto& hold = process_hold();
  if (!hold.mutex.try_lock_until(deadline)) return machine_busy_error();
  if (hold.depth == 0) {
    auto taken = take_file_lock(hold.file, deadline);
    if (!taken) {
      hold.mutex.unlock();
      return taken.error();
    }
  }
  ++hold.depth;
  MachineLock lock;
  lock.held_ = true;
  return lock;
}

MachineLock::MachineLock(MachineLock&& other) noexcept : held_(other.held_) {
  other.held_ = false;
}

MachineLock& MachineLock::operator=(MachineLock&& other) noexcept {
  if (this != &other) {
    release();
    held_ = other.held_;
    other.held_ = false;
  }
  return *this;
}

MachineLock::~MachineLock() {
  release();
}

void MachineLock::release() {
  if (!held_) return;
  held_ = false;
  auto& hold = process_hold();
  if (--hold.depth == 0) platform::unlock_file(hold.file);
  hold.mutex.unlock();
}

}  // namespace kelvra
