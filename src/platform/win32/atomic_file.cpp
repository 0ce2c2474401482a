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

NewFile create_new_file(const std::filesystem::path& path, std::string& error) {
  std::wstring name = path.wstring();
  // A reparse point is removed as itself: DeleteFileW never follows a file symbolic link, and
  // RemoveDirectoryW removes a directory junction without touching its target.
  DWORD attributes = GetFileAttributesW(name.c_str());
  if (attributes != INVALID_FILE_ATTRIBUTES) {
    bool link = attributes & FILE_ATTRIBUTE_REPARSE_POINT;
    bool folder = attributes & FILE_ATTRIBUTE_DIRECTORY;
    BOOL removed =
        folder ? (link ? RemoveDirectoryW(name.c_str()) : FALSE) : DeleteFileW(name.c_str());
    if (!removed) {
      error = windows_error_text(folder && !link ? ERROR_ALREADY_EXISTS : GetLastError());
      return {};
    }
  }
  // CREATE_NEW fails on any name that exists again, link or not, so nothing is followed.
  HANDLE file = CreateFileW(name.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW,
                            FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = windows_error_text(GetLastError());
    return {};
  }
  return {reinterpret_cast<uint64_t>(file)};
}

std::string write_new_file_bytes(NewFile& file, std::string_view bytes) {
  HANDLE handle = reinterpret_cast<HANDLE>(file.handle);
  size_t written = 0;
  while (written < bytes.size()) {
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size() - written, 1u << 30));
    DWORD done = 0;
    if (!WriteFile(handle, bytes.data() + written, chunk, &done, nullptr)) {
      return windows_error_text(GetLastError());
    }
    written += done;
  }
  return {};
}

void close_new_file(NewFile& file) {
  if (file.handle != 0) CloseHandle(reinterpret_cast<HANDLE>(file.handle));
  file = {};
}

}  // namespace kelvra::platform
