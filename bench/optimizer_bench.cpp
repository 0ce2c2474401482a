// An in-game Auto Optimize run of 10 candidates (and of 18, the candidates of the AMD + NVIDIA
// profile's fresh PC), screened at once and confirmed together, beside
// today's rule (one candidate at a time in pairs of captures) on the same seeded games, as ratios:
// the share of runs that keep a tweak without an effect, the share that keep a 2 % gain, and the
// captures per run. The game is the simulated PC's frame-rate model with the default profile's
// spread between captures (1.5 %, an assumption rather than a measurement) and drift, and at
// spreads of 1, 2 and 3 %: the power at 2 % rests on the spread.
#include <benchmark/benchmark.h>

#include "bench_machine.h"
#include "sim/machine_state.h"
#include "support/in_game_study.h"

namespace kelvra {
namespace {

constexpr uint32_t kRunsPerIteration = 200;
constexpr uint64_t kSeed = 5000;

void BM_ScreeningBesideOneAtATime(benchmark::State& state) {
  sim::CaptureVariation variation;
  {
    BenchMachine machine("amd-nvidia");
    variation = sim::capture_variation(sim::read_machine_state());
  }
  if (state.range(0) > 0) variation.captureSpread = static_cast<double>(state.range(0)) / 1000;
  const auto candidates = static_cast<uint32_t>(state.range(1));
  testing::StudyFigures null_screened, null_today, gain_screened, gain_today;
  for (auto _ : state) {
    using testing::one_at_a_time_runs, testing::screened_runs;
    null_screened = screened_runs(variation, candidates, 0.0, kRunsPerIteration, kSeed);
    null_today = one_at_a_time_runs(variation, candidates, 0.0, kRunsPerIteration, kSeed);
    gain_screened = screened_runs(variation, candidates, 0.02, kRunsPerIteration, kSeed);
    gain_today = one_at_a_time_runs(variation, candidates, 0.02, kRunsPerIteration, kSeed);
  }
  const double null_keep = null_screened.share(null_screened.runsKeepingANullTweak) +
                           gain_screened.share(gain_screened.runsKeepingANullTweak);
  const double null_keep_today = null_today.share(null_today.runsKeepingANullTweak) +
                                 gain_today.share(gain_today.runsKeepingANullTweak);
  state.counters["candidates"] = candidates;
  state.counters["spread_percent"] = variation.captureSpread * 100;
  state.counters["null_kept_percent"] = null_keep / 2;
  state.counters["null_kept_percent_today"] = null_keep_today / 2;
  state.counters["gain_kept_percent"] = gain_screened.share(gain_screened.runsKeepingTheGain);
  state.counters["gain_kept_percent_today"] = gain_today.share(gain_today.runsKeepingTheGain);
  state.counters["gain_kept_ratio"] = gain_screened.share(gain_screened.runsKeepingTheGain) /
                                      gain_today.share(gain_today.runsKeepingTheGain);
  const double captures = (null_screened.mean_captures() + gain_screened.mean_captures()) / 2;
  const double captures_today = (null_today.mean_captures() + gain_today.mean_captures()) / 2;
  state.counters["captures"] = captures;
  state.counters["captures_today"] = captures_today;
  state.counters["captures_ratio"] = captures / captures_today;
}
// The spread in tenths of a percent (0: the profile's) and the number of candidates.
BENCHMARK(BM_ScreeningBesideOneAtATime)
    ->ArgsProduct({{10, 0, 20, 30}, {10, 18}})
    ->Unit(benchmark::kMillisecond)
    ->Iterations(1);

}  // namespace
}  // namespace kelvra

BENCHMARK_MAIN();
