#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backup/undo_journal.h"
#include "core/result.h"

namespace kelvra {

inline constexpr const char* kUltimateSchemeGuid = "e9a42b02-d5df-448d-aa00-03f14749eb61";
inline constexpr const char* kProcessorSubgroupGuid = "54533251-82be-4824-96c1-47b60b740d00";

// A setting of the processor subgroup, by its GUID as Windows names it.
struct PowerSetting {
  const char* guid;
  const char* name;  // for messages
};

inline constexpr PowerSetting kMinProcessorState{"893dee8e-2bef-41e0-89c6-b55d0929964c",
                                                 "minimum processor state"};
inline constexpr PowerSetting kMaxProcessorState{"bc5038f7-23e0-4960-96da-33abaf5935ec",
                                                 "maximum processor state"};
// Core parking min cores: a percentage of cores kept unparked; 100 turns parking off.
inline constexpr PowerSetting kCoreParking{"0cc5b647-c1df-4637-891a-dec35c318583",
                                           "core parking min cores"};
// Processor performance boost mode: 2 is Aggressive.
inline constexpr PowerSetting kProcessorBoost{"be337238-0d82-4146-a960-4f3749d470c7",
                                              "processor performance boost mode"};

// A catalog entry that sets one processor setting of the active scheme: the value it sets is also
// the index from which detection counts it as in effect.
struct PowerTweak {
  std::string_view id;
  const PowerSetting* setting;
  uint32_t value;
};

// The power-setting entry with `id`, or nullptr.
const PowerTweak* find_power_tweak(std::string_view id);

// These read and change the schemes through the power seam (platform/power.h), in this process.

Result<std::string> get_active_scheme();
// Sets the AC index of a processor setting of the active scheme and re-activates the scheme.
Status set_ac_setting(const PowerSetting& setting, uint32_t value);
// nullopt when the active scheme has no such setting.
Result<std::optional<uint32_t>> query_ac_setting(const PowerSetting& setting);
// The same in a scheme already read.
Result<std::optional<uint32_t>> query_scheme_setting(const std::string& scheme,
                                                     const PowerSetting& setting);
bool power_setting_available(const PowerSetting& setting);

// Makes sure the Ultimate Performance scheme exists and activates it.
Status activate_ultimate();

// What the power tweaks change is saved in the undo journal before each change: each setting's AC
// and DC index on the scheme it is changed on, the scheme that was active, and the scheme
// created for Ultimate Performance. A tweak's revert puts back only the part its own tweak
// changed and leaves the others' changes alone.
inline constexpr const char* kPowerSettingUndoKind = "powerSetting";
inline constexpr const char* kActiveSchemeUndoKind = "activeScheme";
inline constexpr const char* kCreatedSchemeUndoKind = "createdScheme";

// Sets the active scheme back to the one saved before Kelvra first changed it and retires its
// record; does nothing when none was saved.
Status restore_active_scheme();
// Writes back every saved index of the setting and retires their records, then re-activates the
// active scheme so the values take effect; does nothing when none was saved.
Status restore_setting(const PowerSetting& setting);

// Puts back one record of the power kinds above. A created scheme is deleted (it must not be the
// active one); a setting of a scheme that no longer exists has nothing to put back.
Status restore_power_record(const UndoRecord& record);

// The state of an active-scheme or setting record's target now, in the form of its `before`;
// nullopt for the other kinds and for a setting whose scheme is gone.
Result<std::optional<Json>> power_record_state(const UndoRecord& record);

}  // namespace kelvra
