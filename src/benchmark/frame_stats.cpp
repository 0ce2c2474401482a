#include "benchmark/frame_stats.h"

#include <algorithm>
#include <cmath>

namespace kelvra {
namespace {

struct Core {
  float avg_fps;
  std::vector<double> sorted_fps;
  double jitter_ms;
};

Core core_stats(std::span<const double> frame_times) {
  const double n = static_cast<double>(frame_times.size());
  std::vector<double> fps;
  fps.reserve(frame_times.size());
  double fps_sum = 0, time_sum = 0;
  for (double t : frame_times) {
    fps.push_back(1000.0 / t);
    fps_sum += fps.back();
    time_sum += t;
  }
  std::stable_sort(fps.begin(), fps.end());
  double mean = time_sum / n;
  double deviation = 0;
  for (double t : frame_times) deviation += std::abs(t - mean);
  return {static_cast<float>(fps_sum / n), std::move(fps), deviation / n};
}

float at_fraction(const std::vector<double>& sorted, size_t position) {
  return static_cast<float>(sorted[std::min(sorted.size() - 1, position)]);
}

}  // namespace

FrameStats compute_frame_stats(std::span<const double> frame_times) {
  Core core = core_stats(frame_times);
  size_t n = frame_times.size();
  return {core.avg_fps, at_fraction(core.sorted_fps, n / 100),
          at_fraction(core.sorted_fps, n / 1000), core.jitter_ms, static_cast<uint32_t>(n)};
}

RunStats compute_run_stats(std::span<const double> frame_times, std::string source) {
  Core core = core_stats(frame_times);
  return {core.avg_fps, at_fraction(core.sorted_fps, frame_times.size() / 100), core.jitter_ms,
          std::move(source)};
}

BenchStats aggregate_runs(std::span<const RunStats> runs, uint32_t requested) {
  const float k = static_cast<float>(runs.size());
  float avg_sum = 0, p1_sum = 0;
  double jitter_sum = 0;
  for (const RunStats& run : runs) {
    avg_sum += run.avgFps;
    p1_sum += run.p1Fps;
    jitter_sum += run.jitterMs;
  }
  float avg = avg_sum / k;
  double variance = 0;
  for (const RunStats& run : runs) {
    double deviation = static_cast<double>(run.avgFps) - static_cast<double>(avg);
    variance += deviation * deviation;
  }
  return {avg,
          p1_sum / k,
          jitter_sum / static_cast<double>(runs.size()),
          variance / static_cast<double>(runs.size()),
          runs.front().source,
          requested};
}

}  // namespace kelvra
