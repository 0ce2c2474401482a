#include "platform/registry_os.h"

#include <windows.h>

#include "platform/win32/wide_text.h"

namespace kelvra::platform {

// An open registry key; the handle is closed when the key goes away.
class RegistryKey {
 public:
  explicit RegistryKey(HKEY handle) : handle(handle) {}
  ~RegistryKey() { RegCloseKey(handle); }
  RegistryKey(const RegistryKey&) = delete;
  RegistryKey& operator=(const RegistryKey&) = delete;
  HKEY handle;
};

namespace {

void close_key(RegistryKey* key) {
  delete key;
}

HKEY root_key(RegistryRoot root) {
  switch (root) {
    case RegistryRoot::LocalMachine:
      return HKEY_LOCAL_MACHINE;
    case RegistryRoot::Users:
      return HKEY_USERS;
    case RegistryRoot::CurrentUser:
      break;
  }
  return HKEY_CURRENT_USER;
}

// Loading and unloading a hive need the backup and restore privileges, which an administrator's
// and the system account's tokens hold but do not enable.
bool enable_hive_privileges(std::string& error) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
    error = windows_error_text(GetLastError());
    return false;
  }
  bool enabled = true;
  for (const wchar_t* name : {L"SeBackupPrivilege", L"SeRestorePrivilege"}) {
    TOKEN_PRIVILEGES privileges{};
    privileges.PrivilegeCount = 1;
    privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
    if (!LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid) ||
        !AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr) ||
        GetLastError() == ERROR_NOT_ALL_ASSIGNED) {
      error = windows_error_text(GetLastError());
      enabled = false;
      break;
    }
  }
  CloseHandle(token);
  return enabled;
}

REGSAM access_mask(RegistryAccess access) {
  switch (access) {
    case RegistryAccess::Read:
      return KEY_READ;
    case RegistryAccess::SetValue:
      return KEY_SET_VALUE;
    case RegistryAccess::AllAccess:
      break;
  }
  return KEY_ALL_ACCESS;
}

}  // namespace

RegistryKeyHandle registry_open(RegistryRoot root, const std::string& path, RegistryAccess access,
                                bool create, std::string& error, bool* missing) {
  std::wstring wide_path = to_wide(path);
  HKEY handle = nullptr;
  // No view flag: a 64-bit process sees the native view.
  LSTATUS status =
      create
          ? RegCreateKeyExW(root_key(root), wide_path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                            access_mask(access), nullptr, &handle, nullptr)
          : RegOpenKeyExW(root_key(root), wide_path.c_str(), 0, access_mask(access), &handle);
  if (missing) *missing = status == ERROR_FILE_NOT_FOUND;
  if (status != ERROR_SUCCESS) {
    error = windows_error_text(static_cast<DWORD>(status));
    return RegistryKeyHandle(nullptr, close_key);
  }
  return RegistryKeyHandle(new RegistryKey(handle), close_key);
}

RegistryQuery registry_query(RegistryKey& key, const std::string& value_name, RegistryData& data,
                             std::string& error) {
  std::wstring name = to_wide(value_name);
  std::string buffer(2048, '\0');
  DWORD type = 0;
  DWORD size = static_cast<DWORD>(buffer.size());
  LSTATUS status;
  // The value may grow between two queries; ask again with the size Windows reports.
  while ((status = RegQueryValueExW(key.handle, name.c_str(), nullptr, &type,
                                    reinterpret_cast<BYTE*>(buffer.data()), &size)) ==
         ERROR_MORE_DATA) {
    buffer.resize(size);
  }
  if (status == ERROR_FILE_NOT_FOUND) {
    error = windows_error_text(static_cast<DWORD>(status));
    return RegistryQuery::Missing;
  }
  if (status != ERROR_SUCCESS) {
    error = windows_error_text(static_cast<DWORD>(status));
    return RegistryQuery::Failed;
  }
  buffer.resize(size);
  data = {type, std::move(buffer)};
  return RegistryQuery::Found;
}

bool registry_set(RegistryKey& key, const std::string& value_name, const RegistryData& data,
                  std::string& error) {
  std::wstring name = to_wide(value_name);
  LSTATUS status = RegSetValueExW(key.handle, name.c_str(), 0, data.type,
                                  reinterpret_cast<const BYTE*>(data.bytes.data()),
                                  static_cast<DWORD>(data.bytes.size()));
  if (status != ERROR_SUCCESS) {
    error = windows_error_text(static_cast<DWORD>(status));
    return false;
  }
  return true;
}

bool registry_delete(RegistryKey& key, const std::string& value_name, std::string& error) {
  std::wstring name = to_wide(value_name);
  LSTATUS status = RegDeleteValueW(key.handle, name.c_str());
  if (status != ERROR_SUCCESS) {
    error = windows_error_text(static_cast<DWORD>(status));
    return false;
  }
  return true;
}

bool registry_subkeys(RegistryKey& key, std::vector<std::string>& names, std::string& error) {
  names.clear();
  for (DWORD index = 0;; ++index) {
    wchar_t name[256];  // a key name is at most 255 characters
    DWORD length = 256;
    LSTATUS status =
        RegEnumKeyExW(key.handle, index, name, &length, nullptr, nullptr, nullptr, nullptr);
    if (status == ERROR_NO_MORE_ITEMS) return true;
    if (status != ERROR_SUCCESS) {
      error = windows_error_text(static_cast<DWORD>(status));
      return false;
    }
    names.push_back(from_wide(std::wstring_view(name, length)));
  }
}

bool registry_load_hive(const std::string& mount, const std::string& file, std::string& error) {
  if (!enable_hive_privileges(error)) return false;
  LSTATUS status = RegLoadKeyW(HKEY_USERS, to_wide(mount).c_str(), to_wide(file).c_str());
  if (status != ERROR_SUCCESS) {
    error = windows_error_text(static_cast<DWORD>(status));
    return false;
  }
  return true;
}

bool registry_unload_hive(const std::string& mount, std::string& error) {
  if (!enable_hive_privileges(error)) return false;
  LSTATUS status = RegUnLoadKeyW(HKEY_USERS, to_wide(mount).c_str());
  if (status != ERROR_SUCCESS) {
    error = windows_error_text(static_cast<DWORD>(status));
    return false;
  }
  return true;
}

}  // namespace kelvra::platform
