#pragma once

#include <cstdint>

#include "benchmark/frame_stats.h"
#include "sim/tools/frame_model.h"

namespace kelvra::testing {

// The simulated game's frame rate capture after capture, straight from the simulated PC's model
// (its spread between captures and its drift) without starting the game: for studies of the
// in-game decisions that run thousands of trials.
class ModelGame {
 public:
  // Each capture costs its 15 seconds and about 3 more, the time the drift runs on.
  static constexpr double kCaptureHours = 18.0 / 3600.0;

  ModelGame(const sim::CaptureVariation& variation, double base_fps)
      : variation_(variation), base_fps_(base_fps) {}

  // One capture of the reference, or of the candidate that changes the frame rate by `effect`.
  FrameStats capture(bool with_candidate, double effect) {
    return capture_with_gain(with_candidate ? effect : 0);
  }
  // One capture with the settings in effect changing the frame rate by `gain` (a fraction).
  FrameStats capture_with_gain(double gain) {
    const double fps = base_fps_ * (1 + gain) *
                       sim::capture_fps_factor(variation_, captures_,
                                               static_cast<double>(captures_) * kCaptureHours);
    ++captures_;
    return FrameStats{static_cast<float>(fps), static_cast<float>(fps * 0.72), 0, 0.6, 5000,
                      static_cast<float>(fps)};
  }
  uint64_t captures() const { return captures_; }

 private:
  sim::CaptureVariation variation_;
  double base_fps_;
  uint64_t captures_ = 0;
};

}  // namespace kelvra::testing
