#include <cstdint>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "benchmark/in_game_trial.h"
#include "benchmark/sequential_test.h"

namespace kelvra {
namespace {

TEST(StudentTTest, QuantilesMatchTheTables) {
  struct Case {
    double p, df, t;
  };
  // Critical values as printed in statistics tables (to six decimals).
  const Case cases[] = {{0.975, 3, 3.182446},  {0.975, 9, 2.262157}, {0.95, 1, 6.313752},
                        {0.999, 7, 4.785290},  {0.90, 5, 1.475884},  {0.995, 30, 2.749996},
                        {0.025, 3, -3.182446}, {0.5, 4, 0.0}};
  for (const auto& c : cases) {
    EXPECT_NEAR(student_t_quantile(c.p, c.df), c.t, 1e-5) << c.p << " " << c.df;
    EXPECT_NEAR(student_t_cdf(c.t, c.df), c.p, 1e-6) << c.p << " " << c.df;
  }
}

TEST(PairedEstimateTest, MeanStandardErrorAndNinetyFivePercentInterval) {
  const std::vector<double> differences = {1, 2, 3, 4};
  PairedEstimate estimate = paired_estimate(differences);
  EXPECT_EQ(estimate.pairs, 4u);
  EXPECT_DOUBLE_EQ(estimate.mean, 2.5);
  EXPECT_NEAR(estimate.standardError, 0.645497, 1e-6);
  EXPECT_NEAR(estimate.ciLow, 2.5 - 3.182446 * 0.645497, 1e-5);
  EXPECT_NEAR(estimate.ciHigh, 2.5 + 3.182446 * 0.645497, 1e-5);
  // A 99 % interval is wider by the ratio of the quantiles.
  PairedEstimate wider = paired_estimate(differences, 0.99);
  EXPECT_NEAR(wider.ciHigh - wider.mean, 5.840909 * 0.645497, 1e-5);
}

TEST(SequentialDesignTest, TheRunsFivePercentIsSplitAcrossCandidatesAndLooks) {
  SequentialDesign ten = sequential_design(10, 10);
  EXPECT_EQ(ten.looks, (std::vector<uint32_t>{4, 6, 8, 10}));
  EXPECT_DOUBLE_EQ(ten.alpha, 0.005);
  ASSERT_EQ(ten.criticalT.size(), 4u);
  // Each look tests a gain one-sided at 0.005 / 4.
  EXPECT_NEAR(student_t_cdf(ten.criticalT[0], 3), 1 - 0.005 / 4, 1e-9);
  EXPECT_NEAR(student_t_cdf(ten.criticalT[3], 9), 1 - 0.005 / 4, 1e-9);
  EXPECT_NEAR(ten.futilityT[1], student_t_quantile(0.8, 5), 1e-12);
  // Four intervals that hold together with 95 %.
  EXPECT_DOUBLE_EQ(ten.intervalLevel, 1 - 0.05 / 4);

  // An odd cap still gets its last look; a cap below the minimum is raised to it; one candidate
  // has the whole 5 %.
  EXPECT_EQ(sequential_design(3, 7).looks, (std::vector<uint32_t>{4, 6, 7}));
  EXPECT_EQ(sequential_design(1, 2).looks, (std::vector<uint32_t>{4}));
  EXPECT_DOUBLE_EQ(sequential_design(1, 4).alpha, 0.05);
  EXPECT_DOUBLE_EQ(sequential_design(0, 4).alpha, 0.05);
}

TEST(ConfirmationDesignTest, LooksHalfwayAndAtTheEndAtTwoAndAHalfPercentEach) {
  struct Case {
    uint32_t maxPairs;
    std::vector<uint32_t> looks;
  };
  // Halfway is rounded up; below 7 pairs halfway would come before the minimum of 4, so the
  // confirmation looks once; a cap below the minimum is raised to it.
  const Case cases[] = {{20, {10, 20}}, {12, {6, 12}}, {7, {4, 7}}, {6, {6}}, {4, {4}}, {2, {4}}};
  for (const auto& c : cases) {
    const SequentialDesign design = confirmation_design(c.maxPairs);
    EXPECT_EQ(design.looks, c.looks) << c.maxPairs;
    EXPECT_EQ(design.minPairs, c.looks.front()) << c.maxPairs;
    EXPECT_EQ(design.maxPairs, c.looks.back()) << c.maxPairs;
    EXPECT_DOUBLE_EQ(design.alpha, 0.025 * static_cast<double>(c.looks.size()));
    EXPECT_DOUBLE_EQ(design.worthwhileGain, 0.02);
    EXPECT_DOUBLE_EQ(design.intervalLevel, 0.95);
    const double alpha_per_look = 0.025;
    ASSERT_EQ(design.criticalT.size(), c.looks.size());
    for (size_t i = 0; i < c.looks.size(); ++i) {
      const double df = c.looks[i] - 1.0;
      EXPECT_NEAR(student_t_cdf(design.criticalT[i], df), 1 - alpha_per_look, 1e-9) << c.maxPairs;
      EXPECT_NEAR(design.futilityT[i], student_t_quantile(0.99, df), 1e-12) << c.maxPairs;
    }
  }
  // At every look a gain is called exactly when the 95 % interval lies above zero.
  // At 20 pairs the first look comes after 10; at 6 the only look is at the end.
  for (const uint32_t max_pairs : {20u, 6u}) {
    const SequentialDesign design = confirmation_design(max_pairs);
    const size_t n = design.looks.front();
    std::vector<double> just_above(n, 1.0), spread;
    for (size_t i = 0; i < n; ++i) spread.push_back(i % 2 ? 4.0 : -2.0);
    // A mean whose 95 % interval just reaches zero: gains at 5 % one-sided, not at 2.5 %.
    std::vector<double> borderline = spread;
    const PairedEstimate base = paired_estimate(spread, 0.90);
    for (double& d : borderline) d -= base.ciLow - 0.01;
    for (const auto& differences : {just_above, spread, borderline}) {
      const PairedEstimate estimate = paired_estimate(differences, design.intervalLevel);
      const SequentialDecision decision = sequential_decision(design, differences, 300);
      EXPECT_EQ(estimate.ciLow > 0, decision == SequentialDecision::Gain)
          << max_pairs << " pairs, mean " << estimate.mean;
    }
  }
}

// Pairs of captures with normal noise between captures, seeded: a set without a gain and a set
// that gains `gain` FPS on a game of 300 FPS with a spread of `spread` FPS.
struct NoisyGame {
  std::mt19937_64 random;
  std::normal_distribution<double> noise;
  double gain;
  Result<FrameStats> operator()(const TrialStep& step) {
    FrameStats stats;
    stats.frameRateFps = static_cast<float>(300 + (step.withCandidate ? gain : 0) + noise(random));
    stats.p1Fps = 200;
    return stats;
  }
};

TEST(ConfirmationDesignTest,
     ASetWithoutAGainConfirmsAtMostOneTimeInTwentyAndAClearGainStopsHalfway) {
  const SequentialDesign design = confirmation_design(20);
  constexpr int kTrials = 4000;
  int false_gains = 0, clear_gains = 0, clear_halfway = 0;
  NoisyGame null_game{std::mt19937_64(11), std::normal_distribution<double>(0, 4.5), 0};
  NoisyGame clear_game{std::mt19937_64(12), std::normal_distribution<double>(0, 4.5), 15};
  for (int trial = 0; trial < kTrials; ++trial) {
    auto null_outcome = run_paired_trial(design, std::ref(null_game));
    ASSERT_TRUE(null_outcome);
    false_gains += null_outcome->decision == SequentialDecision::Gain;
    auto clear_outcome = run_paired_trial(design, std::ref(clear_game));
    ASSERT_TRUE(clear_outcome);
    clear_gains += clear_outcome->decision == SequentialDecision::Gain;
    clear_halfway += clear_outcome->frameRateFps.pairs == 10;
  }
  // Each look spends 2.5 %; the looks overlap, so together they spend a little less than 5 %.
  EXPECT_LE(false_gains * 20, kTrials);
  EXPECT_GE(false_gains * 40, kTrials);
  // A gain of 5 % at a spread of 1.5 % between captures is called, nearly always halfway.
  EXPECT_EQ(clear_gains, kTrials);
  EXPECT_GE(clear_halfway * 100, kTrials * 99);
}

TEST(SequentialDecisionTest, DecidesOnlyAtLooksAndOnlyWhenTheDataAreClear) {
  const SequentialDesign design = sequential_design(10, 10);
  struct Case {
    const char* what;
    std::vector<double> differences;  // FPS, against a reference of 300 FPS
    SequentialDecision decision;
  };
  const Case cases[] = {
      {"between looks", {20, 21, 19, 20, 22}, SequentialDecision::Continue},
      {"a clear gain at the first look", {15, 16, 14, 15}, SequentialDecision::Gain},
      {"a clear loss at the first look", {-15, -16, -14, -15}, SequentialDecision::Loss},
      {"a gain too noisy to call yet", {15, 1, 14, 3}, SequentialDecision::Continue},
      {"no worthwhile gain: the bound is below 2.5 %",
       {0.5, -0.5, 1, -1},
       SequentialDecision::NoDifference},
      {"a small steady gain below the worthwhile 2.5 % is still a gain",
       {3, 3.5, 3, 3.5, 3, 3.5},
       SequentialDecision::Gain},
      {"undecided at the last look",
       {10, -4, 12, -3, 11, -5, 9, -2, 10, -4},
       SequentialDecision::NoDifference},
      {"identical pairs gaining", {2, 2, 2, 2}, SequentialDecision::Gain},
      {"identical pairs equal", {0, 0, 0, 0}, SequentialDecision::NoDifference},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sequential_decision(design, c.differences, 300.0), c.decision) << c.what;
  }
}

// A fake game whose frame rate falls by one FPS with every capture and does not respond to the
// candidate at all.
struct DriftingGame {
  std::string order;
  double next_fps = 300;
  Result<FrameStats> operator()(const TrialStep& step) {
    order += step.withCandidate ? 'B' : 'A';
    FrameStats stats;
    stats.avgFps = static_cast<float>(next_fps);
    stats.frameRateFps = stats.avgFps;
    stats.p1Fps = static_cast<float>(next_fps * 0.7);
    stats.jitterMs = 0.5;
    next_fps -= 1;
    return stats;
  }
};

TEST(PairedTrialTest, CapturesAlternateABBASoASteadyDriftCancels) {
  DriftingGame game;
  auto outcome =
      run_paired_trial(sequential_design(1, 10), [&](const TrialStep& step) { return game(step); });
  ASSERT_TRUE(outcome);
  EXPECT_EQ(game.order, "ABBAABBA");
  EXPECT_EQ(outcome->decision, SequentialDecision::NoDifference);
  EXPECT_DOUBLE_EQ(outcome->frameRateFps.mean, 0.0);
  EXPECT_EQ(outcome->frameRateFps.pairs, 4u);
  EXPECT_NEAR(outcome->referenceAvgFps, (300 + 297 + 296 + 293) / 4.0, 1e-9);
}

TEST(PairedTrialTest, StopsAtTheCapWithoutADecisionAndPassesTheRunningEstimate) {
  std::vector<TrialStep> steps;
  int capture = 0;
  // A gain that flips sign every pair: never significant, never ruled out.
  auto outcome = run_paired_trial(sequential_design(10, 6), [&](const TrialStep& step) {
    steps.push_back(step);
    const int pair = capture++ / 2;
    const double gain = pair % 2 == 0 ? 30 : -20;
    FrameStats stats;
    stats.frameRateFps = static_cast<float>(300 + (step.withCandidate ? gain : 0));
    stats.p1Fps = 200;
    return Result<FrameStats>(stats);
  });
  ASSERT_TRUE(outcome);
  EXPECT_EQ(outcome->decision, SequentialDecision::NoDifference);
  ASSERT_EQ(steps.size(), 12u);
  EXPECT_EQ(steps.back().pair, 6u);
  EXPECT_EQ(steps.back().capture, 12u);
  EXPECT_FALSE(steps[3].estimate);
  ASSERT_TRUE(steps[4].estimate);
  EXPECT_DOUBLE_EQ(steps[4].estimate->mean, 5.0);
}

TEST(PairedTrialTest, ACaptureErrorEndsTheTrialWithIt) {
  int captures = 0;
  auto outcome = run_paired_trial(sequential_design(1, 10), [&](const TrialStep&) {
    if (++captures == 3) return Result<FrameStats>(AppError::message("PresentMon start failed"));
    return Result<FrameStats>(FrameStats{300, 200, 0, 0.5, 1000});
  });
  ASSERT_FALSE(outcome);
  EXPECT_EQ(outcome.error().display(), "PresentMon start failed");
  EXPECT_EQ(captures, 3);
}

TEST(PairedVerdictTest, OnlyASignificantGainIsKeptAndTheDetailSaysHowSure) {
  PairedTrialOutcome outcome;
  outcome.frameRateFps = {6, 15.0, 1.0, 12.4, 17.6};
  outcome.p1Fps = {6, 4.0, 2.0, -1.1, 9.1};
  outcome.deltaJitterMs = -0.02;
  outcome.referenceAvgFps = 300;
  const SequentialDesign design = sequential_design(10, 10);
  struct Case {
    SequentialDecision decision;
    const char* verdict;
    const char* start;
    const char* end;
  };
  const Case cases[] = {
      {SequentialDecision::Gain, "keep", "Significant gain", "kept"},
      {SequentialDecision::Loss, "revert", "Significant loss", "reverted"},
      {SequentialDecision::NoDifference, "revert", "No proven gain",
       "reverted: an unproven change is not left on the machine"},
  };
  for (const auto& c : cases) {
    outcome.decision = c.decision;
    TweakTrialResult result = judge_paired_trial(outcome, design, 15);
    EXPECT_EQ(result.verdict, c.verdict);
    EXPECT_EQ(result.detail,
              std::string(c.start) +
                  ": avg +15.0 FPS (+5.0 %, 95 % CI +12.4 to +17.6), 1% low +4.0 FPS (95 % CI "
                  "-1.1 to +9.1) over 6 pairs of 15-second in-game captures, tested at 0.5 % for "
                  "this tweak (5 % for the run) \u2014 " +
                  c.end);
    EXPECT_FLOAT_EQ(result.deltaAvgFps, 15.0f);
    EXPECT_FLOAT_EQ(result.deltaP1Fps, 4.0f);
    EXPECT_DOUBLE_EQ(result.deltaJitterMs, -0.02);
    EXPECT_EQ(result.pairs, 6u);
    EXPECT_FLOAT_EQ(*result.gainAvgFpsCiLow, 12.4f);
    EXPECT_FLOAT_EQ(*result.gainAvgPercent, 5.0f);
    EXPECT_FLOAT_EQ(*result.gainP1FpsCiHigh, 9.1f);
    EXPECT_DOUBLE_EQ(*result.alpha, 0.005);
  }
}

}  // namespace
}  // namespace kelvra
