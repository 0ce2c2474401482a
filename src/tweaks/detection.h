#pragma once

#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.h"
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

// One user profile's reading of an entry that acts per user, for a process that runs as
// LocalSystem: `detected` as `detected_state_text` writes it; a profile that cannot be reached
// reads "unknown" with the reason.
struct UserDetection {
  std::string tweakId;
  std::string user;
  std::string profileId;
  std::string detected;
  std::optional<std::string> reason;
};
KELVRA_RECORD(UserDetection, tweakId, user, profileId, detected, reason)

// In a process that runs as LocalSystem, each of the entries that act per user read in each user
// profile, profile by profile; empty in any other process. `detect_tweak` and `detect_tweaks`
// read such an entry there as "on" when it is on in every profile, "off" when it is off in one,
// else "unknown".
std::vector<UserDetection> detect_per_user(const std::vector<TweakDefinition>& definitions);

// The PowerShell checks of a pass over `definitions`, in the order of its run, with the Defender
// check of each of `cs2_folders` where an entry needs it.
std::vector<DetectionCheck> detection_pass_checks(const std::vector<TweakDefinition>& definitions,
                                                  const std::vector<std::string>& cs2_folders);

}  // namespace kelvra
