#include <gtest/gtest.h>

#include "app/commands.h"
#include "hardware/gpu_boost.h"
#include "sim/machine_state.h"
#include "support/temp_dir.h"

namespace kelvra {
namespace {

using testing::SandboxedMachine;

TEST(GpuPowerLimitsTest, QueryOutputIsReadAsWholeWattsWithDefaultsForWhatIsNoNumber) {
  struct Case {
    const char* output;
    uint32_t min, max, fallback;
    std::optional<uint32_t> current;
  };
  const Case cases[] = {
      {"150, 450, 320, 320", 150, 450, 320, 320},
      {"200.00, 292.00, 250.00, 250.00\r\n", 200, 292, 250, 250},
      {" +100.50 , 320.49, 285.5, 284.99 ", 101, 320, 286, 285},
      {"[N/A], [Not Supported], [Unknown Error], [N/A]", 100, 350, 220, std::nullopt},
      {"150, 450, 320, watts", 150, 450, 320, std::nullopt},
      {"-5, 4294967296, 1e3, .5", 100, 350, 220, std::nullopt},
      {"200., 300.0.0, 4294967295.4, 4294967295.5", 100, 350, 4294967295u, std::nullopt},
      {"150, 450, 320, 320, 999", 150, 450, 320, 320},
      // The card refuses anything outside its exact range.
      {"100.4, 450.6, 320.5, 320.5", 101, 450, 321, 321},
      {"150.00, 320.5, 320.5, 320.5", 150, 320, 320, 321},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.output);
    auto limits = parse_gpu_power_limits(c.output);
    ASSERT_TRUE(limits) << limits.error().display();
    EXPECT_EQ(limits->minWatts, c.min);
    EXPECT_EQ(limits->maxWatts, c.max);
    EXPECT_EQ(limits->defaultWatts, c.fallback);
    EXPECT_EQ(limits->currentWatts, c.current);
    EXPECT_EQ(limits->vendor, "NVIDIA");
  }
  for (const char* short_output : {"150, 450, 320", "", "No devices were found"}) {
    auto limits = parse_gpu_power_limits(short_output);
    ASSERT_FALSE(limits) << short_output;
    EXPECT_EQ(limits.error().display(), "nvidia-smi power query failed");
  }
}

TEST(GpuPowerLimitsTest, TargetIsClampedToTheCardsRangeAndAnInvertedRangeIsRefused) {
  GpuPowerLimits card{150, 450, 320, 320};
  GpuPowerLimits unreadable;
  const std::tuple<GpuPowerLimits, uint32_t, uint32_t> cases[] = {{card, 500, 450},
                                                                  {card, 100, 150},
                                                                  {card, 400, 400},
                                                                  {unreadable, 0, 100},
                                                                  {unreadable, 1000, 350}};
  for (const auto& [limits, watts, target] : cases) {
    EXPECT_EQ(gpu_boost_target(limits, watts).value(), target) << watts;
  }
  auto inverted = gpu_boost_target(GpuPowerLimits{400, 350, 380, std::nullopt}, 380);
  ASSERT_FALSE(inverted);
  EXPECT_EQ(inverted.error().display(),
            "nvidia-smi reports a minimum power limit of 400 W above its maximum of 350 W; no "
            "limit was set");
}

class GpuBoostCommandsTest : public ::testing::Test {
 protected:
  GpuBoostCommandsTest() { bind_tuning_commands(router_); }

  double current_limit() {
    return sim::read_machine_state()["gpu"]["limits"]["currentW"].get<double>();
  }

  EventBus events_;
  CommandRouter router_{events_};
};

TEST_F(GpuBoostCommandsTest, BoostSetsAClampedLimitAndRevertGoesBackToTheCardsDefault) {
  SandboxedMachine machine("amd-nvidia");  // 100 to 320 W, default 285 W
  Reply limits = router_.invoke("get_gpu_power_limits", Json::object());
  ASSERT_TRUE(limits.ok) << limits.error;
  EXPECT_EQ(limits.value, Json::parse(R"({"minWatts": 100, "maxWatts": 320, "defaultWatts": 285,
                                          "currentWatts": 285, "vendor": "NVIDIA"})"));

  Reply boost = router_.invoke("apply_gpu_boost", {{"watts", 400}});
  ASSERT_TRUE(boost.ok) << boost.error;
  EXPECT_EQ(boost.value["targetWatts"], 320);
  EXPECT_TRUE(boost.value["startedAt"].get<std::string>().ends_with("+00:00"));
  EXPECT_EQ(current_limit(), 320.0);

  Reply revert = router_.invoke("revert_gpu_boost_cmd", Json::object());
  ASSERT_TRUE(revert.ok) << revert.error;
  EXPECT_TRUE(revert.value.is_null());
  EXPECT_EQ(current_limit(), 285.0);
}

TEST_F(GpuBoostCommandsTest,
       LimitsWithFractionsGiveRequestsTheCardAcceptsAndOnlyTheFirstCardChanges) {
  struct Case {
    double min, max, fallback;
    uint32_t watts, boosted, reverted;
  };
  const Case cases[] = {
      {100.4, 450.6, 320.5, 500, 450, 321},
      {100.4, 450.6, 320.5, 0, 101, 321},
      {150, 320.5, 320.5, 400, 320, 320},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.watts);
    SandboxedMachine machine("amd-nvidia");
    // A second card with a wide range: a limit meant for the first card must not reach it.
    sim::with_machine_state([&](Json& state) {
      state["gpu"]["limits"] = {
          {"minW", c.min}, {"maxW", c.max}, {"defaultW", c.fallback}, {"currentW", c.fallback}};
      state["gpu"]["otherCards"] = {
          {{"busId", "00000000:02:00.0"},
           {"limits", {{"minW", 0}, {"maxW", 1000}, {"defaultW", 200}, {"currentW", 200}}}}};
      return true;
    });
    Reply boost = router_.invoke("apply_gpu_boost", {{"watts", c.watts}});
    ASSERT_TRUE(boost.ok) << boost.error;
    EXPECT_EQ(boost.value["targetWatts"], c.boosted);
    EXPECT_EQ(current_limit(), c.boosted);
    Reply revert = router_.invoke("revert_gpu_boost_cmd", Json::object());
    ASSERT_TRUE(revert.ok) << revert.error;
    EXPECT_EQ(current_limit(), c.reverted);
    EXPECT_EQ(sim::read_machine_state()["gpu"]["otherCards"][0]["limits"]["currentW"], 200);
  }
}

TEST_F(GpuBoostCommandsTest, AFailedBoostSetsNothing) {
  struct Case {
    const char* profile;
    std::function<void(Json&)> change;
    std::string error_start;
  };
  const Case cases[] = {
      {"amd-radeon", [](Json&) {}, "Failed to run nvidia-smi: "},
      {"amd-nvidia", [](Json& state) { state["gpu"]["limits"]["minW"] = 330; },
       "nvidia-smi reports a minimum power limit of 330 W above its maximum of 320 W"},
      {"standard-user", [](Json&) {}, "nvidia-smi failed (exit code: 4): "},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    SandboxedMachine machine(c.profile);
    sim::with_machine_state([&](Json& state) {
      c.change(state);
      return true;
    });
    Reply reply = router_.invoke("apply_gpu_boost", {{"watts", 300}});
    ASSERT_FALSE(reply.ok);
    EXPECT_TRUE(reply.error.starts_with(c.error_start)) << reply.error;
    Json limits = sim::read_machine_state()["gpu"]["limits"];
    if (limits.is_object()) {
      EXPECT_EQ(limits["currentW"], 285);
    }
  }
}

}  // namespace
}  // namespace kelvra
