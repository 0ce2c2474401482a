#pragma once

#include <functional>
#include <optional>
#include <string>

#include "core/record.h"
#include "core/result.h"
#include "platform/user_hives.h"
#include "tweaks/catalog.h"

namespace kelvra {

// Whether the entry changes per-user settings: values of HKCU, or the CS2 compatibility layer,
// which Windows keeps per user.
bool acts_per_user(const TweakDefinition& definition);

// Runs `change` once. In a process that runs as LocalSystem an entry that acts per user is
// changed in each user profile instead (the current user's hive there is the system account's,
// no user's): `change` runs once in the scope of each, every profile is tried, and the error names
// each profile (by its folder's name) that failed or could not be reached, with its reason.
Status for_each_user_profile(const TweakDefinition& definition,
                             const std::function<Status()>& change);

// Each profile of the PC in its scope, for reading: `read` gets each profile and whether it could
// be reached (its reason otherwise). An error when the profiles cannot be listed.
Status visit_user_profiles(
    const std::function<void(const UserProfile&, const std::optional<std::string>&)>& read);

}  // namespace kelvra
