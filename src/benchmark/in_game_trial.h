#pragma once

#include <cstdint>
#include <functional>
#include <optional>

#include "benchmark/auto_optimizer.h"
#include "benchmark/frame_stats.h"
#include "benchmark/sequential_test.h"
#include "core/result.h"

namespace kelvra {

// One capture the trial is about to take.
struct TrialStep {
  uint32_t pair = 0;     // from 1
  uint32_t capture = 0;  // from 1, within the trial
  bool withCandidate = false;
  // The gain in frame rate so far with its interval, once two pairs are complete.
  std::optional<PairedEstimate> estimate;
};

// Sets the machine to the step's state and measures the running game once; an error ends the
// trial with that error.
using TrialCapture = std::function<Result<FrameStats>(const TrialStep& step)>;

// What the paired captures of one candidate found.
struct PairedTrialOutcome {
  SequentialDecision decision = SequentialDecision::NoDifference;
  // Candidate − reference per pair in frame rate (frames over the capture's time) and in 1 % low,
  // with the 95 % interval that holds however the trial stopped.
  PairedEstimate frameRateFps;
  PairedEstimate p1Fps;
  double deltaJitterMs = 0;    // mean of the paired differences of jitter
  double referenceAvgFps = 0;  // mean frame rate over the reference captures
};

// Captures the reference and the candidate in A B B A order, pair after pair, until the
// sequential rule decides (never before design.minPairs pairs, never beyond design.maxPairs).
Result<PairedTrialOutcome> run_paired_trial(const SequentialDesign& design,
                                            const TrialCapture& capture);

// "keep" for a significant gain; "revert" for a significant loss or no proven gain. The deltas
// are the mean paired differences, the detail says what was measured and how sure it is, and the
// in-game fields carry the same figures. The tweak's id and name are left for the caller.
TweakTrialResult judge_paired_trial(const PairedTrialOutcome& outcome,
                                    const SequentialDesign& design, uint32_t capture_seconds);

}  // namespace kelvra
