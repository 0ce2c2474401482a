#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "sim/machine_state.h"

namespace kelvra::sim {

// The simulated registry inside machine.json:
//   "registry": { "HKLM": { "SOFTWARE\\Vendor\\Key": { "ValueName": {"type": 4, "hex": "01000000"}
//   } } }
// Key paths and value names compare case-insensitively, as on Windows. A key exists when it is
// stored or when a stored key lies below it.
struct SimValue {
  uint32_t type = 0;
  std::string bytes;
};

// "HKLM" or "HKCU".
bool sim_key_exists(const Json& state, const std::string& hive, const std::string& path);
void sim_create_key(Json& state, const std::string& hive, const std::string& path);
std::optional<SimValue> sim_get_value(const Json& state, const std::string& hive,
                                      const std::string& path, const std::string& name);
// Creates the key when needed.
void sim_set_value(Json& state, const std::string& hive, const std::string& path,
                   const std::string& name, const SimValue& value);
// false when the value did not exist.
bool sim_delete_value(Json& state, const std::string& hive, const std::string& path,
                      const std::string& name);
// Names of the values under a key, in stored order.
std::vector<std::string> sim_value_names(const Json& state, const std::string& hive,
                                         const std::string& path);

// Names of the keys directly below a key, sorted case-insensitively as the registry lists them.
std::vector<std::string> sim_subkey_names(const Json& state, const std::string& hive,
                                          const std::string& path);

// Convenience for profiles and tools.
SimValue sim_dword(uint32_t value);
SimValue sim_qword(uint64_t value);
SimValue sim_string(const std::string& utf8, uint32_t type = 1);
// REG_MULTI_SZ: each text NUL-terminated, then one more NUL.
SimValue sim_multi_string(const std::vector<std::string>& utf8_texts);
std::optional<uint32_t> sim_value_dword(const SimValue& value);
std::optional<uint64_t> sim_value_qword(const SimValue& value);
std::optional<std::string> sim_value_string(const SimValue& value);

}  // namespace kelvra::sim
