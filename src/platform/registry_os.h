#pragma once

#include <cstdint>
#include <memory>
#include <string>

namespace kelvra::platform {

enum class RegistryRoot { CurrentUser, LocalMachine };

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

}  // namespace kelvra::platform
