#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>

#include "benchmark/frame_stats.h"
#include "benchmark/pipeline_log.h"
#include "core/event_bus.h"
#include "core/record.h"
#include "core/result.h"

namespace kelvra {

// The result of the 12-second timed micro-benchmark.
struct TimedMicroBenchmark {
  FrameStats stats;
  uint32_t frameCount = 0;
  double durationSecs = 0;
};

// 12 seconds of seeded CPU and memory frames, logged to `log`; with a window, live ticks.
// "Micro-benchmark produced too few samples" below 60 frames.
Result<TimedMicroBenchmark> run_timed_micro_benchmark(BenchmarkPipelineLog& log,
                                                      const AppHandle* window);

// Payload of "auto-optimize-progress".
struct AutoOptimizeProgress {
  std::string phase;
  std::string message;
  uint32_t current = 0;
  uint32_t total = 0;
  uint32_t etaSecs = 0;
  float liveFps = 0;
  double liveJitterMs = 0;
  // In-game runs only (null otherwise): the capture out of the most the run may take; in the
  // confirmation also the pair, and the running estimate of the set's gain in frame rate with the
  // 95 % confidence interval (from the second pair on). tweakId stays null: every capture
  // measures all the tweaks.
  std::optional<std::string> tweakId;
  std::optional<uint32_t> pair;
  std::optional<uint32_t> maxPairs;
  std::optional<uint32_t> capture;
  std::optional<uint32_t> maxCaptures;
  std::optional<float> gainAvgFps;
  std::optional<float> gainAvgFpsCiLow;
  std::optional<float> gainAvgFpsCiHigh;
};
KELVRA_RECORD(AutoOptimizeProgress, phase, message, current, total, etaSecs, liveFps, liveJitterMs,
              tweakId, pair, maxPairs, capture, maxCaptures, gainAvgFps, gainAvgFpsCiLow,
              gainAvgFpsCiHigh)

// Emits "auto-optimize-progress" when there is a window.
void emit_progress(const AppHandle* window, const AutoOptimizeProgress& progress);

// KELVRA_MOCK_BENCH: "1" or "true" in any letter case selects the deterministic mock.
bool mock_switch_set(const char* value);
bool mock_benchmark_enabled();

// The mock's process-wide run counter starts again at 0 (for the self-test).
void reset_mock_benchmark_counter();

// `runs` deterministic runs (at least one) numbered by the process-wide counter.
BenchStats run_mock_benchmark(const AppHandle* window, uint32_t runs);

// The auto-optimizer's benchmark: the mock when the switch is set, else `runs` timed runs of
// max(seconds_per_run, 4) seconds each, a short sample when CS2 is installed and a CPU run
// otherwise. `cancelled` is read before each run; the runs done so far are kept.
// "microbench too few samples" or "No benchmark samples collected" on failure.
Result<BenchStats> run_optimizer_benchmark(const AppHandle* window, uint32_t runs,
                                           uint32_t seconds_per_run,
                                           const std::atomic<bool>& cancelled);

}  // namespace kelvra
