#include "benchmark/in_game_trial.h"

#include <vector>

#include <fmt/format.h>

namespace kelvra {

Result<PairedTrialOutcome> run_paired_trial(const SequentialDesign& design,
                                            const TrialCapture& capture) {
  std::vector<double> avg_gains, p1_gains;
  double jitter_sum = 0, reference_sum = 0;
  SequentialDecision decision = SequentialDecision::Continue;
  uint32_t captures = 0;
  for (uint32_t pair = 0; pair < design.maxPairs && decision == SequentialDecision::Continue;
       ++pair) {
    FrameStats reference, candidate;
    for (int half = 0; half < 2; ++half) {
      TrialStep step;
      step.pair = pair + 1;
      step.capture = ++captures;
      step.withCandidate = (half == 0) != reference_first(pair);
      if (avg_gains.size() >= 2) step.estimate = paired_estimate(avg_gains, design.intervalLevel);
      auto measured = capture(step);
      if (!measured) return measured.error();
      (step.withCandidate ? candidate : reference) = *measured;
    }
    avg_gains.push_back(static_cast<double>(candidate.frameRateFps) - reference.frameRateFps);
    p1_gains.push_back(static_cast<double>(candidate.p1Fps) - reference.p1Fps);
    jitter_sum += candidate.jitterMs - reference.jitterMs;
    reference_sum += reference.frameRateFps;
    decision = sequential_decision(design, avg_gains,
                                   reference_sum / static_cast<double>(avg_gains.size()));
  }
  const auto pairs = static_cast<double>(avg_gains.size());
  return PairedTrialOutcome{decision, paired_estimate(avg_gains, design.intervalLevel),
                            paired_estimate(p1_gains, design.intervalLevel), jitter_sum / pairs,
                            reference_sum / pairs};
}

TweakTrialResult judge_paired_trial(const PairedTrialOutcome& outcome,
                                    const SequentialDesign& design, uint32_t capture_seconds) {
  TweakTrialResult result;
  const PairedEstimate& avg = outcome.frameRateFps;
  const PairedEstimate& p1 = outcome.p1Fps;
  const double percent =
      outcome.referenceAvgFps > 0 ? 100.0 * avg.mean / outcome.referenceAvgFps : 0.0;
  result.deltaAvgFps = static_cast<float>(avg.mean);
  result.deltaP1Fps = static_cast<float>(p1.mean);
  result.deltaJitterMs = outcome.deltaJitterMs;
  result.pairs = avg.pairs;
  result.gainAvgFps = static_cast<float>(avg.mean);
  result.gainAvgFpsCiLow = static_cast<float>(avg.ciLow);
  result.gainAvgFpsCiHigh = static_cast<float>(avg.ciHigh);
  result.gainAvgPercent = static_cast<float>(percent);
  result.gainP1Fps = static_cast<float>(p1.mean);
  result.gainP1FpsCiLow = static_cast<float>(p1.ciLow);
  result.gainP1FpsCiHigh = static_cast<float>(p1.ciHigh);
  result.alpha = design.alpha;

  const char* finding = "No proven gain";
  const char* outcome_text = "reverted: an unproven change is not left on the machine";
  result.verdict = "revert";
  if (outcome.decision == SequentialDecision::Gain) {
    finding = "Significant gain";
    outcome_text = "kept";
    result.verdict = "keep";
  } else if (outcome.decision == SequentialDecision::Loss) {
    finding = "Significant loss";
    outcome_text = "reverted";
  }
  result.detail = fmt::format(
      "{}: avg {:+.1f} FPS ({:+.1f} %, 95 % CI {:+.1f} to {:+.1f}), 1% low {:+.1f} FPS (95 % CI "
      "{:+.1f} to {:+.1f}) over {} pairs of {}-second in-game captures, tested at {:.2g} % for "
      "this tweak (5 % for the run) \u2014 {}",
      finding, avg.mean, percent, avg.ciLow, avg.ciHigh, p1.mean, p1.ciLow, p1.ciHigh, avg.pairs,
      capture_seconds, design.alpha * 100.0, outcome_text);
  return result;
}

}  // namespace kelvra
