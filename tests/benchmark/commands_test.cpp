#include <gtest/gtest.h>

#include "app/commands.h"
#include "support/temp_dir.h"

namespace kelvra {
namespace {

class BenchmarkCommandsTest : public ::testing::Test {
 protected:
  BenchmarkCommandsTest() {
    bind_record_readers(router_);
    bind_benchmark_commands(router_, measurements_);
  }

  Reply call(const char* name, const Json& args = Json::object()) {
    return router_.invoke(name, args);
  }

  testing::SandboxedMachine machine_;
  EventBus events_;
  MeasurementSlot measurements_;
  CommandRouter router_{events_};
};

TEST_F(BenchmarkCommandsTest, MalformedRecordArgumentsAreTheRoutersErrorText) {
  const Json snapshot = {{"id", "a"},
                         {"capturedAt", "2026-12-13T10:00:00+00:00"},
                         {"timerResolutionUs", 500.0},
                         {"storageSeqScore", 50},
                         {"syntheticScore", 60},
                         {"notes", ""}};
  struct Case {
    const char* command;
    Json args;
    const char* error;
  };
  const Case cases[] = {
      {"run_cs2_competitive_benchmark",
       {{"phase", "final"}, {"label", ""}, {"activeTweakIds", Json::array()}, {"biosSummary", ""}},
       "invalid args `phase` for command `run_cs2_competitive_benchmark`: unknown variant "
       "`final`, expected one of `baseline`, `afterTweaks`, `afterBios`, `custom`"},
      {"run_cs2_competitive_benchmark",
       {{"phase", 1}, {"label", ""}, {"activeTweakIds", Json::array()}, {"biosSummary", ""}},
       "invalid args `phase` for command `run_cs2_competitive_benchmark`: invalid type: integer "
       "`1`, expected variant identifier"},
      {"compare_benchmarks",
       {{"before", {{"id", "a"}}}},
       "invalid args `before` for command `compare_benchmarks`: missing field `capturedAt`"},
      {"compare_benchmarks",
       {{"before", snapshot}, {"after", 5}},
       "invalid args `after` for command `compare_benchmarks`: invalid type: integer `5`, "
       "expected a map"},
  };
  for (const Case& c : cases) {
    Reply reply = call(c.command, c.args);
    EXPECT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, c.error);
  }
}

TEST_F(BenchmarkCommandsTest, ComparisonsJudgeTheSyntheticScores) {
  auto snapshot = [](uint32_t score) {
    return Json{{"id", "s"},
                {"capturedAt", "2026-12-13T10:00:00+00:00"},
                {"timerResolutionUs", 500.0},
                {"storageSeqScore", 50},
                {"syntheticScore", score},
                {"notes", ""}};
  };
  struct Case {
    Json args;
    int delta;
    const char* summary;
  };
  const Case cases[] = {
      {{{"before", snapshot(60)}, {"after", snapshot(63)}},
       3,
       "Use CS2 competitive benchmark for FPS and 1% low tracking."},
      {{{"before", snapshot(60)}, {"after", snapshot(64)}},
       4,
       "Estimated +4 point improvement in synthetic score."},
      {{{"before", snapshot(60)}, {"after", snapshot(56)}},
       -4,
       "Synthetic score dropped by 4 — consider reverting recent tweaks."},
      {{{"after", snapshot(90)}}, 0, "Use CS2 competitive benchmark for FPS and 1% low tracking."},
      {{{"before", nullptr}, {"after", nullptr}},
       0,
       "Use CS2 competitive benchmark for FPS and 1% low tracking."},
  };
  for (const Case& c : cases) {
    Reply reply = call("compare_benchmarks", c.args);
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value["deltaSynthetic"], c.delta);
    EXPECT_EQ(reply.value["summary"], c.summary);
    EXPECT_EQ(reply.value["before"], c.args.value("before", Json()));
    EXPECT_EQ(reply.value["after"], c.args.value("after", Json()));
  }
}

TEST_F(BenchmarkCommandsTest, StoredDocumentsAnswerTheirAbsentValues) {
  EXPECT_EQ(call("fetch_benchmark_history").value, Json::parse(R"({"entries":[]})"));
  for (const char* command :
       {"fetch_starting_score", "fetch_benchmark_pipeline_log", "safe_mode_status"}) {
    Reply reply = call(command);
    EXPECT_TRUE(reply.ok) << command;
    EXPECT_TRUE(reply.value.is_null()) << command;
  }
  EXPECT_TRUE(call("safe_mode_evaluate", {{"score", 0}}).value.is_null());
}

TEST_F(BenchmarkCommandsTest, BenchmarksAreRefusedWhileAnotherMeasurementHoldsThePc) {
  auto optimizer_run = measurements_.claim(MeasurementKind::AutoOptimize);
  ASSERT_TRUE(optimizer_run);
  const Json competitive = {{"phase", "baseline"},
                            {"label", "baseline"},
                            {"activeTweakIds", Json::array()},
                            {"biosSummary", ""}};
  for (const auto& [command, args] : {std::pair{"run_benchmark", Json::object()},
                                      std::pair{"run_cs2_competitive_benchmark", competitive}}) {
    Reply reply = call(command, args);
    EXPECT_FALSE(reply.ok) << command;
    EXPECT_EQ(reply.error, measurement_busy_message(MeasurementKind::AutoOptimize)) << command;
  }
  EXPECT_EQ(call("fetch_benchmark_history").value["entries"], Json::array());
}

TEST_F(BenchmarkCommandsTest, TheQuickBenchmarkScoresTheTimer) {
  testing::TempDir temp;
  testing::ScopedEnv tmpdir("TMPDIR", temp.path().string());
  Reply reply = call("run_benchmark");
  ASSERT_TRUE(reply.ok) << reply.error;
  const Json& snapshot = reply.value;
  double timer_us = snapshot["timerResolutionUs"];
  EXPECT_GE(timer_us, 100.0);
  EXPECT_EQ(snapshot["syntheticScore"], std::min(100, static_cast<int>(1000.0 / timer_us) + 5));
  EXPECT_GE(snapshot["storageSeqScore"].get<uint32_t>(), 1u);
  EXPECT_LE(snapshot["storageSeqScore"].get<uint32_t>(), 100u);
  EXPECT_EQ(snapshot["notes"],
            "Legacy quick benchmark — use Competitive / CS2 benchmark for ranked play.");
}

TEST(GpuTelemetryCommandTest, AnswersTheCardOrTheRunnersErrorText) {
  {
    testing::SandboxedMachine machine;
    EventBus events;
    CommandRouter router(events);
    MeasurementSlot measurements;
    bind_benchmark_commands(router, measurements);
    Reply reply = router.invoke("get_gpu_telemetry_sample", Json::object());
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_TRUE(reply.value["usagePct"].is_number());
    EXPECT_TRUE(reply.value["tempC"].is_number());
    EXPECT_TRUE(reply.value["powerWatts"].is_number());
  }
  testing::SandboxedMachine radeon("amd-radeon");
  EventBus events;
  CommandRouter router(events);
  MeasurementSlot measurements;
  bind_benchmark_commands(router, measurements);
  Reply reply = router.invoke("get_gpu_telemetry_sample", Json::object());
  EXPECT_FALSE(reply.ok);
  EXPECT_EQ(reply.error.rfind("Failed to run nvidia-smi: ", 0), 0u) << reply.error;
}

}  // namespace
}  // namespace kelvra
