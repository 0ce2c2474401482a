// PowerShell's costs on a fresh simulated PC, printed as ratios at the end.
//  - A real PowerShell against the simulated one: one start of each running the same script, and
//    a detection pass over the whole catalog answered by each (the real one with the Windows-only
//    commands stood in, tests/powershell/real_powershell). The real one is the pinned PowerShell 7
//    of scripts/setup.
//  - Kelvra's scripts in one warm PowerShell host against one PowerShell process per script, with
//    that real PowerShell as the interpreter: a toggle (a tweak's apply and its detection), the
//    reads, applies and checks of the competitive profile's PowerShell tweaks, and a detection
//    pass's one gathered script. On this host the stand-ins answer in the Windows-only commands'
//    place; what is measured is what Kelvra waits for around them.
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
#include "tweaks/scripts.h"

namespace kelvra {
namespace {

const std::string kPwsh = KELVRA_SOURCE_DIR "/build/tools/pwsh/pwsh";
const std::string kRealPowerShell = KELVRA_SOURCE_DIR "/tests/powershell/real_powershell";

// The simulated PowerShell's own cost: without the start-up delay that imitates Windows'.
struct Machine {
  Machine() { ::unsetenv("KELVRA_SIM_REALISTIC_DELAYS"); }
  BenchMachine machine{"amd-nvidia"};
};

// A simulated PC whose PowerShell is the real one with the Windows-only commands stood in.
struct RealMachine : Machine {
  RealMachine() { ::setenv("KELVRA_SIM_POWERSHELL", kRealPowerShell.c_str(), 1); }
  ~RealMachine() {
    end_powershell_hosts();
    ::unsetenv("KELVRA_SIM_POWERSHELL");
  }
};

bool real_powershell_present(benchmark::State& state) {
  if (std::filesystem::exists(kPwsh)) return true;
  state.SkipWithError("no PowerShell 7 in build/tools: run scripts/setup");
  return false;
}

void BM_SimulatedPowerShellStart(benchmark::State& state) {
  Machine machine;
  for (auto _ : state) {
    auto output = run_captured("powershell", powershell_args(game_process_id_script()));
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

// The detection passes run their scripts as Kelvra does, in the warm host.
void BM_SimulatedDetectionPass(benchmark::State& state) {
  Machine machine;
  const auto catalog = tweak_catalog();
  (void)detect_tweaks(catalog);
  for (auto _ : state) {
    auto states = detect_tweaks(catalog);
    benchmark::DoNotOptimize(states);
  }
  end_powershell_hosts();
}
BENCHMARK(BM_SimulatedDetectionPass)->Unit(benchmark::kMillisecond)->Iterations(3);

void BM_RealDetectionPass(benchmark::State& state) {
  if (!real_powershell_present(state)) return;
  RealMachine machine;
  const auto catalog = tweak_catalog();
  (void)detect_tweaks(catalog);
  for (auto _ : state) {
    auto states = detect_tweaks(catalog);
    benchmark::DoNotOptimize(states);
  }
}
BENCHMARK(BM_RealDetectionPass)->Unit(benchmark::kMillisecond)->Iterations(3);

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
  if (!real_powershell_present(state)) return;
  RealMachine machine;
  (void)run_powershell("'warm'");
  for (auto _ : state) {
    for (const auto& script : scripts) benchmark::DoNotOptimize(run_powershell(script));
  }
}

void one_start_each(benchmark::State& state, const std::vector<std::string>& scripts) {
  if (!real_powershell_present(state)) return;
  RealMachine machine;
  for (auto _ : state) {
    for (const auto& script : scripts) {
      benchmark::DoNotOptimize(run_captured("powershell", powershell_args(script)));
    }
  }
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
void BM_DetectionScriptWarm(benchmark::State& state) {
  warm(state, detection_scripts());
}
void BM_DetectionScriptOneStart(benchmark::State& state) {
  one_start_each(state, detection_scripts());
}
BENCHMARK(BM_ToggleWarm)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_ToggleOneStartEach)->Unit(benchmark::kMillisecond)->Iterations(2);
BENCHMARK(BM_ProfileWarm)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_ProfileOneStartEach)->Unit(benchmark::kMillisecond)->Iterations(1);
BENCHMARK(BM_DetectionScriptWarm)->Unit(benchmark::kMillisecond)->Iterations(5);
BENCHMARK(BM_DetectionScriptOneStart)->Unit(benchmark::kMillisecond)->Iterations(2);

// Prints as the console does and keeps each run's wall time per iteration, in milliseconds.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const auto& run : runs) {
      if (run.error_occurred || run.iterations == 0) continue;
      milliseconds_[run.run_name.function_name] = run.real_accumulated_time * 1e3 / run.iterations;
    }
  }

  void print_ratio(const std::string& what, const std::string& real, const std::string& simulated) {
    auto r = milliseconds_.find(real);
    auto s = milliseconds_.find(simulated);
    if (r == milliseconds_.end() || s == milliseconds_.end() || s->second <= 0) return;
    fmt::print("{}: real {:.0f} ms, simulated {:.0f} ms, {:.1f} times as long\n", what, r->second,
               s->second, r->second / s->second);
  }

  // A warm run against one real PowerShell start and against its run of one start per script.
  void print_warm_ratio(const std::string& what, const std::string& warm, const std::string& cold,
                        const std::string& goal) {
    auto start = milliseconds_.find("BM_RealPowerShellStart");
    auto w = milliseconds_.find(warm);
    auto c = milliseconds_.find(cold);
    if (start == milliseconds_.end() || w == milliseconds_.end() || c == milliseconds_.end() ||
        start->second <= 0 || w->second <= 0) {
      return;
    }
    fmt::print("{} in the warm host: {:.0f} ms, {:.2f} x one PowerShell start{}, {:.1f} x faster "
               "than one start per script\n",
               what, w->second, w->second / start->second, goal, c->second / w->second);
  }

 private:
  std::map<std::string, double> milliseconds_;
};

}  // namespace
}  // namespace kelvra

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  kelvra::RatioReporter reporter;
  benchmark::RunSpecifiedBenchmarks(&reporter);
  reporter.print_ratio("One PowerShell start", "BM_RealPowerShellStart",
                       "BM_SimulatedPowerShellStart");
  reporter.print_ratio("One detection pass", "BM_RealDetectionPass", "BM_SimulatedDetectionPass");
  reporter.print_warm_ratio("A toggle", "BM_ToggleWarm", "BM_ToggleOneStartEach",
                            " (goal under 0.25)");
  reporter.print_warm_ratio("A competitive profile", "BM_ProfileWarm", "BM_ProfileOneStartEach",
                            " (goal under 2)");
  reporter.print_warm_ratio("A detection pass's script", "BM_DetectionScriptWarm",
                            "BM_DetectionScriptOneStart", "");
  kelvra::end_powershell_hosts();
  benchmark::Shutdown();
  return 0;
}
