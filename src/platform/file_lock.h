#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

namespace kelvra::platform {

// An exclusive lock on a file that every process of the machine sees (flock here, LockFileEx on
// Windows). The lock goes with the open file: closing it, or the process ending in any way,
// releases it.
struct LockedFile {
  uint64_t handle = 0;  // platform-specific; 0 when not open
};

enum class FileLockAttempt { taken, busy, failed };

// Opens `path` (creating it when absent) and tries once to take its exclusive lock without
// waiting: `busy` when another open file holds it, `failed` with the system's error text in
// `error` when the file cannot be opened or locked.
FileLockAttempt try_lock_file(const std::filesystem::path& path, LockedFile& file,
                              std::string& error);

// Releases the lock and closes the file; safe on a file that is not open.
void unlock_file(LockedFile& file);

}  // namespace kelvra::platform
