#include "tweaks/per_user.h"

#include <algorithm>

#include "core/text_case.h"
#include "platform/system.h"

namespace kelvra {

bool acts_per_user(const TweakDefinition& d) {
  auto per_user = [](const RegistryWrite& write) { return upper_for_search(write.hive) == "HKCU"; };
  return d.id == "cs2_disable_fullscreen_opt" ||
         std::any_of(d.registryWrites.begin(), d.registryWrites.end(), per_user) ||
         std::any_of(d.revertWrites.begin(), d.revertWrites.end(), per_user) ||
         (d.detect && upper_for_search(d.detect->hive) == "HKCU");
}

Status visit_user_profiles(
    const std::function<void(const UserProfile&, const std::optional<std::string>&)>& read) {
  auto profiles = user_profiles();
  if (!profiles) return profiles.error();
  for (const auto& profile : *profiles) {
    auto scope = enter_user_hive(profile);
    read(profile, scope ? std::nullopt : std::optional(scope.error().display()));
  }
  return ok_status();
}

Status for_each_user_profile(const TweakDefinition& definition,
                             const std::function<Status()>& change) {
  if (!acts_per_user(definition) || !platform::runs_as_local_system()) return change();
  std::string failures;
  auto visited = visit_user_profiles(
      [&](const UserProfile& profile, const std::optional<std::string>& unreachable) {
        Status changed = unreachable ? Status(AppError::message(*unreachable)) : change();
        if (changed) return;
        if (!failures.empty()) failures += "; ";
        failures += profile.user + ": " + changed.error().display();
      });
  if (!visited) return visited;
  if (failures.empty()) return ok_status();
  return AppError::message("Not every user profile was changed: " + failures);
}

}  // namespace kelvra
