#pragma once

#include <chrono>
#include <string_view>
#include <vector>

#include "platform/process_runner.h"
#include "tweaks/catalog.h"
#include "tweaks/scripts.h"

namespace kelvra {

// Whether a tweak is in effect on this machine right now.
enum class DetectedState { On, Off, Unknown, NotApplicable };

std::string_view detected_state_text(DetectedState state);

// Reads the machine's current state for one entry, running the tools its rule needs one after the
// other; never fails ("unknown" when a read it needs fails).
DetectedState detect_tweak(const TweakDefinition& definition);

// How long one tool run of a detection pass may take before it is stopped.
inline constexpr std::chrono::milliseconds kDetectionToolLimit{10000};

// The states of `definitions`, in their order, as detect_tweak reads them, in one pass: registry
// values, power settings and the boot configuration in this process, and every PowerShell check
// (the global TCP settings among them) in one PowerShell run, which goes on meanwhile. A run that
// outlives `limit` is stopped and counts as failed for the entries that needed it.
std::vector<DetectedState> detect_tweaks(const std::vector<TweakDefinition>& definitions,
                                         TimeLimit limit = kDetectionToolLimit);

// The PowerShell checks of a pass over `definitions`, in the order of its run, with the Defender
// check of each of `cs2_folders` where an entry needs it.
std::vector<DetectionCheck> detection_pass_checks(const std::vector<TweakDefinition>& definitions,
                                                  const std::vector<std::string>& cs2_folders);

}  // namespace kelvra
