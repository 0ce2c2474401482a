#include <set>
#include <stdexcept>

#include <gtest/gtest.h>

#include "app/command_table.h"
#include "app/router.h"

namespace kelvra {
namespace {

struct Report {
  std::string cpu;
};

class RouterTest : public ::testing::Test {
 protected:
  RouterTest() {
    // Every command answers with the arguments it received, so reading can be observed.
    for (const auto& spec : command_table()) {
      router_.bind(spec.name,
                   [this, &spec](const CommandArgs& args, const AppHandle&) -> Result<Json> {
                     ++calls_;
                     Json seen = Json::object();
                     for (const auto& arg : spec.args)
                       seen[std::string(arg.key)] = args.json(arg.key);
                     return seen;
                   });
    }
    router_.set_record_reader(ArgType::SystemReport, [](const Json& json) -> std::any {
      return Report{json_required<std::string>(json, "cpu")};
    });
  }

  EventBus events_;
  CommandRouter router_{events_};
  int calls_ = 0;
};

TEST(CommandTableTest, HoldsExactlyTheFortyNineCommandsOnce) {
  const auto& table = command_table();
  EXPECT_EQ(table.size(), 49u);
  std::set<std::string_view> names;
  for (const auto& spec : table) names.insert(spec.name);
  EXPECT_EQ(names.size(), 49u);
  EXPECT_EQ(table.front().name, "get_elevation_status");
  EXPECT_EQ(table.back().name, "revert_gpu_boost_cmd");
  for (const auto& spec : table) {
    EXPECT_EQ(spec.runs == RunsOn::Task, spec.name == "start_auto_optimize") << spec.name;
  }
}

TEST_F(RouterTest, ArgumentErrorsUseTheFixedTextsAndNeverReachTheHandler) {
  const Json report = {{"cpu", "Ryzen"}};
  struct Case {
    const char* command;
    Json args;
    const char* error;
  };
  const Case cases[] = {
      {"Scan_Hardware", Json::object(), "Command Scan_Hardware not found"},
      {"no_such_command", Json::object(), "Command no_such_command not found"},
      {"toggle_tweak_cmd",
       {{"tweakId", "x"}, {"report", report}},
       "command toggle_tweak_cmd missing required key enable"},
      {"toggle_tweak_cmd",
       {{"tweakId", 1}, {"enable", true}, {"report", report}},
       "invalid args `tweakId` for command `toggle_tweak_cmd`: invalid type: integer `1`, "
       "expected a string"},
      {"toggle_tweak_cmd",
       {{"tweakId", "x"}, {"enable", "yes"}, {"report", report}},
       "invalid args `enable` for command `toggle_tweak_cmd`: invalid type: string \"yes\", "
       "expected a boolean"},
      {"apply_gpu_boost",
       {{"watts", 250.5}},
       "invalid args `watts` for command `apply_gpu_boost`: invalid type: floating point "
       "`250.5`, expected u32"},
      {"apply_gpu_boost",
       {{"watts", -1}},
       "invalid args `watts` for command `apply_gpu_boost`: invalid value: integer `-1`, "
       "expected u32"},
      {"apply_gpu_boost",
       {{"watts", 4294967296ull}},
       "invalid args `watts` for command `apply_gpu_boost`: invalid value: integer "
       "`4294967296`, expected u32"},
      {"apply_gpu_boost",
       {{"watts", nullptr}},
       "invalid args `watts` for command `apply_gpu_boost`: invalid type: null, expected u32"},
      {"apply_optimization_profile",
       {{"profile", "extreme"}, {"report", report}},
       "invalid args `profile` for command `apply_optimization_profile`: unknown variant "
       "`extreme`, expected one of `competitive`, `balanced`, `restoreDefaults`"},
      {"save_custom_profile",
       {{"name", "n"}, {"tweakIds", {"a", 2}}},
       "invalid args `tweakIds` for command `save_custom_profile`: invalid type: integer `2`, "
       "expected a string"},
      {"get_cs2_plan",
       {{"report", {{"gpu", "x"}}}},
       "invalid args `report` for command `get_cs2_plan`: missing field `cpu`"},
      {"safe_mode_evaluate_benchmark",
       {{"avgFps", "fast"}, {"p1Fps", 1}},
       "invalid args `avgFps` for command `safe_mode_evaluate_benchmark`: invalid type: string "
       "\"fast\", expected f32"},
  };
  for (const auto& c : cases) {
    Reply reply = router_.invoke(c.command, c.args);
    EXPECT_FALSE(reply.ok) << c.command;
    EXPECT_EQ(reply.error, c.error);
  }
  EXPECT_EQ(calls_, 0);
}

TEST_F(RouterTest, ValidArgumentsReachTheHandler) {
  struct Case {
    const char* command;
    Json args;
  };
  const Case cases[] = {
      {"apply_gpu_boost", {{"watts", 4294967295ull}}},
      {"apply_gpu_boost", {{"watts", 0}}},
      {"safe_mode_evaluate_benchmark", {{"avgFps", 240}, {"p1Fps", 1.5}}},
      {"compare_benchmarks", Json::object()},
      {"compare_benchmarks", {{"before", nullptr}, {"after", {{"score", 1}}}}},
      {"apply_optimization_profile", {{"profile", "restoreDefaults"}, {"report", {{"cpu", "i9"}}}}},
      {"get_elevation_status", nullptr},
  };
  for (const auto& c : cases) {
    Reply reply = router_.invoke(c.command, c.args);
    EXPECT_TRUE(reply.ok) << c.command << ": " << reply.error;
  }
  EXPECT_EQ(calls_, 7);
  Reply reply = router_.invoke("compare_benchmarks", Json::object());
  EXPECT_EQ(reply.to_json().dump(), R"({"ok":{"before":null,"after":null}})");
}

TEST(RouterBoundaryTest, HandlerErrorsAndExceptionsBecomeErrorReplies) {
  EventBus events;
  CommandRouter router(events);
  router.bind("get_backup_manifest", [](const CommandArgs&, const AppHandle&) -> Result<Json> {
    return AppError::json("expected value at line 1");
  });
  router.bind("revert_all_tweaks", [](const CommandArgs&, const AppHandle&) -> Result<Json> {
    throw std::runtime_error("boom");
  });
  router.bind("fetch_starting_score",
              [](const CommandArgs&, const AppHandle&) -> Result<Json> { throw 42; });
  EXPECT_EQ(router.invoke("get_backup_manifest", {}).to_json().dump(),
            R"({"error":"JSON error: expected value at line 1"})");
  EXPECT_EQ(router.invoke("revert_all_tweaks", {}).error, "boom");
  EXPECT_FALSE(router.invoke("fetch_starting_score", {}).ok);
  // Declared but unbound commands answer as unknown ones.
  EXPECT_EQ(router.invoke("run_benchmark", {}).error, "Command run_benchmark not found");
}

TEST(RouterBoundaryTest, BindingRefusesUnknownNamesAndDuplicates) {
  EventBus events;
  CommandRouter router(events);
  auto handler = [](const CommandArgs&, const AppHandle&) -> Result<Json> { return nullptr; };
  EXPECT_THROW(router.bind("format_disk", handler), std::logic_error);
  router.bind("list_games", handler);
  EXPECT_THROW(router.bind("list_games", handler), std::logic_error);
}

TEST(RouterBoundaryTest, HandlersEmitThroughTheApplicationHandle) {
  EventBus events;
  CommandRouter router(events);
  std::vector<std::string> seen;
  events.subscribe([&](const std::string& name, const Json&) { seen.push_back(name); });
  router.bind("run_benchmark", [](const CommandArgs&, const AppHandle& app) -> Result<Json> {
    app.emit("benchmark-live-tick", Json::object());
    return nullptr;
  });
  EXPECT_TRUE(router.invoke("run_benchmark", {}).ok);
  EXPECT_EQ(seen, std::vector<std::string>{"benchmark-live-tick"});
}

}  // namespace
}  // namespace kelvra
