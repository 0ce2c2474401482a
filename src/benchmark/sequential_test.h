#pragma once

#include <cstdint>
#include <span>
#include <vector>

namespace kelvra {

// The distribution function of Student's t with `df` degrees of freedom.
double student_t_cdf(double t, double df);
// The t value below which a fraction `p` (0 < p < 1) of Student's t with `df` degrees lies.
double student_t_quantile(double p, double df);

// Captures of one trial alternate A B B A A B B A ...: within every block of two pairs a slow,
// steady drift of the game's frame rate weighs on both states alike and cancels in the mean.
// Whether pair `pair` (from 0) measures the reference state (A) first.
bool reference_first(uint32_t pair);

// The mean of paired differences (candidate − reference) with a two-sided confidence interval.
struct PairedEstimate {
  uint32_t pairs = 0;
  double mean = 0;
  double standardError = 0;
  double ciLow = 0;
  double ciHigh = 0;
};
// At least two differences; `level` is the interval's confidence (0.95 for 95 %).
PairedEstimate paired_estimate(std::span<const double> differences, double level = 0.95);

// When a trial may stop and what it takes to call a gain or a loss.
struct SequentialDesign {
  uint32_t minPairs = 4;
  uint32_t maxPairs = 10;
  // This candidate's share of the run's 5 % chance of keeping a tweak without an effect.
  double alpha = 0.05;
  // The gain, as a fraction of the reference's frame rate, below which a tweak is not worth
  // keeping; a trial stops early once the data rule it out.
  double worthwhileGain = 0.025;
  // The pair counts after which the trial looks at its data: every complete A B B A block from
  // minPairs on, and maxPairs.
  std::vector<uint32_t> looks;
  // Per look: |t| at or beyond which the gain (or loss) is significant. The run's alpha is split
  // evenly across the looks, so it holds however the trial stops.
  std::vector<double> criticalT;
  // Per look: the one-sided 80 % quantile of t that bounds the gain from above.
  std::vector<double> futilityT;
  // The confidence of the interval at each look: 1 − 5 % / looks, so that the intervals of all
  // looks hold together with 95 % and the one where the trial stopped is a 95 % interval however
  // it came to stop there.
  double intervalLevel = 0.95;
};

// The design for a run that trials `candidates` tweaks (the family-wise 5 % is split evenly across
// them) with at most `max_pairs` pairs each (at least the minimum of 4).
SequentialDesign sequential_design(uint32_t candidates, uint32_t max_pairs);

// The confirmation of a set the screening found: at most `max_pairs` pairs (at least the minimum
// of 4), looked at halfway and at the end (from 7 pairs on; fewer look once), each look at
// one-sided 2.5 %. Together the two looks keep the 5 % however the trial stops: the chance of a
// false gain at either is at most the sum of the two. Each look's test is exactly its 95 %
// interval lying above zero. A clear gain stops halfway; a gain as small as the smallest worth
// keeping (2 %) usually takes every pair. The trial stops without a gain once the gain's 99 %
// upper bound is below 2 %; that only gives up chances to call a gain, so it costs no level.
SequentialDesign confirmation_design(uint32_t max_pairs);

enum class SequentialDecision { Continue, Gain, Loss, NoDifference };

// What the trial's paired differences of average FPS (candidate − reference) say so far.
// `reference_fps` is the reference state's mean average FPS, the scale of the worthwhile gain.
// Continue between looks and at a look where nothing is decided yet; at the last look a trial
// without a significant gain or loss ends with NoDifference.
SequentialDecision sequential_decision(const SequentialDesign& design,
                                       std::span<const double> differences, double reference_fps);

}  // namespace kelvra
