#include "benchmark/quick_benchmark.h"

#include <algorithm>

#include <fmt/format.h>

#include "benchmark/micro_suite.h"
#include "core/ids.h"
#include "core/time.h"
#include "platform/system.h"

namespace kelvra {

uint32_t synthetic_score(double timer_resolution_us) {
  double score = std::clamp(1000.0 / timer_resolution_us, 0.0, 100.0);
  return std::min<uint32_t>(100, static_cast<uint32_t>(score) + 5);
}

BenchmarkSnapshot run_quick_benchmark() {
  double timer_us = measure_timer_latency_us();
  StorageScores storage = measure_storage(platform::temp_folder());
  // The storage test's own result, read and write alike; 50 when its file cannot be opened.
  uint32_t storage_score = (storage.read + storage.write) / 2;
  return {new_uuid_v4(),
          now_rfc3339(),
          timer_us,
          storage_score,
          synthetic_score(timer_us),
          "Legacy quick benchmark \xE2\x80\x94 use Competitive / CS2 benchmark for ranked play."};
}

BenchmarkComparison compare_benchmarks(std::optional<BenchmarkSnapshot> before,
                                       std::optional<BenchmarkSnapshot> after) {
  int32_t delta = 0;
  if (before && after) {
    delta =
        static_cast<int32_t>(after->syntheticScore) - static_cast<int32_t>(before->syntheticScore);
  }
  std::string summary;
  if (delta >= 4) {
    summary = fmt::format("Estimated +{} point improvement in synthetic score.", delta);
  } else if (delta <= -4) {
    summary = fmt::format(
        "Synthetic score dropped by {} \xE2\x80\x94 consider reverting recent tweaks.", -delta);
  } else {
    summary = "Use CS2 competitive benchmark for FPS and 1% low tracking.";
  }
  return {std::move(before), std::move(after), delta, std::move(summary)};
}

}  // namespace kelvra
