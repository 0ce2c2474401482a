#pragma once

#include <chrono>

#include "core/result.h"

namespace kelvra {

// One Kelvra changes the machine at a time. Every change of the machine, and every read-modify-
// write of the documents that keep its prior state (the undo journal, the backups), runs while
// this lock is held. It is held across processes through a locked file in the data directory, so
// a second window, a command-line run or the uninstaller's "Revert all" waits for it; within one
// process it is recursive for the thread that holds it, so a locked operation may call others
// that lock, and other threads of the process wait like other processes.
class MachineLock {
 public:
  MachineLock() = default;
  MachineLock(const MachineLock&) = delete;
  MachineLock& operator=(const MachineLock&) = delete;
  MachineLock(MachineLock&& other) noexcept;
  MachineLock& operator=(MachineLock&& other) noexcept;
  ~MachineLock();

  bool held() const { return held_; }

 private:
  friend Result<MachineLock> lock_machine(std::chrono::milliseconds wait);
  void release();
  bool held_ = false;
};

// Takes the lock, waiting at most `wait` for another holder to let go: "Another Kelvra is
// changing this PC" when it does not, an IO error when the lock file cannot be opened. Release
// it on the thread that took it (destroy the MachineLock there).
Result<MachineLock> lock_machine(std::chrono::milliseconds wait);

// How long a change waits for another Kelvra before it gives up.
inline constexpr std::chrono::milliseconds kMachineLockWait{std::chrono::minutes(2)};

// "Another Kelvra is changing this PC".
AppError machine_busy_error();

}  // namespace kelvra
