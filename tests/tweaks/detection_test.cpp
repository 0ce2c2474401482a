#include <algorithm>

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
};

const ShippedMachine kShippedMachines[] = {
    {"amd-nvidia", "AuthenticAMD", "NVIDIA"},
    {"intel-nvidia", "GenuineIntel", "NVIDIA"},
    {"amd-radeon", "AuthenticAMD", "Advanced Micro Devices, Inc."},
    {"no-steam", "AuthenticAMD", "NVIDIA"},
    {"server-hyperv", "GenuineIntel", "Microsoft"},
    {"standard-user", "AuthenticAMD", "NVIDIA"},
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

TEST_P(DetectionPassTest, GivesTheOneByOneAnswerOnAFreshMachineAndAfterAProfile) {
  const ShippedMachine& m = GetParam();
  SandboxedMachine machine(m.profile);
  const std::vector<TweakDefinition> catalog = tweak_catalog();
  {
    SCOPED_TRACE("fresh");
    expect_same_rows(catalog, detect_tweaks(catalog), one_by_one(catalog));
  }
  // A standard user's profile changes little; its rows are compared all the same.
  (void)apply_optimization_profile(ProfileTag::Competitive, report_for(m.cpu, m.gpu));
  {
    SCOPED_TRACE("after the competitive profile");
    std::vector<State> pass = detect_tweaks(catalog);
    expect_same_rows(catalog, pass, one_by_one(catalog));
    // The comparison means something only where the profile changed what is read.
    if (std::string(m.profile) == "amd-nvidia") {
      EXPECT_GE(std::count(pass.begin(), pass.end(), State::On), 15);
    }
  }
  ASSERT_TRUE(revert_tweak("timer_resolution"));
}

INSTANTIATE_TEST_SUITE_P(ShippedProfiles, DetectionPassTest, ::testing::ValuesIn(kShippedMachines),
                         [](const auto& info) {
                           std::string name = info.param.profile;
                           std::replace(name.begin(), name.end(), '-', '_');
                           return name;
                         });

// A tool that never answers is stopped at the limit; only the entries that needed it change.
struct HungTool {
  const char* tool;
  std::vector<std::pair<std::string, State>> changed;
};

TEST(DetectionPassTest, AHungToolReadsAsFailedForItsEntriesOnly) {
  const HungTool cases[] = {
      {"netsh",
       {{"net_tcp_autotun_normal", State::Unknown},
        {"net_tcp_ecn_off", State::Unknown},
        {"net_tcp_rss_on", State::Unknown},
        {"net_tcp_timestamps_off", State::Unknown}}},
      {"powercfg",
       {{"power_ultimate", State::Unknown},
        {"power_min_processor_100", State::Unknown},
        {"power_max_processor_100", State::Unknown},
        {"amd_processor_boost", State::Unknown}}},
      {"powershell",
       {{"net_initial_rto", State::Unknown},
        {"network_nagle_nic", State::Unknown},
        {"nic_power_saving_off", State::Unknown},
        {"timer_resolution", State::Unknown},
        {"net_nic_advanced_competitive", State::Unknown},
        // A Defender check that cannot run reads as nothing to test.
        {"defender_cs2_exclusion", State::NotApplicable}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.tool);
    SandboxedMachine machine;
    const std::vector<TweakDefinition> catalog = tweak_catalog();
    std::vector<State> expected = one_by_one(catalog);
    sim::with_machine_state([&](sim::Json& state) {
      state["hungTools"] = {c.tool};
      return true;
    });
    std::vector<State> pass = detect_tweaks(catalog, 3s);
    for (const auto& [id, state] : c.changed) {
      size_t at = std::find_if(catalog.begin(), catalog.end(),
                               [&](const TweakDefinition& d) { return d.id == id; }) -
                  catalog.begin();
      ASSERT_LT(at, catalog.size()) << id;
      ASSERT_NE(expected[at], state) << id;
      expected[at] = state;
    }
    expect_same_rows(catalog, pass, expected);
  }
}

}  // namespace
}  // namespace kelvra
