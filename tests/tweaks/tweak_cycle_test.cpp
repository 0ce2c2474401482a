#include <map>
#include <set>
#include <tuple>

#include <gtest/gtest.h>

#include "backup/backup.h"
#include "hardware/timer_service.h"
#include "support/temp_dir.h"
#include "tweak_test_support.h"
#include "tweaks/engine.h"
#include "tweaks/undo.h"

namespace kelvra {
namespace {

using testing::raw_value;
using testing::report_for;
using testing::SandboxedMachine;
using State = DetectedState;

struct Machine {
  const char* profile;
  const char* cpu;
  const char* gpu;
};

// Entries whose effect cannot be read back, or that nothing undoes.
const std::set<std::string> kNotDetectable = {"cs2_preset",         "valorant_preset",
                                              "fortnite_preset",    "temp_cleanup",
                                              "standby_list_clean", "pagefile_system_managed"};
const std::set<std::string> kWithoutRevert = {"net_tcp_autotun_normal", "net_tcp_rss_on"};
const std::set<std::string> kPowerEntries = {"power_ultimate",          "power_min_processor_100",
                                             "power_max_processor_100", "intel_core_parking_min",
                                             "intel_core_parking",      "amd_processor_boost"};

State expected_after_apply(const std::string& id) {
  if (kNotDetectable.count(id)) return State::NotApplicable;
  if (id == "net_dns_cloudflare") return State::Unknown;
  return State::On;
}

State expected_after_revert(const std::string& id, State before) {
  if (kNotDetectable.count(id)) return State::NotApplicable;
  if (id == "net_dns_cloudflare") return State::Unknown;
  if (kWithoutRevert.count(id)) return State::On;
  if (kPowerEntries.count(id)) return before;
  return State::Off;
}

using ValueName = std::tuple<std::string, std::string, std::string>;

class TweakCycleTest : public ::testing::TestWithParam<Machine> {};

TEST_P(TweakCycleTest, EveryApplicableEntryCyclesAndRevertAllRestoresTheRegistry) {
  const Machine& m = GetParam();
  SandboxedMachine machine(m.profile);
  SystemReport report = report_for(m.cpu, m.gpu);

  std::map<ValueName, std::optional<platform::RegistryData>> initial;
  for (const auto& d : tweak_catalog()) {
    for (const auto& w : d.registryWrites) {
      initial[{w.hive, w.path, w.valueName}] = raw_value(w.hive, w.path, w.valueName);
    }
  }
  ASSERT_TRUE(create_backup_session({}, "cycle"));

  int cycled = 0;
  for (const auto& d : tweak_catalog()) {
    if (!is_applicable(d, report) || d.guidanceOnly) continue;
    SCOPED_TRACE(d.id);
    State before = detect_tweak(d);
    auto applied = apply_tweak(d.id, report);
    ASSERT_TRUE(applied) << applied.error().display();
    EXPECT_EQ(detect_tweak(d), expected_after_apply(d.id));
    auto reverted = revert_tweak(d.id);
    ASSERT_TRUE(reverted) << reverted.error().display();
    EXPECT_EQ(detect_tweak(d), expected_after_revert(d.id, before));
    ++cycled;
  }
  EXPECT_GE(cycled, 28);
  // A bundle leaves its members applied; the timer member holds a request until reverted.
  ASSERT_TRUE(revert_tweak("timer_resolution"));

  auto manifest = read_backup_manifest();
  ASSERT_TRUE(manifest);
  EXPECT_FALSE(manifest->sessions.back().registryEntries.empty());
  auto restored = revert_all_tweaks();
  ASSERT_TRUE(restored) << restored.error().display();
  EXPECT_EQ(*restored, 1u);
  for (const auto& [name, before] : initial) {
    const auto& [hive, path, value] = name;
    SCOPED_TRACE(path + "\\" + value);
    auto now = raw_value(hive, path, value);
    ASSERT_EQ(now.has_value(), before.has_value());
    if (before) {
      EXPECT_EQ(now->type, before->type);
      EXPECT_EQ(now->bytes, before->bytes);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(SimulatedPcs, TweakCycleTest,
                         ::testing::Values(Machine{"amd-nvidia", "AuthenticAMD", "NVIDIA"},
                                           Machine{"intel-nvidia", "GenuineIntel", "NVIDIA"},
                                           Machine{"amd-radeon", "AuthenticAMD",
                                                   "Advanced Micro Devices, Inc."}),
                         [](const auto& info) {
                           std::string name = info.param.profile;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

}  // namespace
}  // namespace kelvra
