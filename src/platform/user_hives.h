#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/result.h"

namespace kelvra {

// A user profile of this PC. A process that runs as LocalSystem has no user's HKCU: it changes
// each profile's own hive instead, named "HKU\<id>" wherever a registry call takes a hive.
struct UserProfile {
  std::string id;    // the account's SID, or "Default" for the profile new accounts start from
  std::string user;  // the profile folder's name ("alice"; "Default")
  std::string hive;  // "HKU\<id>"
};

inline constexpr std::string_view kDefaultProfileId = "Default";

// The profiles of the accounts listed under ProfileList (local and domain accounts, S-1-5-21-...;
// not the service accounts), then the default profile. An error when ProfileList cannot be read.
Result<std::vector<UserProfile>> user_profiles();

// The hive a registry call's `hive` names on this thread: "HKCU" stands for the hive of the
// profile whose UserHiveScope is open, else for the process's own; any other name stands for
// itself.
std::string resolve_hive(std::string_view hive);

// A profile's hive, loaded under HKEY_USERS while anything holds it: a signed-in user's is there
// already under the SID; another's is loaded from the profile's NTUSER.DAT as "Kelvra_<id>" and
// unloaded when the last holder lets go. `mount` is the key's name under HKEY_USERS.
struct HiveMount {
  std::string mount;
  bool loadedHere = false;
};
Result<std::shared_ptr<const HiveMount>> mount_user_hive(std::string_view id);

// While it lives, "HKCU" on this thread stands for the profile's hive, which it holds loaded.
class UserHiveScope {
 public:
  UserHiveScope(const UserProfile& profile, std::shared_ptr<const HiveMount> mount);
  ~UserHiveScope();
  UserHiveScope(const UserHiveScope&) = delete;
  UserHiveScope& operator=(const UserHiveScope&) = delete;

 private:
  std::shared_ptr<const HiveMount> mount_;
  std::string previous_;
};

// The scope of a profile, its hive loaded first; the error says why it cannot be reached.
Result<std::unique_ptr<UserHiveScope>> enter_user_hive(const UserProfile& profile);

}  // namespace kelvra
