#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "benchmark/frame_stats.h"

namespace kelvra {
namespace {

std::vector<double> repeated(std::initializer_list<std::pair<size_t, double>> runs) {
  std::vector<double> frames;
  for (auto [count, ms] : runs) frames.insert(frames.end(), count, ms);
  return frames;
}

TEST(FrameStatsTest, LowsArePositionsOfTheSortedFpsListAndTheAverageIsOfFps) {
  struct Case {
    const char* name;
    std::vector<double> frames;
    float avg, p1, p01;
    double jitter;
    float frame_rate;  // frames over the capture's time
  };
  std::vector<double> alternating, two_and_eight;
  for (int i = 0; i < 50; ++i) alternating.insert(alternating.end(), {10.0, 30.0});
  for (int i = 0; i < 100; ++i) two_and_eight.insert(two_and_eight.end(), {2.0, 8.0});
  const Case cases[] = {
      // n = 150: the 1% low is the second-lowest FPS (index 1), the 0.1% low the lowest.
      {"n=150", repeated({{148, 5.0}, {1, 20.0}, {1, 10.0}}), 29750.0f / 150, 100.0f, 50.0f,
       (148 * (770.0 / 150 - 5.0) + (20.0 - 770.0 / 150) + (10.0 - 770.0 / 150)) / 150,
       150'000.0f / 770},
      // n = 30: both lows are the lowest.
      {"n=30", repeated({{29, 5.0}, {1, 10.0}}), (29 * 200.0f + 100.0f) / 30, 100.0f, 100.0f,
       (29 * (31.0 / 6 - 5.0) + (10.0 - 31.0 / 6)) / 30, 30'000.0f / 155},
      {"constant 5 ms", repeated({{200, 5.0}}), 200.0f, 200.0f, 200.0f, 0.0, 200.0f},
      // The mean of 100 and 33.33 FPS, not 1000 / 20 ms; over the capture's time it runs at 50.
      {"alternating 10/30 ms", alternating, 66.666664f, 33.333332f, 33.333332f, 10.0, 50.0f},
      // The page's average says 312.5; the game ran 200 frames a second.
      {"alternating 2/8 ms", two_and_eight, 312.5f, 125.0f, 125.0f, 3.0, 200.0f},
  };
  for (const Case& c : cases) {
    FrameStats stats = compute_frame_stats(c.frames);
    EXPECT_NEAR(stats.avgFps, c.avg, 1e-3) << c.name;
    EXPECT_FLOAT_EQ(stats.p1Fps, c.p1) << c.name;
    EXPECT_FLOAT_EQ(stats.p01Fps, c.p01) << c.name;
    EXPECT_NEAR(stats.jitterMs, c.jitter, 1e-9) << c.name;
    EXPECT_EQ(stats.sampleCount, c.frames.size()) << c.name;
    EXPECT_FLOAT_EQ(stats.frameRateFps, c.frame_rate) << c.name;

    RunStats run = compute_run_stats(c.frames, "cs2_microbench");
    EXPECT_EQ(run.avgFps, stats.avgFps) << c.name;
    EXPECT_EQ(run.p1Fps, stats.p1Fps) << c.name;
    EXPECT_EQ(run.jitterMs, stats.jitterMs) << c.name;
  }
}

// The lows are read from a shuffled capture: frame times 1..2500 ms in random order, so the
// 1% low (index 25 of the ascending FPS) is the 26th-longest frame and the 0.1% low (index 2) the
// third-longest.
TEST(FrameStatsTest, LowsOfAnUnorderedCaptureAreTheSortedPositions) {
  std::vector<double> frames;
  for (int ms = 1; ms <= 2500; ++ms) frames.push_back(ms);
  std::shuffle(frames.begin(), frames.end(), std::mt19937(7));
  FrameStats stats = compute_frame_stats(frames);
  EXPECT_FLOAT_EQ(stats.p1Fps, static_cast<float>(1000.0 / 2475));
  EXPECT_FLOAT_EQ(stats.p01Fps, static_cast<float>(1000.0 / 2498));
  EXPECT_EQ(compute_run_stats(frames, "cs2_microbench").p1Fps, stats.p1Fps);
}

TEST(FrameStatsTest, AggregatedRunsTakeMeansPopulationVarianceTheFirstSourceAndTheRequestedCount) {
  std::vector<RunStats> runs = {{280.0f, 230.0f, 1.0, "cs2_microbench_short"},
                                {282.5f, 240.0f, 2.0, "cs2_microbench"},
                                {285.0f, 250.0f, 3.0, "cs2_microbench"}};
  BenchStats stats = aggregate_runs(runs, 5);
  EXPECT_FLOAT_EQ(stats.avgFps, 282.5f);
  EXPECT_FLOAT_EQ(stats.p1Fps, 240.0f);
  EXPECT_DOUBLE_EQ(stats.jitterMs, 2.0);
  EXPECT_NEAR(stats.varianceFps, 4.1667, 1e-4);
  EXPECT_EQ(stats.source, "cs2_microbench_short");
  EXPECT_EQ(stats.runs, 5u);
}

}  // namespace
}  // namespace kelvra
