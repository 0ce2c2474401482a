#include "platform/read_file.h"

#include "platform/win32/wide_text.h"

namespace kelvra::platform {

FileContents read_file(const std::filesystem::path& path) {
  FileContents file;
  // Other readers and writers are let in, as a stream opened for reading would; an exclusive
  // holder still refuses us, and that is the sharing violation the caller reports.
  HANDLE handle = CreateFileW(path.wstring().c_str(), GENERIC_READ,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) {
    file.error = windows_error_text(GetLastError());
    return file;
  }
  file.opened = true;
  char buffer[65536];
  for (;;) {
    DWORD done = 0;
    if (!ReadFile(handle, buffer, sizeof buffer, &done, nullptr)) {
      file.error = windows_error_text(GetLastError());
      file.bytes.clear();
      break;
    }
    if (done == 0) break;
    file.bytes.append(buffer, done);
  }
  CloseHandle(handle);
  return file;
}

}  // namespace kelvra::platform
