#include "app/selftest.h"

#include <algorithm>
#include <atomic>
#include <iostream>

#include <fmt/format.h>

#include "benchmark/auto_optimizer.h"
#include "benchmark/micro_benchmark.h"
#include "core/text.h"
#include "core/text_case.h"
#include "core/time.h"
#include "games/path_text.h"
#include "games/steam.h"
#include "hardware/hardware_scan.h"
#include "platform/atomic_file.h"
#include "platform/system.h"
#include "tweaks/engine.h"
#include "tweaks/power_plan.h"

namespace kelvra {
namespace {

using State = DetectedState;

constexpr std::string_view kPriorityIds[] = {"game_bar_off",
                                             "net_initial_rto",
                                             "amd_processor_boost",
                                             "defender_cs2_exclusion",
                                             "power_min_processor_100",
                                             "power_max_processor_100",
                                             "cs2_disable_fullscreen_opt"};

bool is_one_of(std::string_view id, std::initializer_list<std::string_view> ids) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool is_priority(std::string_view id) {
  return std::find(std::begin(kPriorityIds), std::end(kPriorityIds), id) != std::end(kPriorityIds);
}

std::string state_text(State state) {
  return state == State::NotApplicable ? "n/a" : std::string(detected_state_text(state));
}

bool lower_contains(std::string_view text, std::string_view needle) {
  return contains(lower_for_search(text), needle);
}

// The skip rules, in order; the first that matches is the row's detail.
std::optional<std::string> skip_reason(const TweakDefinition& d, const SelftestMachine& machine) {
  const std::string& id = d.id;
  const SystemReport& report = machine.report;
  if (d.guidanceOnly) return "guidance-only";
  if (!is_applicable(d, report)) return "not applicable on this hardware";
  if (is_one_of(id, {"cs2_preset", "valorant_preset", "fortnite_preset"})) return "profile bundle";
  if (is_one_of(id, {"temp_cleanup", "standby_list_clean", "pagefile_system_managed"})) {
    return "ephemeral \u2014 no persistent ON state";
  }
  if (id == "hpet_bcdedit") return "boot config \u2014 manual verify";
  if (id == "power_ultimate" && lower_contains(report.windows.version, "server")) {
    return "Ultimate Performance plan not exposed on Windows Server CI hosts";
  }
  if (id == "timer_resolution" && lower_contains(report.gpu.model, "hyper-v")) {
    return "1 ms timer not reliable on Hyper-V guests";
  }
  if (id == "net_dns_cloudflare") return "DNS change \u2014 skipped in automated matrix";
  if (id == "nvidia_low_latency" && !lower_contains(report.gpu.vendor, "nvidia")) {
    return "no NVIDIA GPU on this host";
  }
  if (id == "amd_processor_boost" && !power_setting_available(kProcessorBoost)) {
    return "active power scheme lacks AMD/Intel performance boost setting";
  }
  if (id == "memory_integrity_warn") return "guidance-only";
  if (is_one_of(id, {"defender_cs2_exclusion", "cs2_disable_fullscreen_opt"}) && !find_cs2_exe()) {
    return "CS2 not installed (set KELVRA_SIM_CS2 to a cs2.exe path on CI)";
  }
  if (id == "power_min_processor_100" && !power_setting_available(kMinProcessorState)) {
    return "active power scheme lacks minimum processor state (common on Server/Hyper-V)";
  }
  // Hyper-V guests hide core parking as well; the catalog sets it on Intel processors.
  if (is_one_of(id, {"intel_core_parking_min", "intel_core_parking"}) &&
      !power_setting_available(kCoreParking)) {
    return "active power scheme lacks core parking setting (common on Server/Hyper-V)";
  }
  if (!machine.elevated) return "not elevated";
  return std::nullopt;
}

SelftestRow finished(SelftestRow row, std::string status, std::string detail) {
  row.status = std::move(status);
  row.detail = std::move(detail);
  return row;
}

std::string table_cell(const std::optional<std::string>& state) {
  return state ? *state : "\u2014";
}

std::string table_detail(std::string detail) {
  std::replace(detail.begin(), detail.end(), '|', '/');
  return detail;
}

std::string upper_status(const std::string& status) {
  std::string text = status;
  for (char& c : text) c = static_cast<char>(c - 'a' + 'A');
  return text;
}

std::string table_row(const std::string& first, const SelftestRow& row) {
  return fmt::format("| {} | {} | {} | {} | {} | {} |\n", first, upper_status(row.status),
                     row.baseline, table_cell(row.afterApply), table_cell(row.afterRevert),
                     table_detail(row.detail));
}

std::string host_text(const SystemReport& report) {
  return fmt::format("{} / {} / {}", report.windows.version, report.cpu.model, report.gpu.model);
}

Status write_report_file(const std::filesystem::path& path, std::string_view text) {
  std::string error = platform::write_file_atomic(path, text);
  if (!error.empty()) return AppError::io(error);
  return ok_status();
}

Status create_parent_folders(const std::filesystem::path& path) {
  if (!path.has_parent_path()) return ok_status();
  std::error_code error;
  std::filesystem::create_directories(path.parent_path(), error);
  if (error) return AppError::io(os_error_text(error));
  return ok_status();
}

Status write_reports(const std::filesystem::path& requested, const std::string& markdown,
                     const std::string& json) {
  SelftestReportPaths paths = selftest_report_paths(requested);
  auto created = create_parent_folders(paths.markdown);
  if (!created) return created;
  auto written = write_report_file(paths.markdown, markdown);
  if (!written) return written;
  return write_report_file(paths.json, json);
}

Result<int> run_checks_and_matrix(const std::optional<std::filesystem::path>& report_path) {
  auto logic = check_verdict_logic([](const BenchStats& reference, const BenchStats& trial) {
    return judge_trial(reference, trial).verdict;
  });
  if (!logic) return logic.error();
  const bool mock_checked = mock_benchmark_enabled();
  if (mock_checked) {
    auto pipeline = check_mock_pipeline([] {
      std::atomic<bool> never_cancelled{false};
      return run_optimizer_benchmark(nullptr, 3, 1, never_cancelled);
    });
    if (!pipeline) return pipeline.error();
  }

  SelftestMachine machine;
  machine.elevated = platform::is_elevated();
  auto scanned = scan_hardware();
  if (!scanned) return scanned.error();
  machine.report = std::move(*scanned);

  std::vector<SelftestRow> rows;
  for (const auto& definition : tweak_catalog()) rows.push_back(selftest_row(definition, machine));
  SelftestReport report = selftest_report(std::move(rows), machine, now_rfc3339());

  std::string markdown = selftest_markdown(report, mock_checked);
  if (report_path) {
    auto written = write_reports(*report_path, markdown, pretty_json(to_json(report)));
    if (!written) return written.error();
  } else {
    std::cout << markdown << '\n' << std::flush;
  }
  return report.fail != 0 || report.priorityFail != 0 ? 1 : 0;
}

}  // namespace

SelftestSwitches parse_selftest_switches(const std::vector<std::string>& args) {
  SelftestSwitches switches;
  switches.selftest = std::find(args.begin(), args.end(), "--selftest") != args.end();
  if (!switches.selftest) return switches;
  auto report = std::find(args.begin(), args.end(), "--report");
  if (report != args.end() && std::next(report) != args.end()) {
    switches.reportPath = *std::next(report);
  }
  return switches;
}

Status check_verdict_logic(const VerdictRule& verdict) {
  auto bench = [](float avg, float p1, double jitter) {
    return BenchStats{avg, p1, jitter, 9.0, "mock", 2};
  };
  const BenchStats reference = bench(300, 250, 1.0);
  if (verdict(reference, bench(310, 255, 0.95)) != "keep") {
    return AppError::message("logic_selftest: expected keep on better bench");
  }
  if (verdict(reference, bench(280, 220, 1.2)) != "revert") {
    return AppError::message("logic_selftest: expected revert on worse bench");
  }
  return ok_status();
}

Status check_mock_pipeline(const OptimizerBenchmark& benchmark) {
  reset_mock_benchmark_counter();
  auto first = benchmark();
  if (!first) return first.error();
  auto second = benchmark();
  if (!second) return second.error();
  if (first->runs != 3 || second->runs != 3) {
    return AppError::message("mock_benchmark_selftest: expected 3 runs");
  }
  if (first->source != "mock") {
    return AppError::message("mock_benchmark_selftest: expected mock source");
  }
  if (!(first->varianceFps > 0)) {
    return AppError::message("mock_benchmark_selftest: variance should be positive");
  }
  return ok_status();
}

SelftestRow selftest_row(const TweakDefinition& d, const SelftestMachine& machine) {
  SelftestRow row;
  row.id = d.id;
  row.name = d.name;
  row.priority = is_priority(d.id);
  State baseline = detect_tweak(d);
  row.baseline = state_text(baseline);
  if (auto reason = skip_reason(d, machine)) return finished(row, "skip", *reason);

  if (baseline == State::On) {
    auto reverted = revert_tweak(d.id);
    if (!reverted) {
      return finished(row, "skip",
                      "already ON \u2014 revert before test failed: " + reverted.error().display());
    }
  }
  auto applied = apply_tweak(d.id, machine.report);
  if (!applied) return finished(row, "fail", "apply failed: " + applied.error().display());
  State after_apply = detect_tweak(d);
  row.afterApply = state_text(after_apply);
  if (after_apply != State::On) {
    (void)revert_tweak(d.id);
    return finished(row, "fail", "expected ON after apply");
  }
  auto reverted = revert_tweak(d.id);
  if (!reverted) return finished(row, "fail", "revert failed: " + reverted.error().display());
  State after_revert = detect_tweak(d);
  row.afterRevert = state_text(after_revert);
  bool back_to_baseline =
      after_revert == baseline || (baseline == State::Unknown &&
                                   (after_revert == State::Off || after_revert == State::Unknown));
  if (back_to_baseline) {
    return finished(row, "pass", "detect \u2192 apply \u2192 ON \u2192 revert \u2192 baseline");
  }
  return finished(row, "fail",
                  fmt::format("revert mismatch ({} -> {})", row.baseline, *row.afterRevert));
}

SelftestReport selftest_report(std::vector<SelftestRow> rows, const SelftestMachine& machine,
                               std::string generated_at) {
  SelftestReport report;
  report.version = KELVRA_VERSION;
  report.generatedAt = std::move(generated_at);
  report.elevated = machine.elevated;
  report.host = host_text(machine.report);
  for (const auto& row : rows) {
    bool pass = row.status == "pass", fail = row.status == "fail";
    uint32_t& count = pass ? report.pass : fail ? report.fail : report.skip;
    ++count;
    if (!row.priority) continue;
    uint32_t& priority_count = pass   ? report.priorityPass
                               : fail ? report.priorityFail
                                      : report.prioritySkip;
    ++priority_count;
  }
  report.rows = std::move(rows);
  return report;
}

std::string selftest_markdown(const SelftestReport& report, bool mock_checked) {
  std::string text = fmt::format("# Kelvra self-test report (v{})\n\n", report.version);
  text += fmt::format("- **Generated:** {}\n", report.generatedAt);
  text += fmt::format("- **Host:** {}\n", report.host);
  text += fmt::format("- **Elevated:** {}\n", report.elevated ? "yes" : "no");
  text += fmt::format("- **All tweaks:** {} pass, {} fail, {} skip\n", report.pass, report.fail,
                      report.skip);
  text += fmt::format("- **Priority tweaks (user v0.4.0 cases):** {} pass, {} fail, {} skip\n\n",
                      report.priorityPass, report.priorityFail, report.prioritySkip);
  text += "## Priority matrix\n\n";
  text += "| ID | Status | Baseline | After apply | After revert | Detail |\n";
  text += "|----|--------|----------|-------------|--------------|--------|\n";
  for (const auto& row : report.rows) {
    if (row.priority) text += table_row(row.id, row);
  }
  text += "\n## Full matrix\n\n";
  text += "| Tweak | Status | Baseline | After apply | After revert | Detail |\n";
  text += "|-------|--------|----------|-------------|--------------|--------|\n";
  for (const auto& row : report.rows) text += table_row(row.name, row);
  text += "\n\n## Auto Optimize\n\n";
  text += "- **Verdict logic:** PASS\n";
  text += fmt::format("- **Mock benchmark pipeline:** {}\n",
                      mock_checked ? "PASS (multi-run mock aggregation)" : "SKIPPED");
  return text;
}

std::string selftest_aborted_markdown(const AppError& error) {
  return fmt::format(
      "# Kelvra selftest aborted\n\n**Error:** {}\n\n_No tweak matrix was executed._\n",
      error.display());
}

SelftestReportPaths selftest_report_paths(const std::filesystem::path& requested) {
  SelftestReportPaths paths{requested, requested};
  // Windows file names ignore case, so "REPORT.JSON" is the JSON report's own name too.
  if (ascii_lower(path_text(requested.extension())) == ".json") {
    paths.markdown.replace_extension(".md");
  } else {
    paths.json.replace_extension(".json");
  }
  return paths;
}

Result<int> run_selftest(const std::optional<std::filesystem::path>& report_path) {
  auto result = run_checks_and_matrix(report_path);
  if (!result && report_path) {
    auto markdown = selftest_report_paths(*report_path).markdown;
    if (create_parent_folders(markdown)) {
      (void)write_report_file(markdown, selftest_aborted_markdown(result.error()));
    }
  }
  return result;
}

int selftest_main(const std::optional<std::string>& report_path) {
  std::optional<std::filesystem::path> path;
  if (report_path) path = path_from_text(*report_path);
  auto result = run_selftest(path);
  if (result) return *result;
  std::cerr << "selftest error: " << result.error().display() << '\n' << std::flush;
  return 2;
}

}  // namespace kelvra
