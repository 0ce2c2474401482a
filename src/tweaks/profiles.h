#pragma once

#include <string>
#include <vector>

#include "core/json.h"
#include "core/record.h"
#include "core/result.h"
#include "hardware/system_report.h"
#include "tweaks/catalog.h"

namespace kelvra {

// A tweak a profile could not apply, and the error that says why.
struct SkippedTweak {
  std::string id;
  std::string reason;
};
KELVRA_RECORD(SkippedTweak, id, reason)

struct ProfileApplyResult {
  std::string sessionId;
  std::vector<std::string> applied;
  std::vector<std::string> skipped;
  std::vector<std::string> guidance;
  // One entry per id of `skipped`, in the same order.
  std::vector<SkippedTweak> skippedReasons;
};
KELVRA_RECORD(ProfileApplyResult, sessionId, applied, skipped, guidance, skippedReasons)

// "competitive", "balanced" or "restoreDefaults", matched exactly.
std::optional<ProfileTag> profile_tag_from_text(std::string_view text);

// The catalog entries a built-in profile selects before the hardware check, in catalog order.
std::vector<TweakDefinition> profile_entries(ProfileTag profile);

// Opens a backup session, then applies the profile's applicable entries in catalog order;
// guidance-only entries are listed, not applied. Fails only when the session cannot be opened.
Result<ProfileApplyResult> apply_optimization_profile(ProfileTag profile,
                                                      const SystemReport& report);

struct CustomProfile {
  std::string id;
  std::string name;
  std::vector<std::string> tweakIds;
  std::string createdAt;
  std::string updatedAt;
};
KELVRA_RECORD(CustomProfile, id, name, tweakIds, createdAt, updatedAt)

// custom_profiles.json: profiles in the order they were created.
struct CustomProfileStore {
  std::vector<CustomProfile> profiles;
};
KELVRA_RECORD(CustomProfileStore, profiles)

inline constexpr const char* kCustomProfilesDocument = "custom_profiles.json";

// A missing custom_profiles.json reads as a store without profiles.
Result<CustomProfileStore> read_custom_profiles();

// Opens a session for the profile's ids and applies them in order; every failure, an unknown or
// guidance-only id included, goes to `skipped`.
Result<ProfileApplyResult> apply_custom_profile(const std::string& profile_id,
                                                const SystemReport& report);

// The same for a profile that is not kept in custom_profiles.json (one read from a file).
Result<ProfileApplyResult> apply_custom_profile(const CustomProfile& profile,
                                                const SystemReport& report);

// Replaces the list of the profile with exactly this name, or creates a profile.
Result<CustomProfile> save_custom_profile(const std::string& name,
                                          const std::vector<std::string>& tweak_ids);
Result<CustomProfile> rename_custom_profile(const std::string& profile_id, const std::string& name);
Status delete_custom_profile(const std::string& profile_id);

}  // namespace kelvra
