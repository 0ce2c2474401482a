#include <algorithm>

#include <gtest/gtest.h>

#include "backup/undo_journal.h"
#include "platform/power.h"
#include "sim/machine_state.h"
#include "sim/power_state.h"
#include "support/temp_dir.h"
#include "tweak_test_support.h"
#include "tweaks/engine.h"
#include "tweaks/power_plan.h"
#include "tweaks/undo.h"

namespace kelvra {
namespace {

using testing::report_for;
using testing::SandboxedMachine;

constexpr const char* kBalanced = "381b4222-f694-41f0-9685-ff5bb260df2e";

// The simulated PC's power schemes: each scheme's stored settings by GUID, the active scheme and
// the settings the machine runs with.
struct PowerSchemes {
  Json stored;
  std::string active;
  Json effective;
};

PowerSchemes power_schemes_now() {
  Json power = sim::read_machine_state()["power"];
  Json stored = Json::object();
  for (const auto& scheme : power["schemes"]) {
    stored[scheme["guid"].get<std::string>()] = scheme["settings"];
  }
  return {stored, power["activeScheme"].get<std::string>(), power["effective"]};
}

std::optional<uint32_t> min_state_in_effect(PowerSource source) {
  return sim::sim_effective_power_index(sim::read_machine_state(), kMinProcessorState.guid,
                                        source == PowerSource::ac ? "ac" : "dc");
}

// Each index is read and written on its own: the AC write leaves DC alone and the reverse.
TEST(PowerSeamTest, AcAndDcIndexesAreReadAndWrittenApart) {
  SandboxedMachine machine;
  auto read = [](PowerSource source) {
    return power_read_index(kBalanced, kProcessorSubgroupGuid, kMinProcessorState.guid, source);
  };
  ASSERT_TRUE(read(PowerSource::ac));
  EXPECT_EQ(*read(PowerSource::ac), 5u);
  ASSERT_TRUE(power_write_index(kBalanced, kProcessorSubgroupGuid, kMinProcessorState.guid,
                                PowerSource::dc, 42));
  EXPECT_EQ(*read(PowerSource::dc), 42u);
  EXPECT_EQ(*read(PowerSource::ac), 5u);
  // Upper-case GUIDs name the same scheme and setting.
  auto upper = power_read_index("381B4222-F694-41F0-9685-FF5BB260DF2E", kProcessorSubgroupGuid,
                                "893DEE8E-2BEF-41E0-89C6-B55D0929964C", PowerSource::dc);
  ASSERT_TRUE(upper);
  EXPECT_EQ(*upper, 42u);
}

// A written index reads back at once but takes effect only when the scheme is set active, also
// when it is the active one already.
TEST(PowerSeamTest, AWrittenIndexTakesEffectWhenItsSchemeIsSetActive) {
  SandboxedMachine machine;
  for (auto source : {PowerSource::ac, PowerSource::dc}) {
    ASSERT_TRUE(
        power_write_index(kBalanced, kProcessorSubgroupGuid, kMinProcessorState.guid, source, 100));
  }
  EXPECT_EQ(*power_read_index(kBalanced, kProcessorSubgroupGuid, kMinProcessorState.guid,
                              PowerSource::dc),
            100u);
  EXPECT_EQ(min_state_in_effect(PowerSource::ac), 5u);
  EXPECT_EQ(min_state_in_effect(PowerSource::dc), 5u);
  ASSERT_TRUE(power_set_active_scheme(kBalanced));
  EXPECT_EQ(min_state_in_effect(PowerSource::ac), 100u);
  EXPECT_EQ(min_state_in_effect(PowerSource::dc), 100u);
}

TEST(PowerSeamTest, ASettingOrSchemeThatIsNotThereReadsAsNone) {
  SandboxedMachine machine;
  const char* kNoScheme = "00000000-0000-0000-0000-000000000001";
  auto missing_setting = power_read_index(kBalanced, kProcessorSubgroupGuid,
                                          "00000000-0000-0000-0000-000000000002", PowerSource::ac);
  auto missing_scheme =
      power_read_index(kNoScheme, kProcessorSubgroupGuid, kMinProcessorState.guid, PowerSource::ac);
  ASSERT_TRUE(missing_setting);
  EXPECT_EQ(*missing_setting, std::nullopt);
  ASSERT_TRUE(missing_scheme);
  EXPECT_EQ(*missing_scheme, std::nullopt);
  EXPECT_FALSE(power_write_index(kNoScheme, kProcessorSubgroupGuid, kMinProcessorState.guid,
                                 PowerSource::ac, 1));
  EXPECT_FALSE(power_set_active_scheme(kNoScheme));
}

TEST(PowerSeamTest, DuplicatedSchemesAreListedActivatedAndDeleted) {
  SandboxedMachine machine;
  auto copy = power_duplicate_scheme(kBalanced);
  ASSERT_TRUE(copy) << copy.error().display();
  EXPECT_NE(*copy, kBalanced);
  auto schemes = power_list_schemes();
  ASSERT_TRUE(schemes);
  EXPECT_NE(std::find(schemes->begin(), schemes->end(), *copy), schemes->end());
  EXPECT_EQ(
      *power_read_index(*copy, kProcessorSubgroupGuid, kMinProcessorState.guid, PowerSource::ac),
      5u);

  ASSERT_TRUE(power_set_active_scheme(*copy));
  EXPECT_EQ(*power_active_scheme(), *copy);
  // The active scheme cannot be deleted; another one can.
  EXPECT_FALSE(power_delete_scheme(*copy));
  ASSERT_TRUE(power_set_active_scheme(kBalanced));
  ASSERT_TRUE(power_delete_scheme(*copy));
  schemes = power_list_schemes();
  EXPECT_EQ(std::find(schemes->begin(), schemes->end(), *copy), schemes->end());
}

TEST(PowerSeamTest, UltimateIsCopiedOnceUnderItsOwnGuid) {
  SandboxedMachine machine;
  ASSERT_TRUE(activate_ultimate());
  EXPECT_EQ(*get_active_scheme(), kUltimateSchemeGuid);
  size_t count = power_list_schemes()->size();
  ASSERT_TRUE(power_set_active_scheme(kBalanced));
  ASSERT_TRUE(activate_ultimate());
  EXPECT_EQ(*get_active_scheme(), kUltimateSchemeGuid);
  EXPECT_EQ(power_list_schemes()->size(), count);
  // A named copy whose GUID is taken fails.
  EXPECT_FALSE(power_duplicate_scheme(kBalanced, std::string(kUltimateSchemeGuid)));
}

// A setting changed on the scheme Kelvra created for Ultimate Performance is put back, and the
// scheme deleted, only after another scheme is active again.
TEST(PowerRevertAllTest, ASchemeKelvraCreatedGoesWithTheSettingsChangedOnIt) {
  SandboxedMachine machine;
  const PowerSchemes before = power_schemes_now();
  const SystemReport report = report_for("AuthenticAMD", "NVIDIA");
  ASSERT_TRUE(apply_tweak("power_ultimate", report));
  ASSERT_TRUE(apply_tweak("amd_processor_boost", report));
  ASSERT_TRUE(apply_tweak("power_min_processor_100", report));
  ASSERT_EQ(power_schemes_now().active, kUltimateSchemeGuid);

  ASSERT_TRUE(revert_all_tweaks());
  auto summary = last_revert_summary();
  ASSERT_TRUE(summary && summary->has_value());
  EXPECT_TRUE((*summary)->failed.empty()) << to_json(**summary).dump(2);
  const PowerSchemes after = power_schemes_now();
  EXPECT_EQ(after.stored, before.stored);
  EXPECT_EQ(after.active, before.active);
  EXPECT_EQ(after.effective, before.effective);
}

struct PowerTweakCase {
  const char* id;
  const char* profile;
  const char* cpu_vendor;
};

class PowerTweakTest : public ::testing::TestWithParam<PowerTweakCase> {};

// What the active scheme stores is what the machine runs with once a tweak is applied, reverted
// or put back by "Revert all", and both the AC and the DC index come back. The Balanced scheme's
// boost mode is AC 1, DC 2, as on real Windows, so a saved state that swaps the two shows.
TEST_P(PowerTweakTest, IsInEffectAfterApplyAndRevertAndBothIndexesComeBack) {
  const PowerTweakCase& c = GetParam();
  SandboxedMachine machine(c.profile);
  const SystemReport report = report_for(c.cpu_vendor, "NVIDIA");
  const PowerSchemes before = power_schemes_now();
  auto in_effect = [](const char* when) {
    SCOPED_TRACE(when);
    PowerSchemes now = power_schemes_now();
    EXPECT_EQ(now.effective, now.stored.at(now.active));
    return now;
  };

  ASSERT_TRUE(apply_tweak(c.id, report));
  PowerSchemes applied = in_effect("applied");
  if (const PowerTweak* tweak = find_power_tweak(c.id)) {
    EXPECT_EQ(applied.effective.at(tweak->setting->guid).at("ac"), tweak->value);
  } else {
    EXPECT_EQ(applied.active, kUltimateSchemeGuid);
  }

  ASSERT_TRUE(revert_tweak(c.id));
  PowerSchemes reverted = in_effect("reverted");
  EXPECT_EQ(reverted.active, before.active);
  EXPECT_EQ(reverted.effective, before.effective);
  // A scheme Kelvra created stays until "Revert all".
  for (const auto& [guid, settings] : before.stored.items()) {
    EXPECT_EQ(reverted.stored.at(guid), settings) << guid;
  }

  ASSERT_TRUE(apply_tweak(c.id, report));
  auto reverted_all = revert_all_tweaks();
  ASSERT_TRUE(reverted_all) << reverted_all.error().display();
  PowerSchemes restored = in_effect("reverted all");
  EXPECT_EQ(restored.active, before.active);
  EXPECT_EQ(restored.effective, before.effective);
  EXPECT_EQ(restored.stored, before.stored);
}

INSTANTIATE_TEST_SUITE_P(
    Tweaks, PowerTweakTest,
    ::testing::Values(PowerTweakCase{"power_ultimate", "amd-nvidia", "AuthenticAMD"},
                      PowerTweakCase{"power_min_processor_100", "amd-nvidia", "AuthenticAMD"},
                      PowerTweakCase{"power_max_processor_100", "amd-nvidia", "AuthenticAMD"},
                      PowerTweakCase{"amd_processor_boost", "amd-nvidia", "AuthenticAMD"},
                      PowerTweakCase{"intel_core_parking_min", "intel-nvidia", "GenuineIntel"},
                      PowerTweakCase{"intel_core_parking", "intel-nvidia", "GenuineIntel"}),
    [](const auto& info) { return std::string(info.param.id); });

}  // namespace
}  // namespace kelvra
