#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "benchmark/auto_optimizer.h"
#include "benchmark/in_game_trial.h"
#include "benchmark/screening.h"
#include "support/model_game.h"

namespace kelvra::testing {

// Runs of an in-game Auto Optimize decision on the simulated game's frame-rate model, seeded: a
// number of candidates of which the first changes the frame rate by `gain` and the others do
// nothing. Shared by the test suite's study and the bench figures.
struct StudyFigures {
  uint32_t runs = 0;
  uint32_t runsKeepingANullTweak = 0;
  uint32_t runsKeepingTheGain = 0;
  uint64_t captures = 0;
  // Screened effects whose verdict does not follow from their interval (a gain without an
  // interval above zero, or the other way round).
  uint32_t verdictsAgainstTheirInterval = 0;
  double mean_captures() const { return runs ? static_cast<double>(captures) / runs : 0; }
  double share(uint32_t count) const { return runs ? 100.0 * count / runs : 0; }
};

inline constexpr double kStudyBaseFps = 340;
// Today's one-at-a-time rule takes at most 10 pairs per candidate and 3 reference captures before
// and after its trials.
inline constexpr uint32_t kOneAtATimeMaxPairs = 10;
inline constexpr uint32_t kOneAtATimeReferenceCaptures = 6;

// The in-game mode: warm-up, the screening, and the confirmation of its gains together.
inline StudyFigures screened_runs(sim::CaptureVariation variation, uint32_t candidates, double gain,
                                  uint32_t runs, uint64_t first_seed) {
  const ScreeningPlan plan = screening_plan(candidates, kInGameScreeningMaxReplicates);
  const SequentialDesign confirmation = confirmation_design(kInGameDefaultMaxPairs);
  StudyFigures figures;
  for (uint32_t run = 0; run < runs; ++run) {
    variation.seed = first_seed + run;
    ModelGame game(variation, kStudyBaseFps);
    (void)warm_up([&] { return Result<FrameStats>(game.capture_with_gain(0)); });
    auto screened = run_screening(plan, first_seed + run, [&](const ScreeningStep& step) {
      return Result<FrameStats>(game.capture_with_gain(step.levels[0] > 0 ? gain : 0));
    });
    std::vector<uint32_t> gains;
    for (uint32_t j = 0; j < candidates; ++j) {
      const FactorEffect& effect = screened->effects[j];
      const bool significant = effect.decision == EffectDecision::Gain;
      if (significant != (effect.ciLow > 0)) ++figures.verdictsAgainstTheirInterval;
      if (significant) gains.push_back(j);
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
    if (kept && gain > 0 && gains.front() == 0) ++figures.runsKeepingTheGain;
    if (kept &&
        std::any_of(gains.begin(), gains.end(), [&](uint32_t j) { return j != 0 || gain == 0; })) {
      ++figures.runsKeepingANullTweak;
    }
  }
  return figures;
}

// Today's rule: every candidate on its own in A B B A pairs, at its share of the run's 5 %.
inline StudyFigures one_at_a_time_runs(sim::CaptureVariation variation, uint32_t candidates,
                                       double gain, uint32_t runs, uint64_t first_seed) {
  const SequentialDesign design = sequential_design(candidates, kOneAtATimeMaxPairs);
  StudyFigures figures;
  for (uint32_t run = 0; run < runs; ++run) {
    variation.seed = first_seed + run;
    ModelGame game(variation, kStudyBaseFps);
    bool kept_null = false, kept_gain = false;
    for (uint32_t c = 0; c < candidates; ++c) {
      const double effect = c == 0 ? gain : 0;
      auto outcome = run_paired_trial(design, [&](const TrialStep& step) {
        return Result<FrameStats>(game.capture(step.withCandidate, effect));
      });
      const bool kept = outcome && outcome->decision == SequentialDecision::Gain;
      (effect > 0 ? kept_gain : kept_null) |= kept;
    }
    ++figures.runs;
    figures.captures += game.captures() + kOneAtATimeReferenceCaptures;
    figures.runsKeepingTheGain += kept_gain;
    figures.runsKeepingANullTweak += kept_null;
  }
  return figures;
}

}  // namespace kelvra::testing
