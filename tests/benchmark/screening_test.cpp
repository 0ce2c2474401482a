#include <algorithm>
#include <cmath>
#include <set>
#include <vector>

#include <gtest/gtest.h>

#include "benchmark/auto_optimizer.h"
#include "benchmark/in_game_trial.h"
#include "benchmark/screening.h"
#include "sim/machine_state.h"
#include "sim/tools/frame_model.h"
#include "support/model_game.h"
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

TEST(ScreeningDesignTest, ReplicatesAreSeededShufflesAndOddOnesAreTheFoldOver) {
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

  const ScreeningPlan plan = screening_plan(10, 4);
  EXPECT_EQ(plan.looks, (std::vector<uint32_t>{2, 4}));
  EXPECT_DOUBLE_EQ(plan.alpha, 0.05 / 20);
  EXPECT_EQ(screening_plan(3, 3).looks, (std::vector<uint32_t>{2, 4}));
  EXPECT_EQ(screening_plan(3, 0).looks, (std::vector<uint32_t>{2}));
}

// Captures whose frame rate is exactly the model's: a base, a shift per replicate (a drift that
// moves whole blocks), the factors' effects, and the interaction of factors 0 and 1.
std::vector<ScreeningCapture> exact_captures(const ScreeningDesign& design,
                                             const std::vector<double>& effects,
                                             double interaction) {
  std::vector<ScreeningCapture> captures;
  for (uint32_t replicate = 0; replicate < 2; ++replicate) {
    for (const auto& levels : replicate_runs(design, replicate, 7)) {
      double fps = 300 - 9.0 * replicate + interaction * levels[0] * levels[1];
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
}

// ---------------------------------------------------------------------------------------------
// The simulation study: runs of 10 candidates on the simulated game's frame-rate model with the
// default profile's spread between captures and its drift, seeded, screened and confirmed as the
// in-game optimizer does, beside today's rule (one candidate at a time in pairs of captures).

constexpr uint32_t kCandidates = 10;
constexpr double kBaseFps = 340;
// Today's rule takes at most 10 pairs per candidate.
constexpr uint32_t kTodaysMaxPairs = 10;

struct StudyFigures {
  uint32_t runs = 0;
  uint32_t runsKeepingANullTweak = 0;
  uint32_t runsKeepingTheGain = 0;
  uint64_t captures = 0;
  double mean_captures() const { return static_cast<double>(captures) / runs; }
};

sim::CaptureVariation default_variation() {
  testing::SandboxedMachine machine;
  return sim::capture_variation(sim::read_machine_state());
}

// Candidate 0 gains `gain`; the others change nothing.
StudyFigures screened_runs(sim::CaptureVariation variation, double gain, uint32_t runs) {
  const ScreeningPlan plan = screening_plan(kCandidates, kInGameScreeningMaxReplicates);
  const SequentialDesign confirmation = single_look_design(kInGameDefaultMaxPairs);
  StudyFigures figures;
  for (uint32_t run = 0; run < runs; ++run) {
    variation.seed = 9000 + run;
    testing::ModelGame game(variation, kBaseFps);
    auto warm = warm_up([&] { return Result<FrameStats>(game.capture_with_gain(0)); });
    EXPECT_TRUE(warm);
    auto screened = run_screening(plan, run, [&](const ScreeningStep& step) {
      return Result<FrameStats>(game.capture_with_gain(step.levels[0] > 0 ? gain : 0));
    });
    if (!screened) {
      ADD_FAILURE() << screened.error().display();
      return figures;
    }
    std::vector<uint32_t> gains;
    for (uint32_t j = 0; j < kCandidates; ++j) {
      const FactorEffect& effect = screened->effects[j];
      // The verdict follows from the interval at the level it was tested at.
      EXPECT_EQ(effect.decision == EffectDecision::Gain, effect.ciLow > 0);
      if (effect.decision == EffectDecision::Gain) gains.push_back(j);
    }
    bool kept = false;
    if (!gains.empty()) {
      const double set_gain = gains.front() == 0 ? gain : 0;
      auto confirmed = run_paired_trial(confirmation, [&](const TrialStep& step) {
        return Result<FrameStats>(game.capture_with_gain(step.withCandidate ? set_gain : 0));
      });
      kept = confirmed && confirmed->decision == SequentialDecision::Gain;
    }
    ++figures.runs;
    figures.captures += game.captures();
    if (kept && gains.front() == 0) ++figures.runsKeepingTheGain;
    if (kept && std::any_of(gains.begin(), gains.end(), [](uint32_t j) { return j != 0; })) {
      ++figures.runsKeepingANullTweak;
    }
  }
  return figures;
}

// Today's rule: every candidate on its own in pairs of captures, at its share of the run's 5 %.
StudyFigures one_at_a_time_runs(sim::CaptureVariation variation, double gain, uint32_t runs) {
  const SequentialDesign design = sequential_design(kCandidates, kTodaysMaxPairs);
  StudyFigures figures;
  for (uint32_t run = 0; run < runs; ++run) {
    variation.seed = 9000 + run;
    testing::ModelGame game(variation, kBaseFps);
    bool kept_null = false, kept_gain = false;
    for (uint32_t c = 0; c < kCandidates; ++c) {
      auto outcome = run_paired_trial(design, [&](const TrialStep& step) {
        return Result<FrameStats>(game.capture(step.withCandidate, c == 0 ? gain : 0));
      });
      const bool kept = outcome && outcome->decision == SequentialDecision::Gain;
      (c == 0 && gain > 0 ? kept_gain : kept_null) |= kept;
    }
    ++figures.runs;
    // Today's rule opens and closes with 3 reference captures.
    figures.captures += game.captures() + 6;
    figures.runsKeepingTheGain += kept_gain;
    figures.runsKeepingANullTweak += kept_null;
  }
  return figures;
}

TEST(InGameStudyTest, ScreeningKeepsATwoPercentGainAndNoNullTweakInAtMostHalfTheCaptures) {
  const sim::CaptureVariation variation = default_variation();
  constexpr uint32_t kRuns = 200;
  const StudyFigures null_screened = screened_runs(variation, 0.0, kRuns);
  const StudyFigures null_today = one_at_a_time_runs(variation, 0.0, kRuns);
  const StudyFigures gain_screened = screened_runs(variation, 0.02, kRuns);
  const StudyFigures gain_today = one_at_a_time_runs(variation, 0.02, kRuns);
  const auto share = [](uint32_t count, uint32_t runs) { return 100.0 * count / runs; };
  RecordProperty("spread", std::to_string(variation.captureSpread));
  std::printf(
      "[study] spread %.3f, %u runs of %u candidates\n"
      "[study] keep a null tweak: screening %.1f %% / today %.1f %%\n"
      "[study] keep a 2 %% gain: screening %.1f %% / today %.1f %%\n"
      "[study] captures per run: screening %.1f / today %.1f = %.2f (null), %.1f / %.1f = %.2f "
      "(2 %% gain)\n",
      variation.captureSpread, kRuns, kCandidates,
      share(null_screened.runsKeepingANullTweak + gain_screened.runsKeepingANullTweak, 2 * kRuns),
      share(null_today.runsKeepingANullTweak + gain_today.runsKeepingANullTweak, 2 * kRuns),
      share(gain_screened.runsKeepingTheGain, kRuns), share(gain_today.runsKeepingTheGain, kRuns),
      null_screened.mean_captures(), null_today.mean_captures(),
      null_screened.mean_captures() / null_today.mean_captures(), gain_screened.mean_captures(),
      gain_today.mean_captures(), gain_screened.mean_captures() / gain_today.mean_captures());

  EXPECT_LE(null_screened.runsKeepingANullTweak * 20, kRuns);
  EXPECT_LE(gain_screened.runsKeepingANullTweak * 20, kRuns);
  EXPECT_GE(gain_screened.runsKeepingTheGain * 5, kRuns * 4);
  EXPECT_LE(2 * null_screened.mean_captures(), null_today.mean_captures());
  EXPECT_LE(2 * gain_screened.mean_captures(), gain_today.mean_captures());
}

}  // namespace
}  // namespace kelvra
