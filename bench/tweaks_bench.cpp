// The tweak listing and the diagnostics on a fresh simulated PC whose tools take as long to start
// as Windows' own (PowerShell about 300 ms, powercfg, netsh and bcdedit about 40 ms).
#include <cstdlib>
#include <filesystem>

#include <benchmark/benchmark.h>

#include "core/ids.h"
#include "tweaks/engine.h"

namespace kelvra {
namespace {

// A fresh data directory and simulated PC for the whole run, removed at the end.
class BenchMachine {
 public:
  BenchMachine()
      : root_(std::filesystem::temp_directory_path() / ("kelvra-bench-" + new_uuid_v4())) {
    std::filesystem::create_directories(root_);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("KELVRA_SIM_HOME", (root_ / "sim").c_str(), 1);
    ::setenv("KELVRA_SIM_PROFILE", "amd-nvidia", 1);
    ::setenv("KELVRA_SIM_REALISTIC_DELAYS", "1", 1);
  }
  ~BenchMachine() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }

 private:
  std::filesystem::path root_;
};

SystemReport amd_nvidia_report() {
  SystemReport report;
  report.cpu.vendor = "AuthenticAMD";
  report.gpu.vendor = "NVIDIA";
  return report;
}

void BM_GetTweakCatalog(benchmark::State& state) {
  BenchMachine machine;
  SystemReport report = amd_nvidia_report();
  for (auto _ : state) {
    Json rows = tweak_catalog_rows(report);
    benchmark::DoNotOptimize(rows);
  }
}
BENCHMARK(BM_GetTweakCatalog)->Unit(benchmark::kMillisecond)->Iterations(2);

void BM_RunTweakDiagnostics(benchmark::State& state) {
  BenchMachine machine;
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
