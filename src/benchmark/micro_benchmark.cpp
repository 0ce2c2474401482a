#include "benchmark/micro_benchmark.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <optional>
#include <vector>

#include <fmt/format.h>

#include "benchmark/live_tick.h"
#include "core/text.h"
#include "games/steam.h"

namespace kelvra {
namespace {

using Clock = std::chrono::steady_clock;

constexpr uint64_t kGolden64 = 0x9E3779B97F4A7C15ull;
constexpr uint64_t kGolden32 = 0x9E3779B9ull;
constexpr auto kTimedBenchmarkLength = std::chrono::seconds(12);
constexpr size_t kTimedBenchmarkMinimumFrames = 60;
constexpr size_t kShortSampleMinimumFrames = 30;
constexpr size_t kCpuRunMinimumFrames = 40;
constexpr double kTimedFrameFloorMs = 0.15;
constexpr double kShortSampleFloorMs = 0.2;
constexpr double kCpuRunFloorMs = 0.15;

std::atomic<uint32_t> g_mock_counter{0};

// Keeps a frame's result observable so that its work cannot be optimised away.
volatile uint64_t g_frame_sink;

double ms_between(Clock::time_point start, Clock::time_point end) {
  return std::chrono::duration<double, std::milli>(end - start).count();
}

uint64_t wall_clock_ns() {
  auto since_epoch = std::chrono::system_clock::now().time_since_epoch();
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(since_epoch).count();
  return ns > 0 ? static_cast<uint64_t>(ns) : 0;
}

bool whole_seconds_passed(Clock::time_point start, std::chrono::seconds length) {
  return std::chrono::duration_cast<std::chrono::seconds>(Clock::now() - start) >= length;
}

// A frame whose work is a pair of clock reads lasts as long as the floor its time is raised to.
// Without this an 8-second run would count hundreds of millions of frames of tens of
// nanoseconds, holding gigabytes of frame times and flooding the page with ticks.
void hold_until(Clock::time_point end) {
  while (Clock::now() < end) {
  }
}

Clock::duration floor_duration(double floor_ms) {
  return std::chrono::duration_cast<Clock::duration>(
      std::chrono::duration<double, std::milli>(floor_ms));
}

// One frame of the timed micro-benchmark; returns its frame time.
double timed_frame(uint64_t seed, uint64_t frame) {
  auto start = Clock::now();
  uint64_t x = seed + frame * kGolden64;
  uint64_t rounds = 8000 + (seed + frame * kGolden64) % 9000;
  for (uint64_t l = 0; l < rounds; ++l) {
    x = x + l * ((x % 97) + 1);
    if (l % 512 == 0) g_frame_sink = x;
  }
  unsigned char source[4096];
  unsigned char copy[4096];
  for (size_t m = 0; m < sizeof source; ++m) source[m] = static_cast<unsigned char>(x >> (m % 8));
  std::memcpy(copy, source, sizeof copy);
  g_frame_sink = copy[x % sizeof copy];
  double elapsed = ms_between(start, Clock::now());
  return std::max(elapsed, kTimedFrameFloorMs) + static_cast<double>(x % 1000) / 10000.0;
}

struct RunWindow {
  const AppHandle* window;
  std::chrono::seconds length;
};

std::optional<RunStats> short_sample(const RunWindow& run) {
  auto start = Clock::now();
  LiveTicks ticks(run.window, {4, 4, 20.0}, start);
  std::vector<double> frames;
  for (uint64_t k = 0; !whole_seconds_passed(start, run.length); ++k) {
    auto before = Clock::now();
    g_frame_sink = 71994000 + 40503 * k;
    auto after = Clock::now();
    double frame_ms = std::max(ms_between(before, after), kShortSampleFloorMs);
    hold_until(before + floor_duration(kShortSampleFloorMs));
    frames.push_back(frame_ms);
    ticks.frame(k, frame_ms);
  }
  if (frames.size() < kShortSampleMinimumFrames) return std::nullopt;
  return compute_run_stats(frames, "cs2_microbench_short");
}

Result<RunStats> cpu_run(const RunWindow& run) {
  auto start = Clock::now();
  LiveTicks ticks(run.window, {5, 0, 25.0}, start);
  const uint64_t seed = wall_clock_ns();
  std::vector<double> frames;
  for (uint64_t k = 0; !whole_seconds_passed(start, run.length); ++k) {
    uint64_t s = seed + k * kGolden32;
    uint64_t n = 6000 + s % 4000;
    auto before = Clock::now();
    g_frame_sink = (n - 1) * (n - 2) / 2 + n + s - 1;
    auto after = Clock::now();
    double frame_ms = std::max(ms_between(before, after), kCpuRunFloorMs);
    hold_until(before + floor_duration(kCpuRunFloorMs));
    frames.push_back(frame_ms);
    ticks.frame(k, frame_ms);
  }
  if (frames.size() < kCpuRunMinimumFrames) {
    return AppError::message("microbench too few samples");
  }
  return compute_run_stats(frames, "cs2_microbench");
}

}  // namespace

Result<TimedMicroBenchmark> run_timed_micro_benchmark(BenchmarkPipelineLog& log,
                                                      const AppHandle* window) {
  log_step(log, "Micro-benchmark: 12s timed CPU/memory frames (run-unique seed)");
  const uint64_t seed = wall_clock_ns();
  auto start = Clock::now();
  LiveTicks ticks(window, {6, 6, 25.0}, start);
  std::vector<double> frames;
  for (uint64_t j = 0; !whole_seconds_passed(start, kTimedBenchmarkLength); ++j) {
    frames.push_back(timed_frame(seed, j));
    ticks.frame(j, frames.back());
  }
  double duration = std::chrono::duration<double>(Clock::now() - start).count();
  if (frames.size() < kTimedBenchmarkMinimumFrames) {
    return AppError::message("Micro-benchmark produced too few samples");
  }
  FrameStats stats = compute_frame_stats(frames);
  log_step(log, fmt::format("Micro-benchmark done: {} samples, avg {:.1f} FPS", frames.size(),
                            stats.avgFps));
  return TimedMicroBenchmark{stats, static_cast<uint32_t>(frames.size()), duration};
}

void emit_progress(const AppHandle* window, const AutoOptimizeProgress& progress) {
  if (window) window->emit("auto-optimize-progress", to_json(progress));
}

bool mock_switch_set(const char* value) {
  if (!value) return false;
  std::string_view text(value);
  return text == "1" || ascii_lower(text) == "true";
}

bool mock_benchmark_enabled() {
  return mock_switch_set(std::getenv("KELVRA_MOCK_BENCH"));
}

void reset_mock_benchmark_counter() {
  g_mock_counter.store(0);
}

BenchStats run_mock_benchmark(const AppHandle* window, uint32_t runs) {
  std::vector<RunStats> done;
  for (uint32_t i = 1; i <= std::max(runs, 1u); ++i) {
    uint32_t k = g_mock_counter.fetch_add(1);
    float a = static_cast<float>(k % 5) * 2.5f;
    RunStats run{(a + 280.0f) + 0.1f, a * 0.8f + 238.0f, 0.92 - 0.02 * static_cast<double>(k % 3),
                 "mock"};
    emit_progress(window, {"benchmark", fmt::format("Mock benchmark run {}/{}", i, runs), i, runs,
                           0, run.avgFps, run.jitterMs});
    done.push_back(std::move(run));
  }
  return aggregate_runs(done, runs);
}

Result<BenchStats> run_optimizer_benchmark(const AppHandle* window, uint32_t runs,
                                           uint32_t seconds_per_run,
                                           const std::atomic<bool>& cancelled) {
  if (mock_benchmark_enabled()) return run_mock_benchmark(window, runs);
  const RunWindow run{window, std::chrono::seconds(std::max(seconds_per_run, 4u))};
  std::vector<RunStats> done;
  for (uint32_t i = 1; i <= runs; ++i) {
    if (cancelled.load()) break;
    std::optional<RunStats> stats;
    if (find_cs2_exe()) stats = short_sample(run);
    if (!stats) {
      auto cpu = cpu_run(run);
      if (!cpu) return cpu.error();
      stats = std::move(cpu).value();
    }
    emit_progress(window, {"benchmark", fmt::format("Benchmark run {}/{}", i, runs), i, runs,
                           (runs - i) * seconds_per_run, stats->avgFps, stats->jitterMs});
    done.push_back(std::move(*stats));
  }
  if (done.empty()) return AppError::message("No benchmark samples collected");
  return aggregate_runs(done, runs);
}

}  // namespace kelvra
