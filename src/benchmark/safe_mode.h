#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/record.h"
#include "core/result.h"

namespace kelvra {

// safe_mode.json: a baseline remembered when tweaks were applied, so that later scores and
// benchmarks can be judged against it until the user confirms the result.
struct SafeModeSession {
  std::string id;
  std::string createdAt;
  uint32_t baselineScore = 0;
  std::optional<float> baselineAvgFps;  // set by the first benchmark evaluated against it
  std::optional<float> baselineP1Fps;
  std::vector<std::string> tweakIds;
  bool confirmed = false;
};
KELVRA_RECORD(SafeModeSession, id, createdAt, baselineScore, baselineAvgFps, baselineP1Fps,
              tweakIds, confirmed)

// The stored record, or nullopt when there is none.
Result<std::optional<SafeModeSession>> read_safe_mode();

// Starts watching after tweaks were applied: a new open record with the performance score from
// before and the applied tweak ids, unless an open (unconfirmed) record is already watching.
Status open_safe_mode(uint32_t baseline_score, const std::vector<std::string>& tweak_ids);

Status confirm_safe_mode();

// A warning when the score fell more than 3 points below the baseline of an open record.
Result<std::optional<std::string>> evaluate_safe_mode_score(uint32_t score);

// The first benchmark evaluated against an open record becomes its baseline; later ones warn when
// either figure fell more than 2 FPS below it.
Result<std::optional<std::string>> evaluate_safe_mode_benchmark(float avg_fps, float p1_fps);

}  // namespace kelvra
