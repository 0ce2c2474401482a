// Kelvra's scripts in one warm PowerShell host against one PowerShell process per script, with
// the real PowerShell 7 as the interpreter (KELVRA_SIM_POWERSHELL, else the one in the build
// folder). On this host the Windows-only cmdlets fail fast; what is measured is what Kelvra waits
// for around them. A toggle is a tweak's apply and its detection, a profile the reads, applies and
// checks of the competitive profile's PowerShell tweaks, a detection pass its one gathered script.
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <map>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include "bench_machine.h"
#include "platform/process_runner.h"
#include "tweaks/scripts.h"

namespace kelvra {
namespace {

std::vector<std::string> toggle_scripts() {
  return {initial_rto_set_script(2000), initial_rto_read_script()};
}

std::vector<std::string> profile_scripts() {
  const std::string folder =
      "C:\\Program Files (x86)\\Steam\\steamapps\\common\\Counter-Strike "
      "Global Offensive";
  return {interface_keys_script(),   nagle_apply_script(),         nagle_check_script(),
          initial_rto_read_script(), initial_rto_set_script(2000), initial_rto_read_script(),
          eee_read_script(),         eee_set_script("0"),          eee_check_script(),
          dns_read_script(),         dns_cloudflare_script(),      tcp_global_read_script(),
          defender_list_script(),    defender_add_script(folder),  defender_check_script(folder)};
}

std::vector<std::string> detection_scripts() {
  return {combined_check_script({{"tcpGlobal", tcp_global_read_script()},
                                 {"initialRto", initial_rto_read_script()},
                                 {"nagle", nagle_check_script()},
                                 {"eee", eee_check_script()}},
                                5000)};
}

void warm(benchmark::State& state, const std::vector<std::string>& scripts) {
  (void)run_powershell("'warm'");
  for (auto _ : state) {
    for (const auto& script : scripts) benchmark::DoNotOptimize(run_powershell(script));
  }
}

void one_start_each(benchmark::State& state, const std::vector<std::string>& scripts) {
  for (auto _ : state) {
    for (const auto& script : scripts) {
      benchmark::DoNotOptimize(run_captured("powershell", powershell_args(script)));
    }
  }
}

void BM_OnePowerShellStart(benchmark::State& state) {
  one_start_each(state, {"'started'"});
}
void BM_ToggleWarm(benchmark::State& state) {
  warm(state, toggle_scripts());
}
void BM_ToggleOneStartEach(benchmark::State& state) {
  one_start_each(state, toggle_scripts());
}
void BM_ProfileWarm(benchmark::State& state) {
  warm(state, profile_scripts());
}
void BM_ProfileOneStartEach(benchmark::State& state) {
  one_start_each(state, profile_scripts());
}
void BM_DetectionPassWarm(benchmark::State& state) {
  warm(state, detection_scripts());
}
void BM_DetectionPassOneStart(benchmark::State& state) {
  one_start_each(state, detection_scripts());
}
BENCHMARK(BM_OnePowerShellStart)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ToggleWarm)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ToggleOneStartEach)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ProfileWarm)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ProfileOneStartEach)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DetectionPassWarm)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DetectionPassOneStart)->Unit(benchmark::kMillisecond)->Iterations(2);

// The console table, then each warm run against one start and against its one-start-each run.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) times_[run.run_name.function_name] = run.GetAdjustedRealTime();
  }

  void Finalize() override {
    ConsoleReporter::Finalize();
    double start = times_["BM_OnePowerShellStart"];
    if (start <= 0) return;
    const struct {
      const char* warm;
      const char* cold;
      const char* goal;
    } pairs[] = {{"BM_ToggleWarm", "BM_ToggleOneStartEach", " (goal under 0.25)"},
                 {"BM_ProfileWarm", "BM_ProfileOneStartEach", " (goal under 2)"},
                 {"BM_DetectionPassWarm", "BM_DetectionPassOneStart", ""}};
    for (const auto& pair : pairs) {
      double warm = times_[pair.warm], cold = times_[pair.cold];
      if (warm <= 0 || cold <= 0) continue;
      fmt::print("{}: {:.2f} x one PowerShell start{}, {:.1f} x faster than one start per script\n",
                 pair.warm, warm / start, pair.goal, cold / warm);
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
  if (!std::getenv("KELVRA_SIM_POWERSHELL")) {
    std::filesystem::path pwsh = std::filesystem::path(argv[0]).parent_path() / "../../pwsh/pwsh";
    if (!std::filesystem::exists(pwsh)) {
      fmt::print(stderr,
                 "no PowerShell 7: set KELVRA_SIM_POWERSHELL or install it in build/pwsh\n");
      return 1;
    }
    ::setenv("KELVRA_SIM_POWERSHELL", std::filesystem::canonical(pwsh).c_str(), 1);
  }
  kelvra::BenchMachine machine("amd-nvidia");
  kelvra::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  kelvra::end_powershell_hosts();
  return 0;
}
