#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>

#include "benchmark/micro_benchmark.h"
#include "benchmark/micro_suite.h"
#include "event_log.h"
#include "support/temp_dir.h"

namespace kelvra {
namespace {

using testing::EventLog;

TEST(MockBenchmarkTest, TheSwitchIsOneOrTrueInAnyCase) {
  struct Case {
    const char* value;
    bool set;
  };
  for (const Case& c :
       {Case{"1", true}, Case{"true", true}, Case{"TRUE", true}, Case{"tRuE", true},
        Case{"yes", false}, Case{"0", false}, Case{"", false}, Case{" true", false}}) {
    EXPECT_EQ(mock_switch_set(c.value), c.set) << c.value;
  }
  EXPECT_FALSE(mock_switch_set(nullptr));
}

TEST(MockBenchmarkTest, RunsFollowTheProcessWideCounterAndReportProgress) {
  reset_mock_benchmark_counter();
  EventBus bus;
  AppHandle window(&bus);
  EventLog events(bus);

  BenchStats first = run_mock_benchmark(&window, 3);
  EXPECT_FLOAT_EQ(first.avgFps, 282.6f);
  EXPECT_FLOAT_EQ(first.p1Fps, 240.0f);
  EXPECT_NEAR(first.jitterMs, 0.9, 1e-12);
  EXPECT_NEAR(first.varianceFps, 4.1667, 1e-4);
  EXPECT_EQ(first.source, "mock");
  EXPECT_EQ(first.runs, 3u);

  // Counter values 3, 4, 5: a = 7.5, 10, 0.
  BenchStats second = run_mock_benchmark(nullptr, 3);
  EXPECT_NEAR(second.avgFps, (287.6 + 290.1 + 280.1) / 3, 1e-3);
  EXPECT_NEAR(second.jitterMs, (0.92 + 0.90 + 0.88) / 3, 1e-12);

  auto progress = events.payloads("auto-optimize-progress");
  ASSERT_EQ(progress.size(), 3u);
  EXPECT_EQ(progress[1],
            Json::parse(R"({"phase":"benchmark","message":"Mock benchmark run 2/3","current":2,
                            "total":3,"etaSecs":0,"liveFps":282.6,"liveJitterMs":0.9,
                            "tweakId":null,"pair":null,"maxPairs":null,"capture":null,
                            "maxCaptures":null,"gainAvgFps":null,"gainAvgFpsCiLow":null,
                            "gainAvgFpsCiHigh":null})"));

  // Zero runs still make one.
  EXPECT_EQ(run_mock_benchmark(nullptr, 0).runs, 0u);
  EXPECT_FLOAT_EQ(run_mock_benchmark(nullptr, 1).avgFps, 285.1f);  // counter 7
}

TEST(OptimizerBenchmarkTest, ACancelledBenchmarkHasNoSamples) {
  std::atomic<bool> cancelled{true};
  auto stats = run_optimizer_benchmark(nullptr, 3, 8, cancelled);
  ASSERT_FALSE(stats);
  EXPECT_EQ(stats.error().display(), "No benchmark samples collected");
}

TEST(OptimizerBenchmarkTest, RealRunsLastAtLeastFourSecondsAndSampleTheGameWhenInstalled) {
  struct Case {
    const char* profile;
    const char* source;
  };
  for (const Case& c :
       {Case{"amd-nvidia", "cs2_microbench_short"}, Case{"no-steam", "cs2_microbench"}}) {
    testing::SandboxedMachine machine(c.profile);
    EventBus bus;
    AppHandle window(&bus);
    EventLog events(bus);
    std::atomic<bool> cancelled{false};
    auto start = std::chrono::steady_clock::now();
    auto stats = run_optimizer_benchmark(&window, 1, 2, cancelled);
    ASSERT_TRUE(stats) << stats.error().display();
    EXPECT_GE(std::chrono::steady_clock::now() - start, std::chrono::seconds(4)) << c.profile;
    EXPECT_EQ(stats->source, c.source);
    EXPECT_EQ(stats->runs, 1u);
    EXPECT_EQ(stats->varianceFps, 0.0);

    auto progress = events.payloads("auto-optimize-progress");
    ASSERT_EQ(progress.size(), 1u) << c.profile;
    EXPECT_EQ(progress[0]["message"], "Benchmark run 1/1");
    EXPECT_EQ(progress[0]["etaSecs"], 0);
    EXPECT_FLOAT_EQ(progress[0]["liveFps"].get<float>(), stats->avgFps);
    auto ticks = events.payloads("benchmark-live-tick");
    ASSERT_FALSE(ticks.empty()) << c.profile;
    if (std::string(c.source) == "cs2_microbench") {
      // The CPU run ticks without usage samples.
      for (const Json& tick : ticks) EXPECT_TRUE(tick["cpuUsagePct"].is_null());
    }
  }
}

TEST(MicroSuiteTest, LatencyScoresAreClampedAndTruncated) {
  struct Case {
    double timer_us, memory_us;
    uint32_t system, input;
  };
  for (const Case& c : {Case{1000, 4000, 10, 53}, Case{100, 80, 95, 100}, Case{3000, 0, 10, 10},
                        Case{300, 160, 86, 100}, Case{1200, 100, 50, 40}}) {
    EXPECT_EQ(system_latency_score(c.timer_us, c.memory_us), c.system) << c.timer_us;
    EXPECT_EQ(input_path_score(c.timer_us), c.input) << c.timer_us;
  }
}

TEST(MicroSuiteTest, StorageThatCannotBeWrittenScoresFiftyAndAWrittenFileIsRemoved) {
  testing::TempDir dir;
  StorageScores missing = measure_storage(dir.path() / "absent");
  EXPECT_EQ(missing.read, 50u);
  EXPECT_EQ(missing.write, 50u);

  StorageScores measured = measure_storage(dir.path());
  EXPECT_LE(measured.read, 100u);
  EXPECT_GE(measured.read, 1u);
  EXPECT_GE(measured.write, 1u);
  EXPECT_FALSE(std::filesystem::exists(dir.path() / "kelvra_bench_suite.bin"));
}

TEST(MicroSuiteTest, AFileOrLinkPlantedAtTheStorageFileNameIsNeverWrittenThrough) {
  testing::TempDir dir;
  std::filesystem::path elsewhere = dir.path() / "elsewhere.bin";
  std::ofstream(elsewhere) << "8 bytes!";
  std::filesystem::path fixed = dir.path() / "kelvra_bench_suite.bin";
  std::filesystem::create_symlink(elsewhere, fixed);

  StorageScores measured = measure_storage(dir.path());
  EXPECT_GE(measured.write, 1u);
  EXPECT_EQ(std::filesystem::file_size(elsewhere), 8u);
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(fixed)));
}

TEST(MicroSuiteTest, LatenciesAreMicrosecondsOfRealSleepsAndScoresStayWithinRange) {
  testing::TempDir temp;
  testing::ScopedEnv tmpdir("TMPDIR", temp.path().string());
  MicroSuiteResult result = run_micro_suite();
  EXPECT_GE(result.timerLatencyUs, 100.0);
  EXPECT_GE(result.memoryLatencyUs, 50.0);
  for (uint32_t score :
       {result.details.cpuSingle, result.details.cpuMulti, result.details.memoryBandwidth,
        result.details.storageReadMbps, result.details.storageWriteMbps}) {
    EXPECT_LE(score, 100u);
  }
  EXPECT_FALSE(std::filesystem::exists(temp.path() / "kelvra_bench_suite.bin"));
  EXPECT_EQ(micro_suite_log_line(result).rfind("System micro-suite: cpu1t=", 0), 0u);
}

}  // namespace
}  // namespace kelvra
