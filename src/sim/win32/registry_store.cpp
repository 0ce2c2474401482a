// On Windows the simulated tools' registry is the registry itself: what Kelvra writes through its
// own registry seam is what the simulated PowerShell reads, and the other way round. The machine
// state is not consulted.
#include "sim/registry_store.h"

#include <windows.h>

#include <algorithm>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/win32/wide_text.h"

namespace kelvra::sim {
namespace {

using platform::from_wide;
using platform::to_wide;

struct KeyCloser {
  void operator()(HKEY key) const { RegCloseKey(key); }
};
using Key = std::unique_ptr<std::remove_pointer_t<HKEY>, KeyCloser>;

HKEY root_key(const std::string& hive) {
  std::string upper = hive;
  std::transform(upper.begin(), upper.end(), upper.begin(),
                 [](unsigned char c) { return static_cast<char>(std::toupper(c)); });
  return upper == "HKLM" ? HKEY_LOCAL_MACHINE : HKEY_CURRENT_USER;
}

Key open_key(const std::string& hive, const std::string& path, REGSAM access) {
  HKEY handle = nullptr;
  if (RegOpenKeyExW(root_key(hive), to_wide(path).c_str(), 0, access, &handle) != ERROR_SUCCESS)
    return nullptr;
  return Key(handle);
}

Key create_key(const std::string& hive, const std::string& path) {
  HKEY handle = nullptr;
  if (RegCreateKeyExW(root_key(hive), to_wide(path).c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE,
                      KEY_ALL_ACCESS, nullptr, &handle, nullptr) != ERROR_SUCCESS)
    throw std::runtime_error("cannot create registry key " + hive + "\\" + path);
  return Key(handle);
}

// The names an enumeration function (RegEnumValueW, RegEnumKeyExW) lists, index by index until it
// answers anything but success.
template <typename Enumerate>
std::vector<std::string> list_names(const std::string& hive, const std::string& path, REGSAM access,
                                    Enumerate enumerate) {
  std::vector<std::string> names;
  Key key = open_key(hive, path, access);
  if (!key) return names;
  std::wstring name(16384, L'\0');  // the longest value name the registry allows
  for (DWORD index = 0;; ++index) {
    DWORD length = static_cast<DWORD>(name.size());
    if (enumerate(key.get(), index, name.data(), &length) != ERROR_SUCCESS) break;
    names.push_back(from_wide(std::wstring_view(name.data(), length)));
  }
  return names;
}

}  // namespace

void sim_add_accounts(Json&, const std::function<void(Json&, const std::string&)>&) {}

bool sim_key_exists(const Json&, const std::string& hive, const std::string& path) {
  return open_key(hive, path, KEY_READ) != nullptr;
}

void sim_create_key(Json&, const std::string& hive, const std::string& path) {
  create_key(hive, path);
}

std::optional<SimValue> sim_get_value(const Json&, const std::string& hive, const std::string& path,
                                      const std::string& name) {
  Key key = open_key(hive, path, KEY_QUERY_VALUE);
  if (!key) return std::nullopt;
  std::wstring wide_name = to_wide(name);
  for (;;) {
    DWORD type = 0;
    DWORD size = 0;
    if (RegQueryValueExW(key.get(), wide_name.c_str(), nullptr, &type, nullptr, &size) !=
        ERROR_SUCCESS)
      return std::nullopt;
    std::string bytes(size, '\0');
    LSTATUS status = RegQueryValueExW(key.get(), wide_name.c_str(), nullptr, &type,
                                      reinterpret_cast<BYTE*>(bytes.data()), &size);
    if (status == ERROR_MORE_DATA) continue;  // the value grew in between
    if (status != ERROR_SUCCESS) return std::nullopt;
    bytes.resize(size);
    return SimValue{type, bytes};
  }
}

void sim_set_value(Json&, const std::string& hive, const std::string& path, const std::string& name,
                   const SimValue& value) {
  Key key = create_key(hive, path);
  if (RegSetValueExW(key.get(), to_wide(name).c_str(), 0, value.type,
                     reinterpret_cast<const BYTE*>(value.bytes.data()),
                     static_cast<DWORD>(value.bytes.size())) != ERROR_SUCCESS)
    throw std::runtime_error("cannot write registry value " + name);
}

bool sim_delete_value(Json&, const std::string& hive, const std::string& path,
                      const std::string& name) {
  Key key = open_key(hive, path, KEY_SET_VALUE);
  return key && RegDeleteValueW(key.get(), to_wide(name).c_str()) == ERROR_SUCCESS;
}

std::vector<std::string> sim_value_names(const Json&, const std::string& hive,
                                         const std::string& path) {
  return list_names(
      hive, path, KEY_QUERY_VALUE, [](HKEY key, DWORD index, wchar_t* name, DWORD* length) {
        return RegEnumValueW(key, index, name, length, nullptr, nullptr, nullptr, nullptr);
      });
}

std::vector<std::string> sim_subkey_names(const Json&, const std::string& hive,
                                          const std::string& path) {
  return list_names(
      hive, path, KEY_ENUMERATE_SUB_KEYS, [](HKEY key, DWORD index, wchar_t* name, DWORD* length) {
        return RegEnumKeyExW(key, index, name, length, nullptr, nullptr, nullptr, nullptr);
      });
}

}  // namespace kelvra::sim
