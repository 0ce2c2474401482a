// windows.h first: the shell headers rely on its types.
#include <windows.h>

#include <shlobj.h>

#include "platform/system.h"
#include "platform/utf16.h"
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

std::optional<std::string> environment_variable(const std::string& name) {
  std::wstring wide_name = to_wide(name);
  std::wstring value(64, L'\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    DWORD length =
        GetEnvironmentVariableW(wide_name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      value.clear();
      break;
    }
    if (length < value.size()) {
      value.resize(length);
      break;
    }
    value.resize(length);  // too small: `length` counts the terminating null
  }
  // An unpaired surrogate is not Unicode; the converted text would hide it behind U+FFFD.
  std::u16string units(value.begin(), value.end());
  if (utf8_to_utf16(utf16_to_utf8(units)) != units) return std::nullopt;
  return utf16_to_utf8(units);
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
