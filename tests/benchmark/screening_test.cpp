#include <cmath>
#include <cstdio>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "benchmark/screening.h"
#include "sim/machine_state.h"
#include "sim/tools/frame_model.h"
#include "support/in_game_study.h"
#include "support/temp_dir.h"

namespace kelvra {
namespace {

TEST(ScreeningDesignTest, EveryColumnIsBalancedAndEveryTwoAreOrthogonal) {
  struct Case {
    uint32_t factors, runs;
  };
  const Case cases[] = {{1, 4},   {3, 4},   {4, 8},   {7, 8},   {10, 12}, {11, 12},
                        {15, 16}, {18, 20}, {23, 24}, {24, 48}, {31, 48}, {50, 96}};
  for (const auto& c : cases) {
    const ScreeningDesign design = plackett_burman(c.factors);
    EXPECT_EQ(design.runs, c.runs) << c.factors;
    ASSERT_EQ(design.rows.size(), c.runs) << c.factors;
    for (uint32_t a = 0; a < c.factors; ++a) {
      int sum = 0;
      for (const auto& row : design.rows) sum += row.at(a);
      EXPECT_EQ(sum, 0) << c.factors << " column " << a;
      for (uint32_t b = a + 1; b < c.factors; ++b) {
        int product = 0;
        for (const auto& row : design.rows) product += row[a] * row[b];
        EXPECT_EQ(product, 0) << c.factors << " columns " << a << ", " << b;
      }
    }
  }
}

TEST(ScreeningDesignTest, ReplicatesAreSeededShufflesAndOddOnesAreTheFoldOverInTheSameOrder) {
  const ScreeningDesign design = plackett_burman(10);
  const auto first = replicate_runs(design, 0, 42);
  EXPECT_EQ(first, replicate_runs(design, 0, 42));
  EXPECT_NE(first, replicate_runs(design, 0, 43));
  EXPECT_NE(first, design.rows);
  EXPECT_EQ(std::multiset(first.begin(), first.end()),
            std::multiset(design.rows.begin(), design.rows.end()));
  std::multiset<std::vector<int8_t>> folded;
  for (auto row : design.rows) {
    for (auto& level : row) level = static_cast<int8_t>(-level);
    folded.insert(row);
  }
  const auto second = replicate_runs(design, 1, 42);
  EXPECT_EQ(std::multiset(second.begin(), second.end()), folded);
  for (size_t i = 0; i < first.size(); ++i) {
    for (size_t j = 0; j < first[i].size(); ++j) EXPECT_EQ(second[i][j], -first[i][j]) << i;
  }
  EXPECT_NE(replicate_runs(design, 2, 42), first);

  const ScreeningPlan plan = screening_plan(10, 4);
  EXPECT_EQ(plan.looks, (std::vector<uint32_t>{2, 4}));
  EXPECT_DOUBLE_EQ(plan.alpha, 0.05 / 20);
  EXPECT_EQ(screening_plan(3, 3).looks, (std::vector<uint32_t>{2, 4}));
  EXPECT_EQ(screening_plan(3, 0).looks, (std::vector<uint32_t>{2}));
}

// Captures whose frame rate is exactly the model's: a base, a shift per replicate (a drift that
// moves whole blocks), a steady drift from capture to capture, the factors' effects, and the
// interaction of factors 0 and 1.
std::vector<ScreeningCapture> exact_captures(const ScreeningDesign& design,
                                             const std::vector<double>& effects,
                                             double interaction, double drift_per_capture = 0) {
  std::vector<ScreeningCapture> captures;
  for (uint32_t replicate = 0; replicate < 2; ++replicate) {
    for (const auto& levels : replicate_runs(design, replicate, 7)) {
      double fps = 300 - 9.0 * replicate + interaction * levels[0] * levels[1] -
                   drift_per_capture * static_cast<double>(captures.size());
      for (size_t j = 0; j < effects.size(); ++j) fps += effects[j] / 2 * levels[j];
      captures.push_back({replicate, levels, fps, fps * 0.7});
    }
  }
  return captures;
}

TEST(ScreeningFitTest, EffectsAreTheDifferencesOfTheHalvesClearOfDriftAndInteraction) {
  const ScreeningDesign design = plackett_burman(6);
  const std::vector<double> effects = {6, 0, -3, 0, 0, 1.5};
  const ScreeningFit fit = fit_effects(exact_captures(design, effects, 0), 6);
  EXPECT_DOUBLE_EQ(fit.degreesOfFreedom, 16 - 2 - 6);
  for (size_t j = 0; j < effects.size(); ++j) {
    EXPECT_NEAR(fit.effects[j].fps, effects[j], 1e-9) << j;
    EXPECT_NEAR(fit.effects[j].p1Fps, 0.7 * effects[j], 1e-9) << j;
    EXPECT_NEAR(fit.effects[j].standardError, 0, 1e-6) << j;
  }
  // An interaction of two factors weighs on no effect once the fold-over has run; what the
  // main effects do not explain is the residual.
  const ScreeningFit interacting = fit_effects(exact_captures(design, effects, 4), 6);
  for (size_t j = 0; j < effects.size(); ++j) {
    EXPECT_NEAR(interacting.effects[j].fps, effects[j], 1e-9) << j;
  }
  EXPECT_NEAR(interacting.effects[0].standardError, 2 * std::sqrt(16 * 16.0 / 8 / 16), 1e-9);
  // A frame rate that falls steadily from capture to capture, inside the blocks as well as
  // between them, weighs on no effect either: the fold-over runs in its design's order.
  const ScreeningFit drifting = fit_effects(exact_captures(design, effects, 0, 0.8), 6);
  for (size_t j = 0; j < effects.size(); ++j) {
    EXPECT_NEAR(drifting.effects[j].fps, effects[j], 1e-9) << j;
  }
}

// ---------------------------------------------------------------------------------------------
// The simulation study: runs of 10 candidates on the simulated game's frame-rate model with the
// default profile's spread between captures (1.5 %) and its drift, seeded, screened and confirmed
// as the in-game optimizer does, beside today's rule (one candidate at a time in pairs of
// captures) on the same games.

sim::CaptureVariation default_profile_variation() {
  testing::SandboxedMachine machine;
  return sim::capture_variation(sim::read_machine_state());
}

TEST(InGameStudyTest, ScreeningKeepsATwoPercentGainAndNoNullTweakInFewerCapturesThanOneAtATime) {
  const sim::CaptureVariation variation = default_profile_variation();
  constexpr uint32_t kCandidates = 10, kRuns = 200;
  constexpr uint64_t kSeed = 9000;
  using testing::one_at_a_time_runs, testing::screened_runs;
  const auto null_screened = screened_runs(variation, kCandidates, 0.0, kRuns, kSeed);
  const auto null_today = one_at_a_time_runs(variation, kCandidates, 0.0, kRuns, kSeed);
  const auto gain_screened = screened_runs(variation, kCandidates, 0.02, kRuns, kSeed);
  const auto gain_today = one_at_a_time_runs(variation, kCandidates, 0.02, kRuns, kSeed);
  std::printf(
      "[study] keep a tweak without an effect: screening %.1f %% / one at a time %.1f %%\n"
      "[study] keep a 2 %% gain: screening %.1f %% / one at a time %.1f %%\n"
      "[study] captures per run without an effect: %.1f / %.1f = %.2f\n"
      "[study] captures per run with a 2 %% gain: %.1f / %.1f = %.2f\n",
      null_screened.share(null_screened.runsKeepingANullTweak),
      null_today.share(null_today.runsKeepingANullTweak),
      gain_screened.share(gain_screened.runsKeepingTheGain),
      gain_today.share(gain_today.runsKeepingTheGain), null_screened.mean_captures(),
      null_today.mean_captures(), null_screened.mean_captures() / null_today.mean_captures(),
      gain_screened.mean_captures(), gain_today.mean_captures(),
      gain_screened.mean_captures() / gain_today.mean_captures());

  for (const auto* figures : {&null_screened, &gain_screened}) {
    EXPECT_EQ(figures->verdictsAgainstTheirInterval, 0u);
    EXPECT_LE(figures->runsKeepingANullTweak * 20, kRuns);
  }
  // Without an effect the screening mostly decides at its first look and confirms nothing: at
  // most half of today's captures. A 2 % gain mostly takes a second look and the confirmation's
  // every pair: at most three quarters.
  EXPECT_LE(2 * null_screened.mean_captures(), null_today.mean_captures());
  EXPECT_LE(4 * gain_screened.mean_captures(), 3 * gain_today.mean_captures());
  EXPECT_GE(gain_screened.runsKeepingTheGain * 100, kRuns * 87);

  // The 18 candidates of a fresh AMD + NVIDIA PC: one at a time spends pair after pair on each,
  // the screening's design grows by a few runs. With the gain present or not, it takes at most
  // half.
  constexpr uint32_t kFreshPcCandidates = 18;
  const auto fresh_null = screened_runs(variation, kFreshPcCandidates, 0.0, kRuns, kSeed);
  const auto fresh_null_today =
      one_at_a_time_runs(variation, kFreshPcCandidates, 0.0, kRuns, kSeed);
  const auto fresh_screened = screened_runs(variation, kFreshPcCandidates, 0.02, kRuns, kSeed);
  const auto fresh_today = one_at_a_time_runs(variation, kFreshPcCandidates, 0.02, kRuns, kSeed);
  std::printf(
      "[study] 18 candidates, keep a 2 %% gain: screening %.1f %% / one at a time %.1f %%\n"
      "[study] 18 candidates, captures per run without an effect: %.1f / %.1f = %.2f\n"
      "[study] 18 candidates, captures per run with a 2 %% gain: %.1f / %.1f = %.2f\n",
      fresh_screened.share(fresh_screened.runsKeepingTheGain),
      fresh_today.share(fresh_today.runsKeepingTheGain), fresh_null.mean_captures(),
      fresh_null_today.mean_captures(),
      fresh_null.mean_captures() / fresh_null_today.mean_captures(), fresh_screened.mean_captures(),
      fresh_today.mean_captures(), fresh_screened.mean_captures() / fresh_today.mean_captures());
  EXPECT_LE(2 * fresh_null.mean_captures(), fresh_null_today.mean_captures());
  EXPECT_LE(2 * fresh_screened.mean_captures(), fresh_today.mean_captures());
  EXPECT_GE(fresh_screened.runsKeepingTheGain * 100, kRuns * 90);
  for (const auto* figures : {&fresh_null, &fresh_screened}) {
    EXPECT_EQ(figures->verdictsAgainstTheirInterval, 0u);
    EXPECT_LE(figures->runsKeepingANullTweak * 20, kRuns);
  }
}

// The default profile's spread is an assumption, not a measurement of real captures: the same
// study at spreads of 1 to 3 % shows what the power at 2 % rests on. The 5 % for a tweak without
// an effect holds at every spread; the power falls as the spread grows.
TEST(InGameStudyTest, TheLevelHoldsAtEverySpreadAndThePowerFollowsTheNoise) {
  sim::CaptureVariation variation = default_profile_variation();
  constexpr uint32_t kRuns = 200;
  constexpr uint64_t kSeed = 9000;
  using testing::one_at_a_time_runs, testing::screened_runs;
  struct Row {
    double spread;
    uint32_t candidates;
    double gainKept;
  };
  std::vector<Row> rows;
  std::printf(
      "[study] spread  candidates  a null tweak kept (alone / beside the gain)  gain kept  "
      "captures ratio (alone / with the gain)\n");
  for (double spread : {0.01, 0.015, 0.02, 0.03}) {
    variation.captureSpread = spread;
    for (uint32_t candidates : {10u, 18u}) {
      const auto null_screened = screened_runs(variation, candidates, 0.0, kRuns, kSeed);
      const auto gain_screened = screened_runs(variation, candidates, 0.02, kRuns, kSeed);
      const auto null_today = one_at_a_time_runs(variation, candidates, 0.0, kRuns, kSeed);
      const auto gain_today = one_at_a_time_runs(variation, candidates, 0.02, kRuns, kSeed);
      std::printf("[study] %4.1f %%  %10u  %5.1f %% / %5.1f %%  %7.1f %%  %.2f / %.2f\n",
                  spread * 100, candidates,
                  null_screened.share(null_screened.runsKeepingANullTweak),
                  gain_screened.share(gain_screened.runsKeepingANullTweak),
                  gain_screened.share(gain_screened.runsKeepingTheGain),
                  null_screened.mean_captures() / null_today.mean_captures(),
                  gain_screened.mean_captures() / gain_today.mean_captures());
      EXPECT_LE(null_screened.runsKeepingANullTweak * 20, kRuns) << spread << " " << candidates;
      EXPECT_LE(gain_screened.runsKeepingANullTweak * 20, kRuns) << spread << " " << candidates;
      EXPECT_EQ(
          null_screened.verdictsAgainstTheirInterval + gain_screened.verdictsAgainstTheirInterval,
          0u);
      rows.push_back({spread, candidates, gain_screened.share(gain_screened.runsKeepingTheGain)});
    }
  }
  for (const Row& row : rows) {
    if (row.spread == 0.01) {
      EXPECT_GE(row.gainKept, 95) << row.candidates;
    }
    for (const Row& noisier : rows) {
      if (noisier.candidates == row.candidates && noisier.spread > row.spread) {
        EXPECT_LE(noisier.gainKept, row.gainKept + 2) << row.candidates << " " << noisier.spread;
      }
    }
  }
}

}  // namespace
}  // namespace kelvra
