// A real PowerShell against the simulated one, on a fresh simulated PC: one start of each running
// the same script, and a detection pass over the whole catalog answered by each (the real one with
// the Windows-only commands stood in, tests/powershell/real_powershell). Ends with the ratios, the
// floor for keeping one PowerShell warm. The real one is the pinned PowerShell 7 of scripts/setup.
#include <cstdlib>
#include <filesystem>
#include <map>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_machine.h"
#include "benchmark/cs2_capture.h"
#include "platform/process_runner.h"
#include "tweaks/catalog.h"
#include "tweaks/detection.h"

namespace kelvra {
namespace {

const std::string kPwsh = KELVRA_SOURCE_DIR "/build/tools/pwsh/pwsh";
const std::string kRealPowerShell = KELVRA_SOURCE_DIR "/tests/powershell/real_powershell";

// The simulated PowerShell's own cost: without the start-up delay that imitates Windows'.
struct Machine {
  Machine() { ::unsetenv("KELVRA_SIM_REALISTIC_DELAYS"); }
  BenchMachine machine{"amd-nvidia"};
};

bool real_powershell_present(benchmark::State& state) {
  if (std::filesystem::exists(kPwsh)) return true;
  state.SkipWithError("no PowerShell 7 in build/tools: run scripts/setup");
  return false;
}

void BM_SimulatedPowerShellStart(benchmark::State& state) {
  Machine machine;
  for (auto _ : state) {
    auto output = run_powershell(game_process_id_script());
    benchmark::DoNotOptimize(output);
  }
}
BENCHMARK(BM_SimulatedPowerShellStart)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_RealPowerShellStart(benchmark::State& state) {
  if (!real_powershell_present(state)) return;
  Machine machine;
  for (auto _ : state) {
    auto output = run_captured(kPwsh, powershell_args(game_process_id_script()));
    benchmark::DoNotOptimize(output);
  }
}
BENCHMARK(BM_RealPowerShellStart)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_SimulatedDetectionPass(benchmark::State& state) {
  Machine machine;
  const auto catalog = tweak_catalog();
  for (auto _ : state) {
    auto states = detect_tweaks(catalog);
    benchmark::DoNotOptimize(states);
  }
}
BENCHMARK(BM_SimulatedDetectionPass)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RealDetectionPass(benchmark::State& state) {
  if (!real_powershell_present(state)) return;
  Machine machine;
  ::setenv("KELVRA_SIM_POWERSHELL", kRealPowerShell.c_str(), 1);
  const auto catalog = tweak_catalog();
  for (auto _ : state) {
    auto states = detect_tweaks(catalog);
    benchmark::DoNotOptimize(states);
  }
  ::unsetenv("KELVRA_SIM_POWERSHELL");
}
BENCHMARK(BM_RealDetectionPass)->Unit(benchmark::kMillisecond)->Iterations(3);

// Prints as the console does and keeps each run's wall time per iteration, in milliseconds.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      milliseconds_[run.benchmark_name()] = run.real_accumulated_time * 1e3 / run.iterations;
    }
  }

  void print_ratio(const std::string& what, const std::string& real, const std::string& simulated) {
    auto r = milliseconds_.find(real);
    auto s = milliseconds_.find(simulated);
    if (r == milliseconds_.end() || s == milliseconds_.end() || s->second <= 0) return;
    fmt::print("{}: real {:.0f} ms, simulated {:.0f} ms, {:.1f} times as long\n", what, r->second,
               s->second, r->second / s->second);
  }

 private:
  std::map<std::string, double> milliseconds_;
};

}  // namespace
}  // namespace kelvra

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  kelvra::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("One PowerShell start", "BM_RealPowerShellStart/iterations:5",
                       "BM_SimulatedPowerShellStart/iterations:5");
  reporter.print_ratio("One detection pass", "BM_RealDetectionPass/iterations:3",
                       "BM_SimulatedDetectionPass/iterations:3");
  benchmark::Shutdown();
  return 0;
}
