#pragma once

#include <cstdint>
#include <functional>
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

// Besides "HKLM" and "HKCU" (the signed-in user's hive), the registry holds the system account's
// own hive ("HKU\\S-1-5-18") and the hive files of the users who are not signed in, each under
// `sim_hive_file_store` of its file. A file is in HKEY_USERS while loaded: "hiveMounts" maps the
// key's name there to its store.
//   "signedIn": { "sid": "S-1-5-21-...-1001", "hiveFile": "C:\\Users\\player\\NTUSER.DAT" }
//   "hiveMounts": { "KELVRA_S-1-5-21-...-1002": "FILE\\C:\\USERS\\COACH\\NTUSER.DAT" }
std::string sim_hive_file_store(const std::string& file);

// Two accounts: Player, who is signed in (the hive "HKCU" and Kelvra's own user), and Coach, who
// is not, with the hive in the profile's NTUSER.DAT; the default profile new accounts start from;
// and the system account's own hive, which is HKCU to a process that runs as LocalSystem. Listed
// in ProfileList, each hive but HKCU filled by `fill_hive`. On Windows the accounts are the
// host's own, and nothing is added.
void sim_add_accounts(Json& state,
                      const std::function<void(Json& state, const std::string& store)>& fill_hive);

// The simulated PC's two accounts.
inline constexpr const char* kSimPlayerSid = "S-1-5-21-3623811015-3361044348-30300820-1001";
inline constexpr const char* kSimCoachSid = "S-1-5-21-3623811015-3361044348-30300820-1002";

// The store a key of HKEY_USERS\<mount> lives in; nullopt when nothing is loaded there.
std::optional<std::string> sim_users_store(const Json& state, const std::string& mount);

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
