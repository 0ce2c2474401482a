#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/json.h"
#include "core/record.h"
#include "core/result.h"
#include "platform/registry_os.h"

namespace kelvra {

// One registry value that a tweak writes (the catalog's record).
struct RegistryWrite {
  std::string hive;
  std::string path;
  std::string valueName;
  std::string kind;
  std::optional<Json> data;
};
KELVRA_RECORD(RegistryWrite, hive, path, valueName, kind, data)

// "HKCU", "HKLM" or a user profile's hive "HKU\<id>" (platform/user_hives.h), compared in upper
// case; nullopt for any other hive. Every call below that takes a hive takes these three; "HKCU"
// stands for the hive of the user hive scope open on the thread, if any.
std::optional<platform::RegistryRoot> parse_hive(std::string_view hive);

// Whether the key can be opened for reading.
bool registry_key_exists(std::string_view hive, const std::string& path);

// "REG_SZ", "REG_DWORD", ... by type code; empty for codes of 12 and above.
std::string registry_type_name(uint32_t type);

// Writes by the kind rules: DWORD, QWORD, SZ/STRING; an unrecognised kind writes nothing.
Status write_value(platform::RegistryKey& key, const std::string& value_name,
                   const std::string& kind, const std::optional<Json>& data);

// Creates or opens the key (all access), writes the value, closes the key.
// "Unsupported hive" for a hive other than those above.
Status write_registry_value(const RegistryWrite& write);

// The value for detection: a number for a 4-byte DWORD, a text for the string kinds
// (MULTI_SZ lines joined by line feeds), nullopt otherwise or when absent.
// An unsupported hive or a key that does not exist gives nullopt; a key that exists but cannot be
// opened (access denied) is an error.
Result<std::optional<Json>> read_value_json(std::string_view hive, const std::string& path,
                                            const std::string& value_name);

// A raw typed copy for backups; kind "missing" with existed false when the key or value is absent.
struct BackupValue {
  std::string kind;
  std::optional<Json> data;
  bool existed = false;
};
BackupValue read_for_backup(std::string_view hive, const std::string& path,
                            const std::string& value_name);

// Writes a `read_for_backup` copy back with its own type: texts and numbers of the string, DWORD
// and QWORD kinds are encoded again, the byte arrays of the other kinds are written byte for byte.
// A kind without such data falls back to the kind rules of `write_value`.
// "Unsupported hive for restore" for a hive other than those above.
Status write_backup_value(std::string_view hive, const std::string& path,
                          const std::string& value_name, const BackupValue& value);

// Opens the existing key (never creates it) and deletes the value; a missing value is not an
// error, a key that cannot be opened is.
Status delete_value(std::string_view hive, const std::string& path, const std::string& value_name);

}  // namespace kelvra
