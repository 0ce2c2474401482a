// The tweak listing and the diagnostics on a fresh simulated PC whose tools take as long to start
// as Windows' own (PowerShell about 300 ms, powercfg, netsh and bcdedit about 40 ms).
#include <benchmark/benchmark.h>

#include "bench_machine.h"
#include "tweaks/engine.h"

namespace kelvra {
namespace {

SystemReport amd_nvidia_report() {
  SystemReport report;
  report.cpu.vendor = "AuthenticAMD";
  report.gpu.vendor = "NVIDIA";
  return report;
}

void BM_GetTweakCatalog(benchmark::State& state) {
  BenchMachine machine("amd-nvidia");
  SystemReport report = amd_nvidia_report();
  for (auto _ : state) {
    Json rows = tweak_catalog_rows(report);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_GetTweakCatalog)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_RunTweakDiagnostics(benchmark::State& state) {
  BenchMachine machine("amd-nvidia");
  SystemReport report = amd_nvidia_report();
  for (auto _ : state) {
    Json diagnostics = tweak_diagnostics(report);
    benchmark::DoNotOptimize(diagnostics);
  }
}
BENCHMARK(BM_RunTweakDiagnostics)->Unit(benchmark::kMillisecond)->Iterations(2);

}  // namespace
}  // namespace kelvra

BENCHMARK_MAIN();
