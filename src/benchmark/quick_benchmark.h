#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "core/record.h"

namespace kelvra {

// The older quick benchmark: timer resolution, storage and a synthetic score. Not stored.
struct BenchmarkSnapshot {
  std::string id;
  std::string capturedAt;
  double timerResolutionUs = 0;
  uint32_t storageSeqScore = 0;
  uint32_t syntheticScore = 0;
  std::string notes;
};
KELVRA_RECORD(BenchmarkSnapshot, id, capturedAt, timerResolutionUs, storageSeqScore, syntheticScore,
              notes)

// Two snapshots side by side, either of them possibly absent.
struct BenchmarkComparison {
  std::optional<BenchmarkSnapshot> before;
  std::optional<BenchmarkSnapshot> after;
  int32_t deltaSynthetic = 0;
  std::string summary;
};
KELVRA_RECORD(BenchmarkComparison, before, after, deltaSynthetic, summary)

BenchmarkSnapshot run_quick_benchmark();

// min(100, trunc(clamp(1000 / timer µs, 0, 100)) + 5)
uint32_t synthetic_score(double timer_resolution_us);

BenchmarkComparison compare_benchmarks(std::optional<BenchmarkSnapshot> before,
                                       std::optional<BenchmarkSnapshot> after);

}  // namespace kelvra
