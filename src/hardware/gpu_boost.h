#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "backup/undo_journal.h"
#include "core/record.h"
#include "core/result.h"

namespace kelvra {

// The first NVIDIA card's board power limits in whole watts, each null where nvidia-smi does not
// state it ("[N/A]", "[Not Supported]": laptop GPUs and older cards). A card whose range is not
// stated does not let its limit be set: `settable` is false and `notSettableReason` says why.
struct GpuPowerLimits {
  std::optional<uint32_t> minWatts;
  std::optional<uint32_t> maxWatts;
  std::optional<uint32_t> defaultWatts;
  std::optional<uint32_t> currentWatts;
  std::string vendor = "NVIDIA";
  bool settable = false;
  std::optional<std::string> notSettableReason;
};
KELVRA_RECORD(GpuPowerLimits, minWatts, maxWatts, defaultWatts, currentWatts, vendor, settable,
              notSettableReason)

// What `apply_gpu_boost` set, and when.
struct GpuBoostResult {
  uint32_t targetWatts = 0;
  std::string startedAt;
};
KELVRA_RECORD(GpuBoostResult, targetWatts, startedAt)

// How a limit with a fraction of a watt becomes whole watts.
enum class WattRounding { Nearest, Up, Down };

// One limit as nvidia-smi prints it ("200.00", "292", "+150", "450.00 W") in whole watts; nullopt
// for anything else, such as "[N/A]" or "[Not Supported]".
std::optional<uint32_t> parse_power_watts(std::string_view piece,
                                          WattRounding rounding = WattRounding::Nearest);

// The power query's output: min, max, default and current limit, comma-separated. Fewer than four
// pieces is "nvidia-smi power query failed"; a piece that is no number stays null, and without
// both bounds the card counts as not settable. The card refuses a limit outside its exact range,
// so the minimum is rounded up, the maximum down, and a default that rounds past a reported bound
// is kept at that bound.
Result<GpuPowerLimits> parse_gpu_power_limits(std::string_view output);

// `watts` clamped to the card's range; an error when the card does not let its limit be set or
// the reported minimum exceeds the maximum.
Result<uint32_t> gpu_boost_target(const GpuPowerLimits& limits, uint32_t watts);

// Queries the first card through nvidia-smi.
Result<GpuPowerLimits> get_gpu_power_limits();

// Sets the first card's limit to `watts` within its range.
Result<GpuBoostResult> apply_gpu_boost(uint32_t watts);

// Sets the first card's limit back to its reported default.
Status revert_gpu_boost();

// The journal's kind for the first card's power limit: the limit in whole watts before Kelvra's
// first change.
inline constexpr const char* kGpuPowerLimitUndoKind = "gpuPowerLimit";
Status restore_gpu_power_limit_record(const UndoRecord& record);

}  // namespace kelvra
