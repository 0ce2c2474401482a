#include <algorithm>
#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

#include "sim/machine_state.h"
#include "support/temp_dir.h"
#include "tweak_test_support.h"
#include "tweaks/engine.h"
#include "tweaks/profiles.h"

namespace kelvra {
namespace {

using testing::report_for;
using testing::SandboxedMachine;
using State = DetectedState;
using namespace std::chrono_literals;

struct ShippedMachine {
  const char* profile;
  const char* cpu;
  const char* gpu;
  // Whether the rows are compared again after the competitive profile. Each run of the catalog
  // starts dozens of tools, so only the two machines whose profiles together turn on every entry
  // (the Intel, AMD and NVIDIA ones among them) do.
  bool after_profile;
};

const ShippedMachine kShippedMachines[] = {
    {"amd-nvidia", "AuthenticAMD", "NVIDIA", true},
    {"intel-nvidia", "GenuineIntel", "NVIDIA", true},
    {"amd-radeon", "AuthenticAMD", "Advanced Micro Devices, Inc.", false},
    {"no-steam", "AuthenticAMD", "NVIDIA", false},
    {"server-hyperv", "GenuineIntel", "Microsoft", false},
    {"standard-user", "AuthenticAMD", "NVIDIA", false},
};

std::vector<State> one_by_one(const std::vector<TweakDefinition>& catalog) {
  std::vector<State> states;
  for (const auto& d : catalog) states.push_back(detect_tweak(d));
  return states;
}

void expect_same_rows(const std::vector<TweakDefinition>& catalog, const std::vector<State>& pass,
                      const std::vector<State>& expected) {
  ASSERT_EQ(pass.size(), catalog.size());
  for (size_t i = 0; i < catalog.size(); ++i) {
    EXPECT_EQ(detected_state_text(pass[i]), detected_state_text(expected[i])) << catalog[i].id;
  }
}

class DetectionPassTest : public ::testing::TestWithParam<ShippedMachine> {};

// The limit is far above any tool's time here: the rows must not depend on how busy the machine is.
constexpr auto kGenerousLimit = std::chrono::seconds(60);

TEST_P(DetectionPassTest, GivesTheOneByOneAnswerOnAFreshMachineAndAfterAProfile) {
  const ShippedMachine& m = GetParam();
  SandboxedMachine machine(m.profile);
  const std::vector<TweakDefinition> catalog = tweak_catalog();
  std::vector<State> fresh = detect_tweaks(catalog, kGenerousLimit);
  {
    SCOPED_TRACE("fresh");
    expect_same_rows(catalog, fresh, one_by_one(catalog));
  }
  if (!m.after_profile) return;
  ASSERT_TRUE(apply_optimization_profile(ProfileTag::Competitive, report_for(m.cpu, m.gpu)));
  {
    SCOPED_TRACE("after the competitive profile");
    std::vector<State> applied = detect_tweaks(catalog, kGenerousLimit);
    expect_same_rows(catalog, applied, one_by_one(catalog));
    // The profile changed what the rules read, so the rows are compared on both answers.
    EXPECT_NE(applied, fresh);
  }
  ASSERT_TRUE(revert_tweak("timer_resolution"));
}

INSTANTIATE_TEST_SUITE_P(ShippedProfiles, DetectionPassTest, ::testing::ValuesIn(kShippedMachines),
                         [](const auto& info) {
                           std::string name = info.param.profile;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// Power, the boot entry and the registry are read in this process; only PowerShell starts, once.
TEST(DetectionPassTest, APassStartsOnePowerShellAndNoOtherTool) {
  SandboxedMachine machine;
  testing::TempDir logs;
  std::filesystem::path log = logs.path() / "tools.log";
  testing::ScopedEnv logging("KELVRA_SIM_TOOL_LOG", log.string());
  std::vector<State> states = detect_tweaks(tweak_catalog());
  ASSERT_EQ(states.size(), tweak_catalog().size());
  std::ifstream in(log);
  std::vector<std::string> started;
  for (std::string line; std::getline(in, line);) started.push_back(line);
  EXPECT_EQ(started, std::vector<std::string>{"powershell"});
}

// The same machine state reads the same in every display language, before and after changes.
TEST(DetectionPassTest, EveryDisplayLanguageGivesTheSameRows) {
  const std::vector<TweakDefinition> catalog = tweak_catalog();
  for (const char* profile : {"amd-nvidia", "intel-nvidia"}) {
    std::vector<State> english;
    {
      SandboxedMachine machine(profile);
      english = detect_tweaks(catalog);
    }
    for (const char* language : {"de-DE", "fr-FR", "ru-RU", "zh-CN", "ja-JP"}) {
      SandboxedMachine machine(profile, language);
      SCOPED_TRACE(std::string(profile) + " " + language);
      expect_same_rows(catalog, detect_tweaks(catalog), english);
    }
  }
}

TEST(DetectionPassTest, HungToolsAreStoppedAndReadAsFailedForTheEntriesThatNeededThem) {
  SandboxedMachine machine;
  const std::vector<TweakDefinition> catalog = tweak_catalog();
  std::vector<State> expected = one_by_one(catalog);
  // Every tool hangs, so every run of the pass outlives the limit however busy the machine is.
  sim::with_machine_state([](sim::Json& state) {
    state["hungTools"] = {"powershell", "netsh", "powercfg", "bcdedit"};
    return true;
  });
  // Power settings and the boot entry are read in this process, so no hung tool touches them.
  const std::pair<const char*, State> changed[] = {
      {"net_tcp_autotun_normal", State::Unknown},
      {"net_tcp_ecn_off", State::Unknown},
      {"net_tcp_rss_on", State::Unknown},
      {"net_tcp_timestamps_off", State::Unknown},
      {"net_initial_rto", State::Unknown},
      {"network_nagle_nic", State::Unknown},
      {"nic_power_saving_off", State::Unknown},
      {"net_nic_advanced_competitive", State::Unknown},
      {"timer_resolution", State::Unknown},
      // A Defender check that cannot run reads as nothing to test.
      {"defender_cs2_exclusion", State::NotApplicable},
  };
  for (const auto& [id, state] : changed) {
    size_t at = std::find_if(catalog.begin(), catalog.end(),
                             [&](const TweakDefinition& d) { return d.id == id; }) -
                catalog.begin();
    ASSERT_LT(at, catalog.size()) << id;
    ASSERT_NE(expected[at], state) << id;
    expected[at] = state;
  }
  expect_same_rows(catalog, detect_tweaks(catalog, 1s), expected);
}

TEST(DetectionPassTest, AHungCheckAndANoisyOneLeaveEveryOtherCheckItsAnswer) {
  SandboxedMachine machine;
  const std::vector<TweakDefinition> catalog = tweak_catalog();
  std::vector<State> expected = one_by_one(catalog);
  // The timer query never answers; the Nagle and Energy Efficient Ethernet checks each leave a
  // warning line on the run's output.
  sim::with_machine_state([](sim::Json& state) {
    state["hungScripts"] = {"timer-query"};
    state["noisyScripts"] = {"nagle-check", "eee-check"};
    return true;
  });
  size_t timer = std::find_if(catalog.begin(), catalog.end(),
                              [](const TweakDefinition& d) { return d.id == "timer_resolution"; }) -
                 catalog.begin();
  ASSERT_LT(timer, catalog.size());
  ASSERT_NE(expected[timer], State::Unknown);
  expected[timer] = State::Unknown;
  // The hung check holds the pass for its limit: long enough for every other tool on a busy
  // machine, short enough for a test.
  expect_same_rows(catalog, detect_tweaks(catalog, 6s), expected);
}

// Fresh Windows lacks these keys until the setting is first changed; a key that does not exist
// holds no value, so the entries read as off rather than unknown.
TEST(RegistryDetectionTest, KeysAFreshWindowsLacksReadAsOff) {
  SandboxedMachine machine;
  for (const char* id : {"game_bar_off", "visual_effects_performance", "disable_game_mode"}) {
    EXPECT_EQ(detect_tweak(*find_tweak(id)), State::Off) << id;
  }
}

}  // namespace
}  // namespace kelvra
