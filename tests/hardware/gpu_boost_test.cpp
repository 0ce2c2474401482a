#include <gtest/gtest.h>

#include "app/commands.h"
#include "hardware/gpu_boost.h"
#include "platform/process_runner.h"
#include "sim/machine_state.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"

namespace kelvra {
namespace {

using testing::SandboxedMachine;

// A limit nvidia-smi does not state is null: none is invented. These cases once expected 100,
// 350 and 220 W in place of "[N/A]" and "[Not Supported]", which would clamp a 75 W laptop GPU
// to 100 W.
TEST(GpuPowerLimitsTest, QueryOutputIsReadAsWholeWattsAndWhatIsNoNumberStaysUnknown) {
  using Watts = std::optional<uint32_t>;
  struct Case {
    const char* output;
    Watts min, max, fallback, current;
    bool settable;
  };
  const Watts none;
  const Case cases[] = {
      {"150, 450, 320, 320", 150, 450, 320, 320, true},
      {"200.00, 292.00, 250.00, 250.00\r\n", 200, 292, 250, 250, true},
      {" +100.50 , 320.49, 285.5, 284.99 ", 101, 320, 286, 285, true},
      {"100.00 W, 450.00 W, 420.00 W, 450.00 W", 100, 450, 420, 450, true},
      {"[N/A], [N/A], [N/A], [N/A]", none, none, none, none, false},
      {"[Not Supported], [Not Supported], [Not Supported], 80.00 W", none, none, none, 80, false},
      {"[N/A], [Not Supported], [Unknown Error], [N/A]", none, none, none, none, false},
      {"150, 450, 320, watts", 150, 450, 320, none, true},
      {"-5, 4294967296, 1e3, .5", none, none, none, none, false},
      {"200., 300.0.0, 4294967295.4, 4294967295.5", none, none, 4294967295u, none, false},
      {"150, 450, 320, 320, 999", 150, 450, 320, 320, true},
      {"150 W, 450 kW, 320, 320", 150, none, 320, 320, false},
      // The card refuses anything outside its exact range.
      {"100.4, 450.6, 320.5, 320.5", 101, 450, 321, 321, true},
      {"150.00, 320.5, 320.5, 320.5", 150, 320, 320, 321, true},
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
    EXPECT_EQ(limits->settable, c.settable);
    EXPECT_EQ(limits->notSettableReason.has_value(), !c.settable);
  }
  for (const char* short_output : {"150, 450, 320", "", "No devices were found"}) {
    auto limits = parse_gpu_power_limits(short_output);
    ASSERT_FALSE(limits) << short_output;
    EXPECT_EQ(limits.error().display(), "nvidia-smi power query failed");
  }
}

// The real answer of a card whose limit was raised above its default, with its header and units:
// its cells are put in the query's order by their column names.
TEST(GpuPowerLimitsTest, ValuesWithUnitsAreReadNotReplaced) {
  std::string text = testing::read_fixture("nvidia-smi-power-limits-units.txt");
  auto cells = [](std::string_view line) {
    std::vector<std::string> out;
    for (size_t start = 0;;) {
      size_t comma = line.find(',', start);
      out.push_back(trim_unicode(line.substr(start, comma - start)));
      if (comma == std::string_view::npos) return out;
      start = comma + 1;
    }
  };
  size_t newline = text.find('\n');
  std::vector<std::string> names = cells(std::string_view(text).substr(0, newline));
  std::vector<std::string> values = cells(std::string_view(text).substr(newline + 1));
  std::string query_order;
  for (const char* name : {"power.min_limit [W]", "power.max_limit [W]", "power.default_limit [W]",
                           "power.limit [W]"}) {
    size_t at = std::find(names.begin(), names.end(), name) - names.begin();
    ASSERT_LT(at, values.size()) << name;
    query_order += (query_order.empty() ? "" : ", ") + values[at];
  }
  EXPECT_EQ(query_order, "100.00 W, 450.00 W, 420.00 W, 450.00 W");
  auto limits = parse_gpu_power_limits(query_order);
  ASSERT_TRUE(limits);
  EXPECT_EQ(to_json(*limits), Json::parse(R"({"minWatts": 100, "maxWatts": 450,
      "defaultWatts": 420, "currentWatts": 450, "vendor": "NVIDIA", "settable": true,
      "notSettableReason": null})"));
}

TEST(GpuPowerLimitsTest, TargetIsClampedToTheCardsRangeAndNoRangeOrAnInvertedOneIsRefused) {
  GpuPowerLimits card{150, 450, 320, 320, "NVIDIA", true, std::nullopt};
  const std::tuple<GpuPowerLimits, uint32_t, uint32_t> cases[] = {
      {card, 500, 450}, {card, 100, 150}, {card, 400, 400}};
  for (const auto& [limits, watts, target] : cases) {
    EXPECT_EQ(gpu_boost_target(limits, watts).value(), target) << watts;
  }
  auto inverted = gpu_boost_target(
      GpuPowerLimits{400, 350, 380, std::nullopt, "NVIDIA", true, std::nullopt}, 380);
  ASSERT_FALSE(inverted);
  EXPECT_EQ(inverted.error().display(),
            "nvidia-smi reports a minimum power limit of 400 W above its maximum of 350 W; no "
            "limit was set");
  auto laptop = parse_gpu_power_limits("[N/A], [N/A], [N/A], [N/A]");
  ASSERT_TRUE(laptop);
  auto refused = gpu_boost_target(*laptop, 100);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().display(),
            "This graphics card does not let its power limit be set: nvidia-smi states no "
            "settable range for it (minimum [N/A], maximum [N/A])");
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
                                          "currentWatts": 285, "vendor": "NVIDIA",
                                          "settable": true, "notSettableReason": null})"));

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

// A laptop GPU states no limits, and nvidia-smi answers "-pl" with a warning and exit code 0 on a
// card that states them but refuses the change: neither is taken for a change made.
TEST_F(GpuBoostCommandsTest, ACardThatDoesNotLetItsLimitBeSetIsOfferedNothing) {
  SandboxedMachine machine("intel-nvidia-laptop");
  Reply limits = router_.invoke("get_gpu_power_limits", Json::object());
  ASSERT_TRUE(limits.ok) << limits.error;
  EXPECT_EQ(limits.value["settable"], false);
  EXPECT_EQ(limits.value["minWatts"], nullptr);
  EXPECT_EQ(limits.value["maxWatts"], nullptr);
  EXPECT_EQ(limits.value["defaultWatts"], nullptr);
  for (const char* command : {"apply_gpu_boost", "revert_gpu_boost_cmd"}) {
    Reply reply = router_.invoke(
        command, command == std::string("apply_gpu_boost") ? Json{{"watts", 100}} : Json::object());
    ASSERT_FALSE(reply.ok) << command;
    EXPECT_TRUE(reply.error.starts_with("This graphics card does not let its power limit be set"))
        << reply.error;
  }

  sim::with_machine_state([](Json& state) {
    state["gpu"]["limits"] = {{"minW", 5}, {"maxW", 175}, {"defaultW", 150}, {"currentW", 150}};
    return true;
  });
  Reply boost = router_.invoke("apply_gpu_boost", {{"watts", 175}});
  ASSERT_FALSE(boost.ok);
  EXPECT_EQ(boost.error,
            "This graphics card does not let its power limit be set: nvidia-smi answered "
            "\"Changing power management limit is not supported for GPU: 00000000:01:00.0.\"");
  EXPECT_EQ(sim::read_machine_state()["gpu"]["limits"]["currentW"], 150);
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
