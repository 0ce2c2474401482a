#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/user_hives.h"
#include "sim/machine_state.h"
#include "sim/processes.h"
#include "sim/registry_store.h"
#include "support/temp_dir.h"

namespace kelvra {
namespace {

using testing::SandboxedMachine;
using testing::ScopedEnv;

constexpr const char* kMouse = "Control Panel\\Mouse";
const std::string kCoachStore = sim::sim_hive_file_store("C:\\Users\\Coach\\NTUSER.DAT");

std::string mouse_speed(const std::string& store) {
  auto value = sim::sim_get_value(sim::read_machine_state(), store, kMouse, "MouseSpeed");
  return value ? *sim::sim_value_string(*value) : "";
}

sim::Json hive_mounts() {
  return sim::read_machine_state().value("hiveMounts", sim::Json::object());
}

UserProfile profile_named(const std::string& user) {
  auto profiles = user_profiles();
  EXPECT_TRUE(profiles);
  for (const auto& profile : *profiles) {
    if (profile.user == user) return profile;
  }
  ADD_FAILURE() << "no profile " << user;
  return {};
}

TEST(UserHivesTest, TheAccountsOfProfileListAndTheDefaultProfileAreListedNotTheServiceAccounts) {
  SandboxedMachine machine;
  auto profiles = user_profiles();
  ASSERT_TRUE(profiles) << profiles.error().display();
  std::vector<std::string> listed;
  for (const auto& profile : *profiles) listed.push_back(profile.user + " " + profile.hive);
  EXPECT_EQ(listed, (std::vector<std::string>{
                        std::string("Player HKU\\") + sim::kSimPlayerSid,
                        std::string("Coach HKU\\") + sim::kSimCoachSid, "Default HKU\\Default"}));
}

TEST(UserHivesTest, InAProfilesScopeHkcuIsThatUsersHiveLoadedWhileHeldAndUnloadedAfter) {
  SandboxedMachine machine;
  ScopedEnv system("KELVRA_SIM_ACCOUNT", "SYSTEM");
  RegistryWrite speed{"HKCU", kMouse, "MouseSpeed", "REG_SZ", Json("0")};
  {
    auto coach = enter_user_hive(profile_named("Coach"));
    ASSERT_TRUE(coach) << coach.error().display();
    EXPECT_EQ(resolve_hive("hkcu"), std::string("HKU\\") + sim::kSimCoachSid);
    EXPECT_EQ(resolve_hive("HKLM"), "HKLM");
    {
      // A second holder shares the load: one mount, and it outlives this scope.
      auto again = enter_user_hive(profile_named("Coach"));
      ASSERT_TRUE(again);
      ASSERT_TRUE(write_registry_value(speed));
    }
    EXPECT_EQ(hive_mounts().size(), 1u) << hive_mounts().dump();
    EXPECT_EQ(resolve_hive("HKCU"), std::string("HKU\\") + sim::kSimCoachSid);
  }
  EXPECT_EQ(hive_mounts(), sim::Json::object()) << "the last holder unloads the hive";
  EXPECT_EQ(resolve_hive("HKCU"), "HKCU");
  EXPECT_EQ(mouse_speed(kCoachStore), "0");
  EXPECT_EQ(mouse_speed("HKCU"), "1") << "the signed-in user's hive is untouched";
  EXPECT_EQ(mouse_speed(sim::kSimSystemHive), "1");

  // Outside any scope a process that runs as LocalSystem has the system account's own hive.
  ASSERT_TRUE(write_registry_value(speed));
  EXPECT_EQ(mouse_speed(sim::kSimSystemHive), "0");

  // A signed-in user's hive is in HKEY_USERS already: nothing is loaded for it, and a value read
  // by its hive's name outside any scope is that user's.
  auto player = enter_user_hive(profile_named("Player"));
  ASSERT_TRUE(player);
  EXPECT_EQ(hive_mounts(), sim::Json::object());
  auto read = read_value_json(std::string("HKU\\") + sim::kSimCoachSid, kMouse, "MouseSpeed");
  ASSERT_TRUE(read && read->has_value());
  EXPECT_EQ(**read, "0");
}

TEST(UserHivesTest, AProfileThatCannotBeLoadedSaysWhy) {
  SandboxedMachine machine;
  {
    // Without the privileges an administrator holds.
    sim::with_machine_state([](sim::Json& state) {
      state["elevated"] = false;
      return true;
    });
    auto coach = enter_user_hive(profile_named("Coach"));
    ASSERT_FALSE(coach);
    EXPECT_EQ(coach.error().display(),
              "The hive C:\\Users\\Coach\\NTUSER.DAT could not be loaded: A required privilege "
              "is not held by the client.");
  }
  ScopedEnv system("KELVRA_SIM_ACCOUNT", "SYSTEM");
  sim::with_machine_state([](sim::Json& state) {
    state["registry"].erase(sim::sim_hive_file_store("C:\\Users\\Default\\NTUSER.DAT"));
    return true;
  });
  auto fallen = enter_user_hive(profile_named("Default"));
  ASSERT_FALSE(fallen);
  EXPECT_EQ(fallen.error().display(),
            "The hive C:\\Users\\Default\\NTUSER.DAT could not be loaded: The system cannot find "
            "the file specified.");
  auto write = write_registry_value({"HKU\\Default", kMouse, "MouseSpeed", "REG_SZ", Json("0")});
  EXPECT_FALSE(write) << "a value of a hive that cannot be loaded is not written elsewhere";
  EXPECT_EQ(mouse_speed(sim::kSimSystemHive), "1");
}

}  // namespace
}  // namespace kelvra
