#include <gtest/gtest.h>

#include "app/commands.h"
#include "hardware/system_report.h"
#include "support/temp_dir.h"
#include "tweak_test_support.h"
#include "tweaks/catalog.h"
#include "tweaks/profile_file.h"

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

// A profile file's text as the page sends it: the file's size in bytes and its text.
Json file_args(const std::string& text) {
  return {{"fileSize", text.size()}, {"text", text}};
}

TEST_F(TweakCommandsTest, AnExportedProfileImportsBackAsTheSameProfile) {
  Json saved =
      call("save_custom_profile",
           {{"name", "LAN night"}, {"tweakIds", {"mouse_accel_off", "game_bar_off"}}})["ok"];
  Json exported = call("export_custom_profile", {{"profileId", saved["id"]}});
  ASSERT_TRUE(exported["ok"].is_string()) << exported.dump();
  std::string text = exported["ok"];
  // The file the command line writes and reads.
  auto read = read_profile_file_text(text);
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ(to_json(*read), saved);

  // On a PC that has no profile of that name the import creates it...
  ASSERT_EQ(call("delete_custom_profile", {{"profileId", saved["id"]}}),
            Json::parse(R"({"ok": null})"));
  Json imported = call("import_custom_profile", file_args(text))["ok"];
  EXPECT_EQ(imported["name"], "LAN night");
  EXPECT_EQ(imported["tweakIds"], saved["tweakIds"]);
  // ...and on one that has, it replaces that profile's list, as saving under its name does.
  Json again = call("import_custom_profile", file_args(text))["ok"];
  EXPECT_EQ(again["id"], imported["id"]);
  EXPECT_EQ(again["tweakIds"], saved["tweakIds"]);
  Json profiles = call("get_custom_profiles", Json::object())["ok"]["profiles"];
  ASSERT_EQ(profiles.size(), 1u);
  EXPECT_EQ(profiles[0]["tweakIds"], saved["tweakIds"]);

  EXPECT_EQ(call("export_custom_profile", {{"profileId", "no-such-id"}}),
            Json::parse(R"({"error": "Profile not found"})"));
}

TEST_F(TweakCommandsTest, ARefusedProfileFileSavesNothingAndNamesItsFault) {
  call("save_custom_profile", {{"name", "Kept"}, {"tweakIds", {"game_bar_off"}}});
  Json before = call("get_custom_profiles", Json::object());
  std::string exported =
      call("export_custom_profile", {{"profileId", before["ok"]["profiles"][0]["id"]}})["ok"];
  auto with_ids = [&](const std::string& ids) {
    std::string text = exported;
    text.replace(text.find("\"Kept\""), 6, "\"Other\"");
    auto start = text.find("[");
    return text.replace(start, text.find("]") - start + 1, ids);
  };
  struct Case {
    Json args;
    const char* error;
  };
  const Case cases[] = {
      {file_args(with_ids("[\"game_bar_off\", \"no_such_tweak\"]")),
       "Profile file refused: line 4: unknown tweak id \"no_such_tweak\" at `tweakIds[1]`"},
      {file_args(with_ids("[\"game_bar_off\", 5]")),
       "Profile file refused: line 4: invalid type: integer `5`, expected a string at "
       "`tweakIds[1]`"},
      {file_args(with_ids("[\"game_bar_off\",\n    \"game_bar_off\"]")),
       "Profile file refused: line 5: tweak id \"game_bar_off\" listed twice at `tweakIds[1]`"},
      {file_args(with_ids("[],\n  \"tweakIds\": []")),
       "Profile file refused: line 5: field `tweakIds` given twice"},
      // The page sends no text for a file over the limit; its size alone refuses it.
      {{{"fileSize", kProfileFileMaxBytes + 1}, {"text", ""}},
       "Profile file refused: it is larger than 1048576 bytes (1 MiB)"},
      {file_args(std::string(kProfileFileMaxBytes + 1, ' ')),
       "Profile file refused: it is larger than 1048576 bytes (1 MiB)"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("import_custom_profile", c.args), (Json{{"error", c.error}})) << c.error;
    EXPECT_EQ(call("get_custom_profiles", Json::object()), before) << c.error;
  }
}

}  // namespace
}  // namespace kelvra
