#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "sim/machine_state.h"

namespace kelvra::sim {

// The simulated PC's power schemes, in the state's "power" object:
//   "activeScheme": GUID, "ultimateTemplate": whether the hidden Ultimate Performance template is
//   there, "schemes": [{"guid", "name", "settings": {setting GUID: {"ac", "dc"}}}],
//   "effective": {setting GUID: {"ac", "dc"}}
// A scheme's settings are the stored indexes, which powercfg and the power API read and write.
// "effective" holds what the machine runs with: the active scheme's indexes as they were when it
// was last set active. As on Windows, a write to the active scheme takes effect only once the
// scheme is set active again. Both powercfg and the power management API of the simulated PC work
// on it. Failures answer the Win32 error code Windows gives for them; 0 is success.

inline constexpr const char* kSimProcessorSubgroup = "54533251-82be-4824-96c1-47b60b740d00";
inline constexpr const char* kSimUltimateTemplate = "e9a42b02-d5df-448d-aa00-03f14749eb61";

inline constexpr uint32_t kSimFileNotFound = 2;
inline constexpr uint32_t kSimAccessDenied = 5;
inline constexpr uint32_t kSimInvalidParameter = 87;
inline constexpr uint32_t kSimAlreadyExists = 0xb7;
inline constexpr uint32_t kSimFunctionFailed = 0x65b;

// The scheme a GUID or alias (SCHEME_CURRENT, SCHEME_BALANCED, ...) names; empty when unknown.
std::string sim_resolve_scheme(const Json& state, const std::string& text);
Json* sim_find_scheme(Json& state, const std::string& guid);

// Copies `source` (a scheme or the Ultimate Performance template) as `copy`, or under a fresh GUID
// when `copy` is empty; the copy's GUID in `created`.
uint32_t sim_duplicate_scheme(Json& state, const std::string& source, const std::string& copy,
                              std::string& created);
// Makes the scheme active and puts its stored indexes into effect, also when it was active already.
uint32_t sim_set_active_scheme(Json& state, const std::string& scheme);
// The active scheme cannot be deleted.
uint32_t sim_delete_scheme(Json& state, const std::string& scheme);
// "ac" or "dc" index of a processor setting; kSimFileNotFound when the scheme, subgroup or setting
// is not there.
uint32_t sim_read_power_index(const Json& state, const std::string& scheme,
                              const std::string& subgroup, const std::string& setting,
                              const char* side, uint32_t& value);
// Changes the stored index only; see "effective" above.
uint32_t sim_write_power_index(Json& state, const std::string& scheme, const std::string& subgroup,
                               const std::string& setting, const char* side, uint32_t value);
// The "ac" or "dc" index of a processor setting that is in effect; nullopt when the active scheme
// had no such setting when it was set active.
std::optional<uint32_t> sim_effective_power_index(const Json& state, const std::string& setting,
                                                  const char* side);

// The English system message of an error code above.
std::string sim_error_text(uint32_t code);

}  // namespace kelvra::sim
