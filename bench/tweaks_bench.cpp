// Tweak detection on a fresh simulated PC with Windows-like tool start-up times: the listing and
// the diagnostics, which detect in one pass, against one PowerShell start (the floor of a pass)
// and against detecting the catalog one entry after the other; and the tool processes one listing
// starts, by name.
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_machine.h"
#include "core/ids.h"
#include "platform/process_runner.h"
#include "tweaks/engine.h"
#include "tweaks/scripts.h"

namespace kelvra {
namespace {

SystemReport amd_nvidia_report() {
  SystemReport report;
  report.cpu.vendor = "AuthenticAMD";
  report.gpu.vendor = "NVIDIA";
  return report;
}

void BM_OnePowerShellStart(benchmark::State& state) {
  BenchMachine machine("amd-nvidia");
  for (auto _ : state) {
    // One process, as every script had before the PowerShell host kept one warm.
    auto output = run_captured("powershell", powershell_args(nagle_check_script()));
    benchmark::DoNotOptimize(output);
  }
}
BENCHMARK(BM_OnePowerShellStart)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_GetTweakCatalog(benchmark::State& state) {
  BenchMachine machine("amd-nvidia");
  SystemReport report = amd_nvidia_report();
  for (auto _ : state) {
    Json rows = tweak_catalog_rows(report);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_GetTweakCatalog)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RunTweakDiagnostics(benchmark::State& state) {
  BenchMachine machine("amd-nvidia");
  SystemReport report = amd_nvidia_report();
  for (auto _ : state) {
    Json diagnostics = tweak_diagnostics(report);
    benchmark::DoNotOptimize(diagnostics);
  }
}
BENCHMARK(BM_RunTweakDiagnostics)->Unit(benchmark::kMillisecond)->Iterations(3);

// The tools the simulated PC started while `run` ran, by name.
std::map<std::string, int> tools_started(const std::function<void()>& run) {
  std::filesystem::path log =
      std::filesystem::temp_directory_path() / ("kelvra-bench-tools-" + new_uuid_v4());
  ::setenv("KELVRA_SIM_TOOL_LOG", log.c_str(), 1);
  run();
  ::unsetenv("KELVRA_SIM_TOOL_LOG");
  std::map<std::string, int> counts;
  std::ifstream in(log);
  for (std::string line; std::getline(in, line);) ++counts[line];
  std::error_code ec;
  std::filesystem::remove(log, ec);
  return counts;
}

void BM_OneByOneDetection(benchmark::State& state) {
  BenchMachine machine("amd-nvidia");
  SystemReport report = amd_nvidia_report();
  for (auto _ : state) {
    for (const auto& d : tweak_catalog()) {
      if (is_applicable(d, report)) benchmark::DoNotOptimize(detect_tweak(d));
    }
  }
}
BENCHMARK(BM_OneByOneDetection)->Unit(benchmark::kMillisecond)->Iterations(2);

// The console table, then each pass against the floor and against one-by-one detection.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) times_[run.run_name.function_name] = run.GetAdjustedRealTime();
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    double start = times_["BM_OnePowerShellStart"];
    double one_by_one = times_["BM_OneByOneDetection"];
    if (start <= 0 || one_by_one <= 0) return;
    for (const char* pass : {"BM_GetTweakCatalog", "BM_RunTweakDiagnostics"}) {
      double time = times_[pass];
      if (time <= 0) continue;
      fmt::print(
          "{}: {:.2f} x one PowerShell start (goal at most 1.1), {:.1f} x faster than "
          "one-by-one detection (goal at least 10)\n",
          pass, time / start, one_by_one / time);
    }
  }

 private:
  std::map<std::string, double> times_;
};

}  // namespace
}  // namespace kelvra

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  kelvra::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  {
    kelvra::BenchMachine machine("amd-nvidia");
    kelvra::SystemReport report = kelvra::amd_nvidia_report();
    auto counts = kelvra::tools_started([&] { (void)kelvra::tweak_catalog_rows(report); });
    int total = 0;
    std::string names;
    for (const auto& [name, count] : counts) {
      total += count;
      names += fmt::format("{}{} {}", names.empty() ? "" : ", ", count, name);
    }
    fmt::print("tool processes one listing starts: {} ({}; goal at most 1, PowerShell)\n", total,
               names.empty() ? "none" : names);
  }
  benchmark::Shutdown();
  return 0;
}
