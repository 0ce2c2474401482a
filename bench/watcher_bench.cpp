// The CPU time of one game-watcher pass over 300 running processes, beside one PowerShell start
// measured in the same run on a simulated PC whose tools take as long to start as Windows' own.
// A pass reads the process list in Kelvra's own process; the search it replaces started PowerShell
// every 2 seconds. The start is wall time: on Windows it is mostly CPU spent loading PowerShell,
// while the simulated one sleeps it.
#include <time.h>

#include <chrono>

#include <benchmark/benchmark.h>

#include "bench_machine.h"
#include "hardware/core_topology.h"
#include "hardware/game_watcher.h"
#include "platform/process_runner.h"
#include "sim/machine_state.h"
#include "sim/processes.h"

namespace kelvra {
namespace {

constexpr int kProcesses = 300;

double cpu_seconds() {
  timespec now{};
  ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
  return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) / 1e9;
}

void BM_WatcherPassBesidePowerShellStart(benchmark::State& state) {
  BenchMachine machine("intel-nvidia");
  sim::with_machine_state([](sim::Json& pc) {
    for (int i = 1; i < kProcesses; ++i) {
      sim::sim_start_process(pc, "service" + std::to_string(i) + ".exe", "C:\\Windows\\svc.exe");
    }
    sim::sim_start_process(pc, "cs2.exe", "C:\\Games\\cs2.exe");
    return true;
  });
  const WatcherMasks masks = watcher_masks();

  auto started = std::chrono::steady_clock::now();
  auto reference = run_powershell(core_topology_script());
  double powershell_ms =
      std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - started).count();
  if (!reference) {
    state.SkipWithError(reference.error().display().c_str());
    return;
  }

  GameWatcherConfig config;
  ConfinedProcesses confined;
  double cpu_before = cpu_seconds();
  for (auto _ : state) run_watcher_pass(config, masks, confined);
  double pass_cpu_ms =
      (cpu_seconds() - cpu_before) * 1000.0 / static_cast<double>(state.iterations());

  state.counters["pass_cpu_ms"] = pass_cpu_ms;
  state.counters["powershell_start_ms"] = powershell_ms;
  state.counters["powershell_per_pass"] = powershell_ms / pass_cpu_ms;
}
BENCHMARK(BM_WatcherPassBesidePowerShellStart)->Unit(benchmark::kMicrosecond)->Iterations(200);

}  // namespace
}  // namespace kelvra

BENCHMARK_MAIN();
