#include "platform/atomic_file.h"

#include <atomic>

#include "platform/win32/wide_text.h"

namespace kelvra::platform {

std::string write_file_atomic(const std::filesystem::path& path, std::string_view contents) {
  // The temporary name is unique per process and call, so concurrent writers never share one.
  static std::atomic<unsigned> counter{0};
  std::wstring target = path.wstring();
  std::wstring temp = target + L".tmp-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                      std::to_wstring(counter++);

  HANDLE file = CreateFileW(temp.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return windows_error_text(GetLastError());
  auto fail = [&](DWORD code) {
    CloseHandle(file);
    DeleteFileW(temp.c_str());
    return windows_error_text(code);
  };
  size_t written = 0;
  while (written < contents.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(contents.size() - written, 1u << 30));
    DWORD done = 0;
    if (!WriteFile(file, contents.data() + written, chunk, &done, nullptr)) {
      return fail(GetLastError());
    }
    written += done;
  }
  // The data reaches the disk before the rename makes it visible under the real name.
  if (!FlushFileBuffers(file)) return fail(GetLastError());
  CloseHandle(file);
  // WRITE_THROUGH returns only once the rename itself is on the disk.
  if (!MoveFileExW(temp.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    DWORD code = GetLastError();
    DeleteFileW(temp.c_str());
    return windows_error_text(code);
  }
  return {};
}

}  // namespace kelvra::platform
