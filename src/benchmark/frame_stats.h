#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <vector>

#include "core/record.h"

namespace kelvra {

// The statistics of one list of frame times (milliseconds per frame).
struct FrameStats {
  float avgFps = 0;     // mean of the per-frame FPS values, not 1000 / mean frame time
  float p1Fps = 0;      // the FPS value at floor(0.01 n) of the ascending FPS list
  float p01Fps = 0;     // the same at floor(0.001 n)
  double jitterMs = 0;  // mean absolute deviation of the frame times
  uint32_t sampleCount = 0;
  // Frames over the capture's time: the frame count divided by the sum of the frame times. The
  // in-game optimizer judges by it; frames of 2 and 8 ms alternating run at 200, not 312.5.
  float frameRateFps = 0;
};
KELVRA_RECORD(FrameStats, avgFps, p1Fps, p01Fps, jitterMs, sampleCount, frameRateFps)

// One timed run of the optimizer's benchmark.
struct RunStats {
  float avgFps = 0;
  float p1Fps = 0;
  double jitterMs = 0;
  std::string source;
};

// The aggregate of one optimizer benchmark, as stored and compared.
struct BenchStats {
  float avgFps = 0;
  float p1Fps = 0;
  double jitterMs = 0;
  double varianceFps = 0;  // population variance of the runs' average FPS
  std::string source;      // "cs2_microbench", "cs2_microbench_short" or "mock"
  uint32_t runs = 0;       // runs requested, even when fewer completed
};
KELVRA_RECORD(BenchStats, avgFps, p1Fps, jitterMs, varianceFps, source, runs)

// Callers guarantee a non-empty list with every value in (0, 1000).
FrameStats compute_frame_stats(std::span<const double> frame_times);
RunStats compute_run_stats(std::span<const double> frame_times, std::string source);

// The completed runs (at least one) of a benchmark that asked for `requested` runs.
BenchStats aggregate_runs(std::span<const RunStats> runs, uint32_t requested);

}  // namespace kelvra
