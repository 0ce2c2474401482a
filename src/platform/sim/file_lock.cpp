#include "platform/file_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace kelvra::platform {

FileLockAttempt try_lock_file(const std::filesystem::path& path, LockedFile& file,
                              std::string& error) {
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) {
    error = std::strerror(errno);
    return FileLockAttempt::failed;
  }
  if (::flock(fd, LOCK_EX | LOCK_NB) != 0) {
    int code = errno;
    ::close(fd);
    if (code == EWOULDBLOCK) return FileLockAttempt::busy;
    error = std::strerror(code);
    return FileLockAttempt::failed;
  }
  file.handle = static_cast<uint64_t>(fd) + 1;
  return FileLockAttempt::taken;
}

void unlock_file(LockedFile& file) {
  if (file.handle == 0) return;
  int fd = static_cast<int>(file.handle - 1);
  ::flock(fd, LOCK_UN);
  ::close(fd);
  file.handle = 0;
}

}  // namespace kelvra::platform
