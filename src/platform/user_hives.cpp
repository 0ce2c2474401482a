#include "platform/user_hives.h"

#include <algorithm>
#include <cctype>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "platform/registry.h"
#include "platform/system.h"

namespace kelvra {
namespace {

constexpr const char* kProfileListKey =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\ProfileList";
constexpr std::string_view kUsersPrefix = "HKU\\";
constexpr std::string_view kMountPrefix = "Kelvra_";

std::string upper(std::string_view text) {
  std::string out(text);
  for (char& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  return out;
}

// An account's SID as ProfileList keys it: "S-1-5-21-" then numbers and hyphens only, so that a
// ".bak" copy of a damaged profile and the service accounts are left out.
bool is_account_sid(std::string_view name) {
  constexpr std::string_view kAccountPrefix = "S-1-5-21-";
  if (name.size() <= kAccountPrefix.size() || upper(name.substr(0, kAccountPrefix.size())) !=
                                                   kAccountPrefix) {
    return false;
  }
  return std::all_of(name.begin() + kAccountPrefix.size(), name.end(),
                     [](char c) { return (c >= '0' && c <= '9') || c == '-'; });
}

std::optional<std::string> registry_text(const std::string& path, const std::string& name) {
  auto value = read_value_json("HKLM", path, name);
  if (!value || !value->has_value() || !(*value)->is_string()) return std::nullopt;
  return platform::expand_environment_text((*value)->get<std::string>());
}

// The profile folder of a SID, or of the default profile.
Result<std::string> profile_folder(std::string_view id) {
  auto folder = id == kDefaultProfileId
                    ? registry_text(kProfileListKey, "Default")
                    : registry_text(std::string(kProfileListKey) + "\\" + std::string(id),
                                    "ProfileImagePath");
  if (!folder || folder->empty()) {
    return AppError::message(fmt::format("No user profile {} is listed on this PC", id));
  }
  return *folder;
}

std::string folder_name(std::string folder) {
  while (!folder.empty() && (folder.back() == '\\' || folder.back() == '/')) folder.pop_back();
  return folder.substr(folder.find_last_of("\\/") + 1);
}

bool users_key_exists(const std::string& name) {
  std::string error;
  return platform::registry_open(platform::RegistryRoot::Users, name,
                                 platform::RegistryAccess::Read, false, error) != nullptr;
}

// The hives loaded here, by id: every holder of one shares it, and the last to let go unloads it.
std::recursive_mutex mounts_mutex;
std::map<std::string, std::weak_ptr<const HiveMount>> mounts;

void let_go(const HiveMount* mount, const std::string& key) {
  {
    std::lock_guard lock(mounts_mutex);
    auto found = mounts.find(key);
    if (found != mounts.end() && found->second.expired()) mounts.erase(found);
    // A hive that will not unload (a key of it still open elsewhere) stays loaded until the PC
    // restarts, as Windows leaves it; nothing of Kelvra's depends on it being gone.
    std::string error;
    if (mount->loadedHere) (void)platform::registry_unload_hive(mount->mount, error);
  }
  delete mount;
}

thread_local std::string scoped_hive;

}  // namespace

Result<std::vector<UserProfile>> user_profiles() {
  std::string error;
  auto list = platform::registry_open(platform::RegistryRoot::LocalMachine, kProfileListKey,
                                      platform::RegistryAccess::Read, false, error);
  std::vector<std::string> names;
  if (!list || !platform::registry_subkeys(*list, names, error)) {
    return AppError::message("The user profiles of this PC cannot be read: " + error);
  }
  list.reset();
  std::vector<UserProfile> profiles;
  for (const auto& sid : names) {
    if (!is_account_sid(sid)) continue;
    auto folder = profile_folder(sid);
    if (!folder) continue;
    profiles.push_back({sid, folder_name(*folder), std::string(kUsersPrefix) + sid});
  }
  std::string default_id(kDefaultProfileId);
  profiles.push_back({default_id, default_id, std::string(kUsersPrefix) + default_id});
  return profiles;
}

std::string resolve_hive(std::string_view hive) {
  if (!scoped_hive.empty() && upper(hive) == "HKCU") return scoped_hive;
  return std::string(hive);
}

Result<std::shared_ptr<const HiveMount>> mount_user_hive(std::string_view id) {
  std::lock_guard lock(mounts_mutex);
  const std::string key = upper(id);
  if (auto held = mounts[key].lock()) return held;
  auto mount = std::make_unique<HiveMount>();
  if (id != kDefaultProfileId && users_key_exists(std::string(id))) {
    mount->mount = std::string(id);  // the user is signed in
  } else {
    mount->mount = std::string(kMountPrefix) + std::string(id);
    mount->loadedHere = true;
    // A hive that an earlier Kelvra loaded and could not unload is used as it is.
    if (!users_key_exists(mount->mount)) {
      auto folder = profile_folder(id);
      if (!folder) return folder.error();
      const std::string file = *folder + "\\NTUSER.DAT";
      std::string error;
      if (!platform::registry_load_hive(mount->mount, file, error)) {
        return AppError::message(
            fmt::format("The hive {} could not be loaded: {}", file, error));
      }
    }
  }
  std::shared_ptr<const HiveMount> held(mount.release(),
                                        [key](const HiveMount* m) { let_go(m, key); });
  mounts[key] = held;
  return held;
}

UserHiveScope::UserHiveScope(const UserProfile& profile, std::shared_ptr<const HiveMount> mount)
    : mount_(std::move(mount)), previous_(std::exchange(scoped_hive, profile.hive)) {}

UserHiveScope::~UserHiveScope() {
  scoped_hive = std::move(previous_);
}

Result<std::unique_ptr<UserHiveScope>> enter_user_hive(const UserProfile& profile) {
  auto mount = mount_user_hive(profile.id);
  if (!mount) return mount.error();
  return std::make_unique<UserHiveScope>(profile, std::move(*mount));
}

}  // namespace kelvra
