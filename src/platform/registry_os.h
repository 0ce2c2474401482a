#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

namespace kelvra::platform {

// Users is HKEY_USERS, where each loaded user hive is a key of its own (the signed-in users' under
// their SIDs).
enum class RegistryRoot { CurrentUser, LocalMachine, Users };

// Registry type codes as Windows numbers them.
enum RegistryType : uint32_t {
  kRegNone = 0,
  kRegSz = 1,
  kRegExpandSz = 2,
  kRegBinary = 3,
  kRegDword = 4,
  kRegDwordBigEndian = 5,
  kRegLink = 6,
  kRegMultiSz = 7,
  kRegQword = 11,
};

enum class RegistryAccess { Read, SetValue, AllAccess };

// An open key, closed when the handle goes away.
class RegistryKey;
using RegistryKeyHandle = std::unique_ptr<RegistryKey, void (*)(RegistryKey*)>;

// Opens a key; with `create` the key and any missing parents are created
// (RegCreateKeyExW, REG_OPTION_NON_VOLATILE). Returns nullptr and the system's error text on
// failure, with `missing` (when given) set to whether the failure was that the key does not exist.
// The native 64-bit registry view is used.
RegistryKeyHandle registry_open(RegistryRoot root, const std::string& path, RegistryAccess access,
                                bool create, std::string& error, bool* missing = nullptr);

struct RegistryData {
  uint32_t type = kRegNone;
  std::string bytes;  // raw value bytes as stored
};

enum class RegistryQuery { Found, Missing, Failed };

// Reads a value's type and raw bytes. Missing when the value does not exist.
RegistryQuery registry_query(RegistryKey& key, const std::string& value_name, RegistryData& data,
                             std::string& error);

// Writes a value of the given type and raw bytes.
bool registry_set(RegistryKey& key, const std::string& value_name, const RegistryData& data,
                  std::string& error);

// Deletes a value. Returns false with the error text when Windows refuses (a missing value too).
bool registry_delete(RegistryKey& key, const std::string& value_name, std::string& error);

// The names of the keys directly below a key. false with the error text when they cannot be read.
bool registry_subkeys(RegistryKey& key, std::vector<std::string>& names, std::string& error);

// Loads the user hive `file` (a profile's NTUSER.DAT) as HKEY_USERS\`mount` (RegLoadKeyW, with the
// backup and restore privileges this needs enabled first), and unloads it again (RegUnLoadKeyW,
// once every key opened in it is closed). false with the system's error text on failure.
bool registry_load_hive(const std::string& mount, const std::string& file, std::string& error);
bool registry_unload_hive(const std::string& mount, std::string& error);

}  // namespace kelvra::platform
