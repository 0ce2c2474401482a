#include "benchmark/frame_stats.h"

#include <algorithm>
#include <cmath>

namespace kelvra {
namespace {

struct Core {
  float avg_fps;
  std::vector<double> fps;
  double jitter_ms;
  float frame_rate_fps;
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
  double mean = time_sum / n;
  double deviation = 0;
  for (double t : frame_times) deviation += std::abs(t - mean);
  return {static_cast<float>(fps_sum / n), std::move(fps), deviation / n,
          static_cast<float>(1000.0 * n / time_sum)};
}

// Where the low at `1 / divisor` of `n` frames sits in the ascending FPS list.
size_t low_position(size_t n, size_t divisor) {
  return std::min(n - 1, n / divisor);
}

// The value at `position` of `values[0..end)` in ascending order, found by selection rather than a
// full sort. Everything before that position is left no greater than it.
float select_at(std::vector<double>& values, size_t position, size_t end) {
  std::nth_element(values.begin(), values.begin() + static_cast<std::ptrdiff_t>(position),
                   values.begin() + static_cast<std::ptrdiff_t>(end));
  return static_cast<float>(values[position]);
}

}  // namespace

FrameStats compute_frame_stats(std::span<const double> frame_times) {
  Core core = core_stats(frame_times);
  size_t n = frame_times.size();
  size_t p1 = low_position(n, 100);
  float p1_fps = select_at(core.fps, p1, n);
  // The 0.1% low is no greater than the 1% low, so it is among the values selection left before it.
  float p01_fps = select_at(core.fps, low_position(n, 1000), p1 + 1);
  return {core.avg_fps,       p1_fps, p01_fps, core.jitter_ms, static_cast<uint32_t>(n),
          core.frame_rate_fps};
}

RunStats compute_run_stats(std::span<const double> frame_times, std::string source) {
  Core core = core_stats(frame_times);
  size_t n = frame_times.size();
  return {core.avg_fps, select_at(core.fps, low_position(n, 100), n), core.jitter_ms,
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
