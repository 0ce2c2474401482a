#include <gtest/gtest.h>

#include "app/commands.h"
#include "hardware/system_report.h"
#include "support/temp_dir.h"
#include "tweak_test_support.h"
#include "tweaks/catalog.h"

namespace kelvra {
namespace {

using testing::report_for;
using testing::SandboxedMachine;

class TweakCommandsTest : public ::testing::Test {
 protected:
  TweakCommandsTest() { bind_all_commands(router_, optimizer_); }

  Json call(std::string_view name, const Json& args) {
    return router_.invoke(name, args).to_json();
  }

  SandboxedMachine machine_;
  EventBus events_;
  AutoOptimizer optimizer_;
  CommandRouter router_{events_};
  Json report_ = to_json(report_for("AuthenticAMD", "NVIDIA"));
};

TEST_F(TweakCommandsTest, CommandsAnswerWithTheirRecords) {
  EXPECT_EQ(call("get_backup_manifest", Json::object()),
            Json::parse(R"({"ok": {"sessions": []}})"));
  Json toggled = call("toggle_tweak_cmd",
                      {{"tweakId", "disable_game_mode"}, {"enable", true}, {"report", report_}});
  EXPECT_EQ(toggled["ok"]["message"], "Disable Windows Game Mode \u2014 detected on");
  EXPECT_EQ(call("revert_tweak", {{"tweakId", "disable_game_mode"}}),
            Json::parse(R"({"ok": null})"));

  Json saved = call("save_custom_profile", {{"name", "Mine"}, {"tweakIds", {"game_bar_off"}}});
  std::string id = saved["ok"]["id"];
  Json applied = call("apply_custom_profile_cmd", {{"profileId", id}, {"report", report_}});
  EXPECT_EQ(applied["ok"]["applied"], Json::array({"game_bar_off"}));
  EXPECT_EQ(call("get_custom_profiles", Json::object())["ok"]["profiles"].size(), 1u);
  EXPECT_EQ(call("revert_all_tweaks", Json::object()), Json::parse(R"({"ok": 1})"));
  EXPECT_EQ(call("delete_custom_profile", {{"profileId", id}}), Json::parse(R"({"ok": null})"));
  EXPECT_EQ(call("delete_custom_profile", {{"profileId", id}}),
            Json::parse(R"({"error": "Profile not found"})"));

  Json policy = {{"targetResolutionMs", 1}, {"useGlobalRegistry", false}};
  EXPECT_EQ(call("configure_timer_policy", {{"policy", policy}}), Json::parse(R"({"ok": null})"));
  EXPECT_EQ(call("start_timer_service_cmd", {{"policy", policy}}), Json::parse(R"({"ok": null})"));
  EXPECT_EQ(call("get_timer_resolution_us", Json::object()), Json::parse(R"({"ok": 1000.0})"));
  EXPECT_EQ(call("stop_timer_service_cmd", Json::object()), Json::parse(R"({"ok": null})"));
}

TEST_F(TweakCommandsTest, BadArgumentsAreRefusedBeforeAnythingRuns) {
  struct Case {
    const char* command;
    Json args;
    const char* error;
  };
  const Case cases[] = {
      {"toggle_tweak_cmd",
       {{"tweakId", "game_bar_off"}, {"report", report_}},
       "command toggle_tweak_cmd missing required key enable"},
      {"configure_timer_policy",
       {{"policy", {{"targetResolutionMs", 0.5}}}},
       "invalid args `policy` for command `configure_timer_policy`: missing field "
       "`useGlobalRegistry`"},
      {"apply_optimization_profile",
       {{"profile", "extreme"}, {"report", report_}},
       "invalid args `profile` for command `apply_optimization_profile`: unknown variant "
       "`extreme`, expected one of `competitive`, `balanced`, `restoreDefaults`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.command, c.args), (Json{{"error", c.error}})) << c.command;
  }
  // Either way the toggle would have gone, it writes these values, which a fresh PC lacks.
  const TweakDefinition game_bar = *find_tweak("game_bar_off");
  for (const auto& write : game_bar.registryWrites) {
    EXPECT_FALSE(testing::raw_value(write.hive, write.path, write.valueName)) << write.valueName;
  }
  EXPECT_FALSE(std::filesystem::exists(machine_.data_dir() / "timer_policy.json"));
}

}  // namespace
}  // namespace kelvra
