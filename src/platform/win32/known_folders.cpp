// windows.h first: the shell headers rely on its types.
#include <windows.h>

#include <shlobj.h>

#include "platform/system.h"
#include "platform/win32/wide_text.h"

namespace kelvra::platform {

std::optional<std::filesystem::path> local_app_data_folder() {
  PWSTR folder = nullptr;
  HRESULT result = SHGetKnownFolderPath(FOLDERID_LocalAppData, 0, nullptr, &folder);
  std::optional<std::filesystem::path> path;
  if (SUCCEEDED(result) && folder && *folder) path = std::filesystem::path(folder);
  CoTaskMemFree(folder);  // also required after a failure
  return path;
}

bool is_simulated_pc() {
  return false;
}

std::filesystem::path temp_folder() {
  wchar_t buffer[MAX_PATH + 2];
  DWORD length = GetTempPathW(MAX_PATH + 2, buffer);
  if (length == 0 || length > MAX_PATH + 1) return std::filesystem::path(L"C:\\Windows\\Temp");
  return std::filesystem::path(std::wstring(buffer, length));
}

}  // namespace kelvra::platform
