#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <vector>

#include "benchmark/frame_stats.h"
#include "core/result.h"

namespace kelvra {

// A two-level orthogonal design (Plackett-Burman): one row per run, one column per factor, +1 for
// on and -1 for off. Every column is on in half the runs, and every two columns agree in half the
// runs, so each factor's effect is the difference of the means of its on and off halves and no
// other factor's effect weighs on it.
struct ScreeningDesign {
  uint32_t factors = 0;
  uint32_t runs = 0;  // rows of one replicate: a multiple of 4 above the factor count
  std::vector<std::vector<int8_t>> rows;
};
ScreeningDesign plackett_burman(uint32_t factors);

// The rows of replicate `replicate` (from 0) in the order they are captured. Odd replicates run
// the fold-over (every sign reversed): a replicate and its fold-over together keep every effect
// clear of the interactions of two factors. A design replicate runs in a random order drawn from
// `seed`, and its fold-over in the same order; each replicate is a block of its own. A slow drift
// of the frame rate then falls on no effect: between blocks it moves whole blocks, and within a
// pair of blocks a steady drift weighs the same on a factor's on and off halves.
std::vector<std::vector<int8_t>> replicate_runs(const ScreeningDesign& design, uint32_t replicate,
                                                uint64_t seed);

// When the screening looks at its data and what it takes to call an effect.
struct ScreeningPlan {
  ScreeningDesign design;
  // Replicates come in pairs (a design and its fold-over); the screening looks after each pair.
  std::vector<uint32_t> looks;
  // The one-sided level each effect is tested at, at each look: the run's 5 % split evenly across
  // the factors and the looks, so that it holds for the whole family however the screening stops.
  double alpha = 0.05;
  // An effect whose 80 % upper bound is below this fraction of the frame rate is not worth
  // another replicate.
  double worthwhileGain = 0.015;
};
// At most `max_replicates` replicates (raised to an even number of at least 2).
ScreeningPlan screening_plan(uint32_t factors, uint32_t max_replicates);

enum class EffectDecision { Undecided, Gain, Loss, NoGain };

// One factor's effect on the frame rate, as estimated at the look that decided it (the last look
// when none did). The interval is two-sided at 1 - 2 × alpha, so it lies above zero exactly when
// the one-sided test at alpha finds a gain.
struct FactorEffect {
  EffectDecision decision = EffectDecision::Undecided;
  double fps = 0;  // mean with the factor on − mean with it off
  double standardError = 0;
  double degreesOfFreedom = 0;
  double ciLow = 0;
  double ciHigh = 0;
  double percent = 0;  // of the mean frame rate
  double p1Fps = 0;    // the same difference for the 1 % low
  double p1CiLow = 0;
  double p1CiHigh = 0;
  double alpha = 0;
  uint32_t replicates = 0;
};

// One capture of the screening.
struct ScreeningCapture {
  uint32_t replicate = 0;
  std::vector<int8_t> levels;
  double fps = 0;
  double p1Fps = 0;
};

// The effects of every factor from the captures so far (complete replicates), with standard
// errors from the residuals of the model "replicate mean + half of each effect on its level",
// whose degrees of freedom are the captures less the replicates and the factors.
struct EffectFit {
  double fps = 0;
  double p1Fps = 0;
  double standardError = 0;
  double p1StandardError = 0;
};
struct ScreeningFit {
  std::vector<EffectFit> effects;
  double degreesOfFreedom = 0;
  double meanFps = 0;
};
ScreeningFit fit_effects(std::span<const ScreeningCapture> captures, uint32_t factors);

// The capture the screening is about to take.
struct ScreeningStep {
  uint32_t replicate = 0;  // from 1
  uint32_t run = 0;        // from 1, within the replicate
  uint32_t capture = 0;    // from 1, within the screening
  std::vector<int8_t> levels;
};
// Sets every factor to the step's level and measures the running game once.
using ScreeningCaptureFn = std::function<Result<FrameStats>(const ScreeningStep& step)>;

struct ScreeningOutcome {
  std::vector<FactorEffect> effects;
  uint32_t replicates = 0;
  uint32_t captures = 0;
  double meanFps = 0;
};

// Runs replicates until every effect is decided or the last look is reached; effects still
// undecided there are NoGain. The verdict measure is each capture's frameRateFps.
Result<ScreeningOutcome> run_screening(const ScreeningPlan& plan, uint64_t seed,
                                       const ScreeningCaptureFn& capture);

// The first captures after the game starts or loads run slow (shaders compile, caches fill): they
// are discarded until two in a row agree within `agreement` of the frame rate, or until
// `max_captures` have been taken and the game is measured as it is.
inline constexpr uint32_t kWarmUpMaxCaptures = 6;
inline constexpr double kWarmUpAgreement = 0.03;
struct WarmUp {
  uint32_t captures = 0;
  bool settled = false;
  std::vector<FrameStats> lastTwo;
};
Result<WarmUp> warm_up(const std::function<Result<FrameStats>()>& capture,
                       uint32_t max_captures = kWarmUpMaxCaptures,
                       double agreement = kWarmUpAgreement);

}  // namespace kelvra
