#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/selftest.h"
#include "benchmark/auto_optimizer.h"
#include "benchmark/micro_benchmark.h"
#include "support/temp_dir.h"
#include "tweaks/engine.h"

namespace kelvra {
namespace {

using testing::SandboxedMachine;
using testing::TempDir;

std::string read_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

SelftestMachine machine_with(const std::string& cpu_vendor, const std::string& gpu_vendor,
                             bool elevated) {
  SelftestMachine machine;
  machine.report.cpu.vendor = cpu_vendor;
  machine.report.gpu.vendor = gpu_vendor;
  machine.elevated = elevated;
  return machine;
}

TEST(SelftestSwitchesTest, OnlyTheExactSwitchSelectsTheSelftestAndTheFirstReportPathCounts) {
  struct Case {
    std::vector<std::string> args;
    bool selftest;
    std::optional<std::string> report;
  };
  const Case cases[] = {
      {{"kelvra"}, false, std::nullopt},
      {{"kelvra", "--report", "r.md"}, false, std::nullopt},
      {{"kelvra", "--SELFTEST", "--report", "r.md"}, false, std::nullopt},
      {{"kelvra", "--selftest"}, true, std::nullopt},
      {{"kelvra", "--selftest", "--report"}, true, std::nullopt},
      {{"kelvra", "--report", "a.md", "--report", "b.md", "--selftest"}, true, "a.md"},
      {{"kelvra", "--report", "--selftest"}, true, "--selftest"},
  };
  for (const auto& c : cases) {
    SelftestSwitches switches = parse_selftest_switches(c.args);
    EXPECT_EQ(switches.selftest, c.selftest) << c.args.size();
    EXPECT_EQ(switches.reportPath, c.report) << c.args.size();
  }
}

TEST(SelftestReportPathsTest, TheJsonReportSitsBesideTheMarkdownAndNeverOnIt) {
  struct Case {
    const char* requested;
    const char* markdown;
    const char* json;
  };
  const Case cases[] = {
      {"out/report.md", "out/report.md", "out/report.json"},
      {"out/report", "out/report", "out/report.json"},
      {"out/report.json", "out/report.md", "out/report.json"},
      {"out/REPORT.JSON", "out/REPORT.md", "out/REPORT.JSON"},
      {"out/report.v2.txt", "out/report.v2.txt", "out/report.v2.json"},
  };
  for (const auto& c : cases) {
    SelftestReportPaths paths = selftest_report_paths(c.requested);
    EXPECT_EQ(paths.markdown, std::filesystem::path(c.markdown)) << c.requested;
    EXPECT_EQ(paths.json, std::filesystem::path(c.json)) << c.requested;
  }
}

TEST(SelftestReportTest, MarkdownAndJsonShowTheSameRowsEachInItsOwnForm) {
  SelftestMachine machine = machine_with("AuthenticAMD", "NVIDIA", true);
  machine.report.windows.version = "Windows 11 Pro";
  machine.report.cpu.model = "Ryzen 7 7800X3D";
  machine.report.gpu.model = "RTX 4070";
  std::vector<SelftestRow> rows = {
      {"game_bar_off", "Disable Game Bar", true, "pass", "off", "on", "off",
       "detect \u2192 apply \u2192 ON \u2192 revert \u2192 baseline"},
      {"net_initial_rto", "Initial RTO 300 ms", true, "fail", "unknown", std::nullopt, std::nullopt,
       "apply failed: PowerShell apply failed: a | b"},
      {"hpet_bcdedit", "HPET", false, "skip", "n/a", std::nullopt, std::nullopt,
       "boot config \u2014 manual verify"},
  };
  SelftestReport report = selftest_report(rows, machine, "2026-12-13T10:00:00+00:00");

  EXPECT_EQ(selftest_markdown(report, true),
            "# Kelvra self-test report (v0.5.0)\n"
            "\n"
            "- **Generated:** 2026-12-13T10:00:00+00:00\n"
            "- **Host:** Windows 11 Pro / Ryzen 7 7800X3D / RTX 4070\n"
            "- **Elevated:** yes\n"
            "- **All tweaks:** 1 pass, 1 fail, 1 skip\n"
            "- **Priority tweaks (user v0.4.0 cases):** 1 pass, 1 fail, 0 skip\n"
            "\n"
            "## Priority matrix\n"
            "\n"
            "| ID | Status | Baseline | After apply | After revert | Detail |\n"
            "|----|--------|----------|-------------|--------------|--------|\n"
            "| game_bar_off | PASS | off | on | off | detect \u2192 apply \u2192 ON \u2192 "
            "revert \u2192 baseline |\n"
            "| net_initial_rto | FAIL | unknown | \u2014 | \u2014 | apply failed: PowerShell "
            "apply failed: a / b |\n"
            "\n"
            "## Full matrix\n"
            "\n"
            "| Tweak | Status | Baseline | After apply | After revert | Detail |\n"
            "|-------|--------|----------|-------------|--------------|--------|\n"
            "| Disable Game Bar | PASS | off | on | off | detect \u2192 apply \u2192 ON \u2192 "
            "revert \u2192 baseline |\n"
            "| Initial RTO 300 ms | FAIL | unknown | \u2014 | \u2014 | apply failed: PowerShell "
            "apply failed: a / b |\n"
            "| HPET | SKIP | n/a | \u2014 | \u2014 | boot config \u2014 manual verify |\n"
            "\n"
            "\n"
            "## Auto Optimize\n"
            "\n"
            "- **Verdict logic:** PASS\n"
            "- **Mock benchmark pipeline:** PASS (multi-run mock aggregation)\n");
  EXPECT_NE(selftest_markdown(report, false).find("- **Mock benchmark pipeline:** SKIPPED\n"),
            std::string::npos);

  Json json = to_json(report);
  EXPECT_EQ(json.dump(),
            Json::parse(R"({"version":"0.5.0","generatedAt":"2026-12-13T10:00:00+00:00",
              "elevated":true,"host":"Windows 11 Pro / Ryzen 7 7800X3D / RTX 4070",
              "pass":1,"fail":1,"skip":1,"priorityPass":1,"priorityFail":1,"prioritySkip":0,
              "rows":[
               {"id":"game_bar_off","name":"Disable Game Bar","priority":true,"status":"pass",
                "baseline":"off","afterApply":"on","afterRevert":"off",
                "detail":"detect \u2192 apply \u2192 ON \u2192 revert \u2192 baseline"},
               {"id":"net_initial_rto","name":"Initial RTO 300 ms","priority":true,
                "status":"fail","baseline":"unknown","afterApply":null,"afterRevert":null,
                "detail":"apply failed: PowerShell apply failed: a | b"},
               {"id":"hpet_bcdedit","name":"HPET","priority":false,"status":"skip",
                "baseline":"n/a","afterApply":null,"afterRevert":null,
                "detail":"boot config \u2014 manual verify"}]})")
                .dump());
}

TEST(SelftestRowTest, TheCycleReportsWhatTheMachineShowedAtEachStep) {
  SandboxedMachine sandbox;
  SelftestMachine machine = machine_with("AuthenticAMD", "NVIDIA", true);
  TweakDefinition game_bar = *find_tweak("game_bar_off");

  // A fresh machine lacks Game Bar's key, which reads off; the cycle ends back at that baseline.
  SelftestRow normal = selftest_row(game_bar, machine);
  EXPECT_EQ(normal.status, "pass") << normal.detail;
  EXPECT_EQ(normal.baseline, "off");
  EXPECT_EQ(normal.afterApply, "on");
  EXPECT_EQ(normal.afterRevert, "off");
  EXPECT_TRUE(normal.priority);

  // On before the test: the cycle starts from a revert and ends reverted, which is not where
  // the machine was.
  ASSERT_TRUE(apply_tweak(game_bar.id, machine.report));
  SelftestRow was_on = selftest_row(game_bar, machine);
  EXPECT_EQ(was_on.status, "fail");
  EXPECT_EQ(was_on.detail, "revert mismatch (on -> off)");
  EXPECT_EQ(was_on.baseline, "on");
  EXPECT_EQ(was_on.afterRevert, "off");

  SelftestRow unelevated = selftest_row(game_bar, machine_with("AuthenticAMD", "NVIDIA", false));
  EXPECT_EQ(unelevated.status, "skip");
  EXPECT_EQ(unelevated.detail, "not elevated");
  EXPECT_FALSE(unelevated.afterApply);
  EXPECT_EQ(detect_tweak(game_bar), DetectedState::Off);
}

BenchStats bench(float avg, float p1, double jitter) {
  return BenchStats{avg, p1, jitter, 9.0, "mock", 2};
}

TEST(SelftestChecksTest, AVerdictRuleThatDoesNotKeepBetterOrRevertWorseFailsTheSelftest) {
  struct Case {
    const char* name;
    VerdictRule rule;
    std::optional<std::string> failure;
  };
  const Case cases[] = {
      {"the optimizer's rule",
       [](const BenchStats& r, const BenchStats& t) { return judge_trial(r, t).verdict; },
       std::nullopt},
      {"always keep", [](const BenchStats&, const BenchStats&) { return std::string("keep"); },
       "logic_selftest: expected revert on worse bench"},
      {"always revert", [](const BenchStats&, const BenchStats&) { return std::string("revert"); },
       "logic_selftest: expected keep on better bench"},
      {"higher jitter wins",
       [](const BenchStats& r, const BenchStats& t) {
         return std::string(t.jitterMs > r.jitterMs ? "keep" : "revert");
       },
       "logic_selftest: expected keep on better bench"},
  };
  for (const Case& c : cases) {
    Status checked = check_verdict_logic(c.rule);
    EXPECT_EQ(checked ? std::nullopt : std::optional(checked.error().display()), c.failure)
        << c.name;
  }
}

TEST(SelftestChecksTest, AMockPipelineThatMisaggregatesFailsTheSelftestWithItsText) {
  testing::ScopedEnv mock("KELVRA_MOCK_BENCH", "1");
  auto real = [] {
    std::atomic<bool> never{false};
    return run_optimizer_benchmark(nullptr, 3, 1, never);
  };
  struct Case {
    const char* name;
    OptimizerBenchmark benchmark;
    std::optional<std::string> failure;
  };
  const Case cases[] = {
      {"the mock", real, std::nullopt},
      {"runs done instead of requested",
       [&] {
         auto stats = real();
         stats->runs = 2;
         return stats;
       },
       "mock_benchmark_selftest: expected 3 runs"},
      {"source lost",
       [&] {
         auto stats = real();
         stats->source = "cs2_microbench";
         return stats;
       },
       "mock_benchmark_selftest: expected mock source"},
      {"one run counted three times",
       [] {
         RunStats run{280.1f, 238.0f, 0.9, "mock"};
         RunStats runs[] = {run, run, run};
         return Result<BenchStats>(aggregate_runs(runs, 3));
       },
       "mock_benchmark_selftest: variance should be positive"},
      {"an error",
       [] { return Result<BenchStats>(AppError::message("No benchmark samples collected")); },
       "No benchmark samples collected"},
  };
  for (const Case& c : cases) {
    Status checked = check_mock_pipeline(c.benchmark);
    EXPECT_EQ(checked ? std::nullopt : std::optional(checked.error().display()), c.failure)
        << c.name;
  }
}

TEST(SelftestRunTest, AReportThatCannotBeWrittenEndsWithCodeTwoAndTheAbortedReport) {
  SandboxedMachine sandbox("standard-user");
  TempDir out;
  // The JSON report's name is taken by a folder: the Markdown is written, the JSON is not.
  std::filesystem::create_directories(out.path() / "report.json");
  ::testing::internal::CaptureStderr();
  int code = selftest_main((out.path() / "report.md").string());
  std::string stderr_text = ::testing::internal::GetCapturedStderr();

  EXPECT_EQ(code, 2);
  EXPECT_EQ(stderr_text.rfind("selftest error: IO error: ", 0), 0u) << stderr_text;
  std::string aborted = read_text(out.path() / "report.md");
  EXPECT_EQ(aborted.rfind("# Kelvra selftest aborted\n\n**Error:** IO error: ", 0), 0u) << aborted;
  EXPECT_NE(aborted.find("\n\n_No tweak matrix was executed._\n"), std::string::npos);
}

}  // namespace
}  // namespace kelvra
