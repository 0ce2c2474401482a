#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "backup/backup.h"
#include "sim/machine_state.h"
#include "support/temp_dir.h"
#include "tweak_test_support.h"
#include "tweaks/engine.h"
#include "tweaks/profiles.h"

namespace kelvra {
namespace {

using testing::report_for;
using testing::SandboxedMachine;
using Ids = std::vector<std::string>;

const SystemReport kAmdNvidia = report_for("AuthenticAMD", "NVIDIA");

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(OptimizationProfileTest, BalancedOnAmdNvidiaAppliesWithASessionAndListsGuidance) {
  SandboxedMachine machine;
  auto result = apply_optimization_profile(ProfileTag::Balanced, kAmdNvidia);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->guidance, (Ids{"nvidia_guidance", "hpet_bcdedit", "memory_integrity_warn"}));
  EXPECT_EQ(result->applied, (Ids{"power_ultimate",
                                  "power_min_processor_100",
                                  "power_max_processor_100",
                                  "amd_processor_boost",
                                  "game_bar_off",
                                  "fullscreen_optimizations_off",
                                  "mouse_accel_off",
                                  "defender_cs2_exclusion",
                                  "cs2_disable_fullscreen_opt",
                                  "net_initial_rto",
                                  "net_tcp_autotun_normal",
                                  "net_tcp_ecn_off",
                                  "net_tcp_rss_on",
                                  "net_tcp_timestamps_off",
                                  "network_nagle_nic",
                                  "nic_power_saving_off",
                                  "nvidia_low_latency",
                                  "timer_resolution",
                                  "standby_list_clean",
                                  "temp_cleanup",
                                  "pagefile_system_managed",
                                  "cs2_preset",
                                  "valorant_preset",
                                  "fortnite_preset",
                                  "visual_effects_performance",
                                  "disable_transparency",
                                  "net_dns_cloudflare"}));
  EXPECT_TRUE(result->skipped.empty());
  EXPECT_TRUE(result->skippedReasons.empty());
  EXPECT_EQ(sim::read_machine_state()["standbyListCleared"], 1);

  auto manifest = read_backup_manifest();
  ASSERT_EQ(manifest->sessions.size(), 1u);
  const BackupSession& session = manifest->sessions[0];
  EXPECT_EQ(session.id, result->sessionId);
  EXPECT_EQ(session.note, "optimization profile");
  EXPECT_TRUE(session.tweakIds.empty());
  EXPECT_TRUE(session.restorePointId.has_value());
  EXPECT_FALSE(session.registryEntries.empty());
  EXPECT_EQ(detect_tweak(*find_tweak("game_bar_off")), DetectedState::On);

  Json json = to_json(*result);
  EXPECT_EQ(json.begin().key(), "sessionId");
  // The timer member of a bundle holds its request until reverted.
  ASSERT_TRUE(revert_tweak("timer_resolution"));
}

TEST(OptimizationProfileTest, RestoreDefaultsOpensASessionAndAppliesNothing) {
  SandboxedMachine machine;
  auto result = apply_optimization_profile(ProfileTag::RestoreDefaults, kAmdNvidia);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->applied.empty());
  EXPECT_TRUE(result->skipped.empty());
  EXPECT_TRUE(result->guidance.empty());
  EXPECT_EQ(read_backup_manifest()->sessions.at(0).id, result->sessionId);
}

TEST(OptimizationProfileTest, NoSessionMeansNothingIsApplied) {
  SandboxedMachine machine;
  std::filesystem::create_directories(machine.data_dir());
  std::ofstream(machine.data_dir() / "backups.json") << "not json";
  auto result = apply_optimization_profile(ProfileTag::Competitive, kAmdNvidia);
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().display().rfind("JSON error: ", 0), 0u);
  EXPECT_NE(detect_tweak(*find_tweak("game_bar_off")), DetectedState::On);
}

TEST(OptimizationProfileTest, ARestorePointThatCannotBeAskedForAppliesNothing) {
  SandboxedMachine machine;
  const char* ids[] = {"game_bar_off", "mouse_accel_off", "visual_effects_performance"};
  std::vector<DetectedState> before;
  for (const char* id : ids) before.push_back(detect_tweak(*find_tweak(id)));
  {
    // No PowerShell can be started on this PC.
    testing::ScopedEnv no_tools("KELVRA_SIM_EXE", (machine.sim_home() / "missing").string());
    auto result = apply_optimization_profile(ProfileTag::Competitive, kAmdNvidia);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().display(), "Failed to run powershell: No such file or directory");
  }
  EXPECT_FALSE(std::filesystem::exists(machine.data_dir() / "backups.json"));
  for (size_t i = 0; i < std::size(ids); ++i) {
    EXPECT_EQ(detect_tweak(*find_tweak(ids[i])), before[i]) << ids[i];
  }
  EXPECT_EQ(before[1], DetectedState::Off);
}

TEST(CustomProfileTest, SavingUnderAnExistingNameReplacesItsList) {
  SandboxedMachine machine;
  auto first = save_custom_profile("Mine", {"game_bar_off"});
  ASSERT_TRUE(first);
  auto second = save_custom_profile("Mine", {"mouse_accel_off", "nope"});
  ASSERT_TRUE(second);
  EXPECT_EQ(second->id, first->id);
  EXPECT_EQ(second->createdAt, first->createdAt);
  // Times in the UTC form Kelvra writes order as text: '+' sorts before '.' and every digit.
  EXPECT_GT(second->updatedAt, first->updatedAt);
  EXPECT_EQ(second->tweakIds, (Ids{"mouse_accel_off", "nope"}));
  auto other = save_custom_profile("mine", {});
  ASSERT_TRUE(other);
  EXPECT_NE(other->id, first->id);

  auto store = read_custom_profiles();
  ASSERT_EQ(store->profiles.size(), 2u);
  EXPECT_EQ(to_json(store->profiles[0]), to_json(*second));
  std::vector<std::string> keys;
  Json json = to_json(*second);
  for (const auto& item : json.items()) keys.push_back(item.key());
  EXPECT_EQ(keys, (Ids{"id", "name", "tweakIds", "createdAt", "updatedAt"}));
}

TEST(CustomProfileTest, RenameAndDeleteRules) {
  SandboxedMachine machine;
  auto a = *save_custom_profile("A", {});
  auto b = *save_custom_profile("B", {});
  auto file = machine.data_dir() / "custom_profiles.json";
  std::string before = file_text(file);

  struct Case {
    std::string id;
    std::string name;
    const char* error;
  };
  const Case refused[] = {{a.id, "B", "A profile with that name already exists"},
                          {"missing", "C", "Profile not found"},
                          // The name check comes first.
                          {"missing", "A", "A profile with that name already exists"}};
  for (const auto& c : refused) {
    auto renamed = rename_custom_profile(c.id, c.name);
    ASSERT_FALSE(renamed);
    EXPECT_EQ(renamed.error().display(), c.error);
  }
  EXPECT_EQ(delete_custom_profile("missing").error().display(), "Profile not found");
  EXPECT_EQ(file_text(file), before);

  auto same = rename_custom_profile(a.id, "A");
  ASSERT_TRUE(same);
  auto renamed = rename_custom_profile(b.id, "C");
  ASSERT_TRUE(renamed);
  EXPECT_EQ(renamed->name, "C");
  EXPECT_EQ(renamed->createdAt, b.createdAt);
  EXPECT_GT(renamed->updatedAt, b.updatedAt);
  ASSERT_TRUE(delete_custom_profile(a.id));
  auto store = read_custom_profiles();
  ASSERT_EQ(store->profiles.size(), 1u);
  EXPECT_EQ(store->profiles[0].name, "C");
}

TEST(CustomProfileTest, ApplyReportsEveryFailureAsSkipped) {
  SandboxedMachine machine;
  auto profile = save_custom_profile(
      "Pro", {"game_bar_off", "not_a_tweak", "nvidia_guidance", "intel_core_parking"});
  ASSERT_TRUE(profile);
  auto result = apply_custom_profile(profile->id, kAmdNvidia);
  ASSERT_TRUE(result) << result.error().display();
  EXPECT_EQ(result->applied, (Ids{"game_bar_off"}));
  EXPECT_EQ(result->skipped, (Ids{"not_a_tweak", "nvidia_guidance", "intel_core_parking"}));
  std::vector<std::string> reasoned;
  for (const auto& skipped : result->skippedReasons) {
    reasoned.push_back(skipped.id);
    EXPECT_FALSE(skipped.reason.empty()) << skipped.id;
  }
  EXPECT_EQ(reasoned, result->skipped);
  EXPECT_TRUE(result->guidance.empty());
  auto manifest = read_backup_manifest();
  const BackupSession& session = manifest->sessions.back();
  EXPECT_EQ(session.id, result->sessionId);
  EXPECT_EQ(session.note, "custom:Pro");
  EXPECT_EQ(session.tweakIds, profile->tweakIds);

  auto missing = apply_custom_profile("missing", kAmdNvidia);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "Custom profile not found");
}

TEST(CustomProfileTest, MalformedStoreFailsEveryCommandAndStaysAsItWas) {
  const char* texts[] = {"[", R"({"profiles": [{"id": "x", "name": "n", "tweakIds": []}]})"};
  for (const char* text : texts) {
    SandboxedMachine machine;
    auto file = machine.data_dir() / "custom_profiles.json";
    std::filesystem::create_directories(file.parent_path());
    std::ofstream(file) << text;
    EXPECT_FALSE(read_custom_profiles());
    EXPECT_FALSE(save_custom_profile("n", {}));
    EXPECT_FALSE(rename_custom_profile("x", "m"));
    EXPECT_FALSE(delete_custom_profile("x"));
    auto applied = apply_custom_profile("x", kAmdNvidia);
    ASSERT_FALSE(applied);
    EXPECT_EQ(applied.error().display().rfind("JSON error: ", 0), 0u) << applied.error().display();
    EXPECT_EQ(file_text(file), text);
    EXPECT_FALSE(std::filesystem::exists(machine.data_dir() / "backups.json"));
  }
}

}  // namespace
}  // namespace kelvra
