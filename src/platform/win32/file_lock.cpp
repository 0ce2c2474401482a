#include "platform/file_lock.h"

#include "platform/win32/wide_text.h"

namespace kelvra::platform {

FileLockAttempt try_lock_file(const std::filesystem::path& path, LockedFile& file,
                              std::string& error) {
  // Other processes may open the file too (that is how they wait for the lock); a reparse point
  // planted at the name is opened as itself, never followed.
  HANDLE handle = CreateFileW(path.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    error = windows_error_text(GetLastError());
    return FileLockAttempt::failed;
  }
  OVERLAPPED whole{};
  if (!LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, MAXDWORD,
                  MAXDWORD, &whole)) {
    DWORD code = GetLastError();
    CloseHandle(handle);
    if (code == ERROR_LOCK_VIOLATION || code == ERROR_IO_PENDING) return FileLockAttempt::busy;
    error = windows_error_text(code);
    return FileLockAttempt::failed;
  }
  file.handle = reinterpret_cast<uint64_t>(handle);
  return FileLockAttempt::taken;
}

void unlock_file(LockedFile& file) {
  if (file.handle == 0) return;
  HANDLE handle = reinterpret_cast<HANDLE>(file.handle);
  OVERLAPPED whole{};
  UnlockFileEx(handle, 0, MAXDWORD, MAXDWORD, &whole);
  CloseHandle(handle);
  file.handle = 0;
}

}  // namespace kelvra::platform
