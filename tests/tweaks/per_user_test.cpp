#include <gtest/gtest.h>

#include "backup/undo_journal.h"
#include "sim/machine_state.h"
#include "sim/processes.h"
#include "sim/registry_store.h"
#include "support/temp_dir.h"
#include "tweak_test_support.h"
#include "tweaks/catalog.h"
#include "tweaks/engine.h"
#include "tweaks/undo.h"

namespace kelvra {
namespace {

using testing::report_for;
using testing::SandboxedMachine;
using testing::ScopedEnv;

constexpr const char* kDvrKey = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\GameDVR";

// Where each user's GameBarEnabled lives in the simulated registry.
const std::vector<std::pair<std::string, std::string>> kUserStores = {
    {"Player", "HKCU"},
    {"Coach", sim::sim_hive_file_store("C:\\Users\\Coach\\NTUSER.DAT")},
    {"Default", sim::sim_hive_file_store("C:\\Users\\Default\\NTUSER.DAT")}};

std::optional<uint32_t> game_bar(const std::string& store) {
  auto value = sim::sim_get_value(sim::read_machine_state(), store, kDvrKey, "GameBarEnabled");
  if (!value) return std::nullopt;
  return sim::sim_value_dword(*value);
}

std::vector<std::string> readings(const std::vector<UserDetection>& found) {
  std::vector<std::string> lines;
  for (const auto& reading : found) lines.push_back(reading.user + " " + reading.detected);
  return lines;
}

TEST(PerUserTweakTest, RunAsSystemATweakReachesEveryProfileAndRevertAllTakesEachBack) {
  SandboxedMachine machine;
  const auto before = game_bar(sim::kSimSystemHive);
  std::vector<std::optional<uint32_t>> users_before;
  for (const auto& [user, store] : kUserStores) users_before.push_back(game_bar(store));
  {
    ScopedEnv system("KELVRA_SIM_ACCOUNT", "SYSTEM");
    const TweakDefinition game_bar_off = *find_tweak("game_bar_off");
    EXPECT_EQ(detected_state_text(detect_tweak(game_bar_off)), "off");
    ASSERT_TRUE(apply_tweak("game_bar_off", report_for("AuthenticAMD", "NVIDIA")));
    for (const auto& [user, store] : kUserStores) EXPECT_EQ(game_bar(store), 0u) << user;
    EXPECT_EQ(game_bar(sim::kSimSystemHive), before) << "the system account's hive is no user's";
    EXPECT_EQ(detected_state_text(testing::detected(game_bar_off)), "on");

    // One user turns it back on: the tweak has drifted, in his profile only.
    sim::with_machine_state([](sim::Json& state) {
      sim::sim_set_value(state, kUserStores[1].second, kDvrKey, "GameBarEnabled", sim::sim_dword(1));
      return true;
    });
    EXPECT_EQ(detected_state_text(testing::detected(game_bar_off)), "off");
    EXPECT_EQ(readings(detect_per_user({game_bar_off})),
              (std::vector<std::string>{"Player on", "Coach off", "Default on"}));
    EXPECT_TRUE(detect_per_user({*find_tweak("power_min_processor_100")}).empty())
        << "a machine-wide tweak has no per-user reading";
  }
  // The records name each profile's hive: an administrator's Revert all, not as SYSTEM, puts every
  // user's value back, loading the hives of the users who are not signed in.
  EXPECT_TRUE(detect_per_user({*find_tweak("game_bar_off")}).empty()) << "not as SYSTEM";
  ASSERT_TRUE(revert_all_tweaks(kRestoreTimeLimit, ChangedSettings::restore));
  for (size_t i = 0; i < kUserStores.size(); ++i) {
    EXPECT_EQ(game_bar(kUserStores[i].second), users_before[i]) << kUserStores[i].first;
  }
  EXPECT_EQ(sim::read_machine_state().value("hiveMounts", sim::Json::object()), sim::Json::object());
}

TEST(PerUserTweakTest, AValueSavedFromAUsersOwnHkcuIsNotRestoredIntoTheSystemAccountsHive) {
  SandboxedMachine machine;
  const auto before = game_bar("HKCU");
  const auto system_before = game_bar(sim::kSimSystemHive);
  ASSERT_TRUE(apply_tweak("game_bar_off", report_for("AuthenticAMD", "NVIDIA")));  // as Player
  {
    ScopedEnv system("KELVRA_SIM_ACCOUNT", "SYSTEM");
    ASSERT_TRUE(revert_all_tweaks());
    auto summary = last_revert_summary();
    ASSERT_TRUE(summary && summary->has_value());
    ASSERT_FALSE((*summary)->failed.empty());
    for (const auto& failure : (*summary)->failed) {
      EXPECT_NE(failure.error.find("run Revert all as that user"), std::string::npos)
          << failure.what << ": " << failure.error;
    }
    EXPECT_EQ(game_bar("HKCU"), 0u) << "left for Player's own run";
    EXPECT_EQ(game_bar(sim::kSimSystemHive), system_before);
  }
  ASSERT_TRUE(revert_all_tweaks());
  EXPECT_EQ(game_bar("HKCU"), before);
  auto summary = last_revert_summary();
  ASSERT_TRUE(summary && summary->has_value());
  EXPECT_TRUE((*summary)->failed.empty());
}

}  // namespace
}  // namespace kelvra
