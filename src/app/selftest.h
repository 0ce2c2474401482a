#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "benchmark/frame_stats.h"
#include "core/record.h"
#include "core/result.h"
#include "hardware/system_report.h"
#include "tweaks/catalog.h"

namespace kelvra {

// What the command line asks for: `--selftest` anywhere (exact and case-sensitive) selects the
// self-test; the argument right after the first `--report` is the report path.
struct SelftestSwitches {
  bool selftest = false;
  std::optional<std::string> reportPath;
};

SelftestSwitches parse_selftest_switches(const std::vector<std::string>& args);

// One tweak's detect, apply, detect, revert, detect cycle. States are "on", "off", "unknown" or
// "n/a"; the after-states are absent when the cycle stopped earlier.
struct SelftestRow {
  std::string id;
  std::string name;
  bool priority = false;
  std::string status;  // "pass", "fail" or "skip"
  std::string baseline;
  std::optional<std::string> afterApply;
  std::optional<std::string> afterRevert;
  std::string detail;
};
KELVRA_RECORD(SelftestRow, id, name, priority, status, baseline, afterApply, afterRevert, detail)

// The JSON report; the Markdown report shows the same facts.
struct SelftestReport {
  std::string version;
  std::string generatedAt;
  bool elevated = false;
  std::string host;
  uint32_t pass = 0;
  uint32_t fail = 0;
  uint32_t skip = 0;
  uint32_t priorityPass = 0;
  uint32_t priorityFail = 0;
  uint32_t prioritySkip = 0;
  std::vector<SelftestRow> rows;
};
KELVRA_RECORD(SelftestReport, version, generatedAt, elevated, host, pass, fail, skip, priorityPass,
              priorityFail, prioritySkip, rows)

// What the tweak matrix knows of the machine under test.
struct SelftestMachine {
  SystemReport report;
  bool elevated = false;
};

// The row of one catalog entry: a skip rule's reason, or the result of running the cycle on this
// machine (which changes it as applying and reverting from the page would).
SelftestRow selftest_row(const TweakDefinition& definition, const SelftestMachine& machine);

// A report of the rows, counted, generated at `generated_at`.
SelftestReport selftest_report(std::vector<SelftestRow> rows, const SelftestMachine& machine,
                               std::string generated_at);

// The auto-optimizer's verdict on a trial against a reference: "keep" or "revert".
using VerdictRule =
    std::function<std::string(const BenchStats& reference, const BenchStats& trial)>;

// The verdict rule keeps a clearly better benchmark and reverts a clearly worse one; otherwise
// "logic_selftest: expected keep on better bench" or "... expected revert on worse bench".
Status check_verdict_logic(const VerdictRule& verdict);

// One auto-optimizer benchmark of 3 runs of 1 second without a window.
using OptimizerBenchmark = std::function<Result<BenchStats>()>;

// Two mock benchmarks from a reset counter each report 3 runs, the first from the mock with a
// positive variance of its runs; otherwise the benchmark's error or the "mock_benchmark_selftest:"
// text of the first expectation it missed.
Status check_mock_pipeline(const OptimizerBenchmark& benchmark);

// `mock_checked`: the mock benchmark pipeline was checked (the mock switch is set).
std::string selftest_markdown(const SelftestReport& report, bool mock_checked);
std::string selftest_aborted_markdown(const AppError& error);

// Where the two reports go for a requested path: the Markdown at the path (a ".json" path gives
// its ".md" twin, so the two never share a file) and the JSON beside it with the extension "json".
struct SelftestReportPaths {
  std::filesystem::path markdown;
  std::filesystem::path json;
};
SelftestReportPaths selftest_report_paths(const std::filesystem::path& requested);

// Runs the logic checks and the tweak matrix and writes the reports (to standard output without
// a path). Answers 1 when any tweak failed, else 0; on an error with a path, the aborted report
// is written there first.
Result<int> run_selftest(const std::optional<std::filesystem::path>& report_path);

// The self-test mode of the process entry: the exit code of run_selftest, or 2 after
// "selftest error: {error}" on standard error.
int selftest_main(const std::optional<std::string>& report_path);

}  // namespace kelvra
