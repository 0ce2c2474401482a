#include "tweaks/profiles.h"

#include <algorithm>

#include "backup/backup.h"
#include "core/data_store.h"
#include "core/ids.h"
#include "core/machine_lock.h"
#include "core/time.h"
#include "tweaks/engine.h"

namespace kelvra {
namespace {

Status write_store(const CustomProfileStore& store) {
  return write_document(kCustomProfilesDocument, to_json(store));
}

AppError profile_not_found() {
  return AppError::message("Profile not found");
}

// Applies one tweak of a profile and files it as applied or, with the error's text, skipped.
void apply_to_result(ProfileApplyResult& result, const std::string& id,
                     const SystemReport& report) {
  Status applied = apply_tweak(id, report);
  if (applied) {
    result.applied.push_back(id);
    return;
  }
  result.skipped.push_back(id);
  result.skippedReasons.push_back({id, applied.error().display()});
}

}  // namespace

std::optional<ProfileTag> profile_tag_from_text(std::string_view text) {
  for (ProfileTag tag :
       {ProfileTag::Competitive, ProfileTag::Balanced, ProfileTag::RestoreDefaults}) {
    if (profile_tag_text(tag) == text) return tag;
  }
  return std::nullopt;
}

std::vector<TweakDefinition> profile_entries(ProfileTag profile) {
  std::vector<TweakDefinition> entries;
  for (auto& d : tweak_catalog()) {
    if (has_profile_tag(d, profile)) entries.push_back(std::move(d));
  }
  return entries;
}

Result<ProfileApplyResult> apply_optimization_profile(ProfileTag profile,
                                                      const SystemReport& report) {
  std::vector<TweakDefinition> selected;
  for (auto& d : profile_entries(profile)) {
    if (is_applicable(d, report)) selected.push_back(std::move(d));
  }
  // The session and every apply of the profile in one hold: another Kelvra's entries never land
  // in this session, nor this profile's in another's.
  auto lock = lock_machine(kMachineLockWait);
  if (!lock) return lock.error();
  auto session = create_backup_session({}, "optimization profile");
  if (!session) return session.error();

  ProfileApplyResult result;
  result.sessionId = session->id;
  for (const auto& d : selected) {
    if (d.guidanceOnly) {
      result.guidance.push_back(d.id);
    } else {
      apply_to_result(result, d.id, report);
    }
  }
  return result;
}

Result<CustomProfileStore> read_custom_profiles() {
  return read_document<CustomProfileStore>(kCustomProfilesDocument, CustomProfileStore{});
}

Result<ProfileApplyResult> apply_custom_profile(const std::string& profile_id,
                                                const SystemReport& report) {
  auto store = read_custom_profiles();
  if (!store) return store.error();
  auto profile = std::find_if(store->profiles.begin(), store->profiles.end(),
                              [&](const CustomProfile& p) { return p.id == profile_id; });
  if (profile == store->profiles.end()) return AppError::message("Custom profile not found");
  return apply_custom_profile(*profile, report);
}

Result<ProfileApplyResult> apply_custom_profile(const CustomProfile& profile,
                                                const SystemReport& report) {
  auto lock = lock_machine(kMachineLockWait);
  if (!lock) return lock.error();
  auto session = create_backup_session(profile.tweakIds, "custom:" + profile.name);
  if (!session) return session.error();

  ProfileApplyResult result;
  result.sessionId = session->id;
  for (const auto& id : profile.tweakIds) apply_to_result(result, id, report);
  return result;
}

Result<CustomProfile> save_custom_profile(const std::string& name,
                                          const std::vector<std::string>& tweak_ids) {
  auto store = read_custom_profiles();
  if (!store) return store.error();
  std::string now = now_rfc3339();
  auto existing = std::find_if(store->profiles.begin(), store->profiles.end(),
                               [&](const CustomProfile& p) { return p.name == name; });
  CustomProfile saved;
  if (existing != store->profiles.end()) {
    existing->tweakIds = tweak_ids;
    existing->updatedAt = now_rfc3339_after(existing->updatedAt);
    saved = *existing;
  } else {
    saved = CustomProfile{new_uuid_v4(), name, tweak_ids, now, now};
    store->profiles.push_back(saved);
  }
  auto written = write_store(*store);
  if (!written) return written.error();
  return saved;
}

Result<CustomProfile> rename_custom_profile(const std::string& profile_id,
                                            const std::string& name) {
  auto store = read_custom_profiles();
  if (!store) return store.error();
  bool taken =
      std::any_of(store->profiles.begin(), store->profiles.end(),
                  [&](const CustomProfile& p) { return p.id != profile_id && p.name == name; });
  if (taken) return AppError::message("A profile with that name already exists");
  auto profile = std::find_if(store->profiles.begin(), store->profiles.end(),
                              [&](const CustomProfile& p) { return p.id == profile_id; });
  if (profile == store->profiles.end()) return profile_not_found();
  profile->name = name;
  profile->updatedAt = now_rfc3339_after(profile->updatedAt);
  CustomProfile renamed = *profile;
  auto written = write_store(*store);
  if (!written) return written.error();
  return renamed;
}

Status delete_custom_profile(const std::string& profile_id) {
  auto store = read_custom_profiles();
  if (!store) return store.error();
  auto removed =
      std::erase_if(store->profiles, [&](const CustomProfile& p) { return p.id == profile_id; });
  if (removed == 0) return profile_not_found();
  return write_store(*store);
}

}  // namespace kelvra
