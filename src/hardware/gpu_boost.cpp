#include "hardware/gpu_boost.h"

#include <algorithm>
#include <limits>
#include <vector>

#include "backup/undo_journal.h"
#include "core/text.h"
#include "core/text_case.h"
#include "core/time.h"
#include "platform/process_runner.h"

namespace kelvra {
namespace {

const std::vector<std::string> kPowerQueryArgs = {
    "--query-gpu=power.min_limit,power.max_limit,power.default_limit,power.limit", "-i=0",
    "--format=csv,noheader,nounits"};

AppError power_query_failed() {
  return AppError::message("nvidia-smi power query failed");
}

AppError power_range_inverted(uint32_t min, uint32_t max) {
  return AppError::message("nvidia-smi reports a minimum power limit of " + std::to_string(min) +
                           " W above its maximum of " + std::to_string(max) +
                           " W; no limit was set");
}

AppError not_settable(const std::string& reason) {
  return AppError::message("This graphics card does not let its power limit be set: " + reason);
}

// nvidia-smi answers "-pl" on a card that refuses it ("Changing power management limit is not
// supported for GPU: ...", on some drivers "... not supported in current scope ...") with a
// warning and exit code 0; the line is the refusal.
std::optional<std::string> refusal_line(std::string_view output) {
  for (std::string_view line : split_lines(output)) {
    std::string lower = lower_for_search(line);
    if (lower.find("power") != std::string::npos &&
        lower.find("not supported") != std::string::npos) {
      return trim_unicode(line);
    }
  }
  return std::nullopt;
}

bool is_digit(char c) {
  return c >= '0' && c <= '9';
}

// Sets the first card's limit. "-i" keeps the other cards of a machine with several at their own
// limits.
Status write_power_limit(uint32_t watts) {
  auto set = run_text("nvidia-smi", {"-i", "0", "-pl", std::to_string(watts)});
  if (!set) return set.error();
  if (auto refusal = refusal_line(*set)) {
    return not_settable("nvidia-smi answered \"" + *refusal + "\"");
  }
  return ok_status();
}

// Saves the limit in force before the first change, then sets the new one.
Status set_power_limit(uint32_t watts) {
  auto saved =
      record_prior_state(kGpuPowerLimitUndoKind, Json{{"gpu", 0}},
                         "the graphics card's power limit", []() -> Result<Json> {
                           auto limits = get_gpu_power_limits();
                           if (!limits) return limits.error();
                           if (!limits->currentWatts) {
                             return AppError::message("nvidia-smi reports no current power limit");
                           }
                           return Json(*limits->currentWatts);
                         });
  if (!saved) return saved;
  return write_power_limit(watts);
}

}  // namespace

Status restore_gpu_power_limit_record(const UndoRecord& record) {
  if (!record.before.is_number_unsigned()) return AppError::message("No power limit was saved");
  return write_power_limit(record.before.get<uint32_t>());
}

std::optional<uint32_t> parse_power_watts(std::string_view piece, WattRounding rounding) {
  if (piece.ends_with("W")) {
    piece.remove_suffix(1);
    while (piece.ends_with(" ")) piece.remove_suffix(1);
  }
  if (!piece.empty() && piece.front() == '+') piece.remove_prefix(1);
  size_t point = piece.find('.');
  std::string_view whole = piece.substr(0, point);
  std::string_view fraction =
      point == std::string_view::npos ? std::string_view() : piece.substr(point + 1);
  if (whole.empty() || (point != std::string_view::npos && fraction.empty())) return std::nullopt;
  uint64_t watts = 0;
  for (char c : whole) {
    if (!is_digit(c)) return std::nullopt;
    watts = watts * 10 + static_cast<uint64_t>(c - '0');
    if (watts > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  }
  for (char c : fraction) {
    if (!is_digit(c)) return std::nullopt;
  }
  bool has_fraction = fraction.find_first_not_of('0') != std::string_view::npos;
  bool round_up = rounding == WattRounding::Up ? has_fraction
                                               : rounding == WattRounding::Nearest &&
                                                     !fraction.empty() && fraction.front() >= '5';
  if (round_up) ++watts;
  if (watts > std::numeric_limits<uint32_t>::max()) return std::nullopt;
  return static_cast<uint32_t>(watts);
}

Result<GpuPowerLimits> parse_gpu_power_limits(std::string_view output) {
  std::string text = trim_unicode(output);
  std::vector<std::string> pieces;
  for (size_t start = 0;;) {
    size_t comma = text.find(',', start);
    pieces.push_back(trim_unicode(std::string_view(text).substr(start, comma - start)));
    if (comma == std::string::npos) break;
    start = comma + 1;
  }
  if (pieces.size() < 4) return power_query_failed();
  GpuPowerLimits limits;
  limits.minWatts = parse_power_watts(pieces[0], WattRounding::Up);
  limits.maxWatts = parse_power_watts(pieces[1], WattRounding::Down);
  limits.defaultWatts = parse_power_watts(pieces[2]);
  limits.currentWatts = parse_power_watts(pieces[3]);
  const auto& min = limits.minWatts;
  const auto& max = limits.maxWatts;
  if (limits.defaultWatts && min && max && *min <= *max) {
    limits.defaultWatts = std::clamp(*limits.defaultWatts, *min, *max);
  }
  limits.settable = min && max;
  if (!limits.settable) {
    limits.notSettableReason = "nvidia-smi states no settable range for it (minimum " + pieces[0] +
                               ", maximum " + pieces[1] + ")";
  }
  return limits;
}

Result<uint32_t> gpu_boost_target(const GpuPowerLimits& limits, uint32_t watts) {
  if (!limits.settable || !limits.minWatts || !limits.maxWatts) {
    return not_settable(limits.notSettableReason.value_or("nvidia-smi states no settable range"));
  }
  if (*limits.minWatts > *limits.maxWatts) {
    return power_range_inverted(*limits.minWatts, *limits.maxWatts);
  }
  return std::clamp(watts, *limits.minWatts, *limits.maxWatts);
}

Result<GpuPowerLimits> get_gpu_power_limits() {
  auto output = run_text("nvidia-smi", kPowerQueryArgs);
  if (!output) return output.error();
  return parse_gpu_power_limits(*output);
}

Result<GpuBoostResult> apply_gpu_boost(uint32_t watts) {
  auto limits = get_gpu_power_limits();
  if (!limits) return limits.error();
  auto target = gpu_boost_target(*limits, watts);
  if (!target) return target.error();
  Status set = set_power_limit(*target);
  if (!set) return set.error();
  return GpuBoostResult{*target, now_rfc3339()};
}

Status revert_gpu_boost() {
  auto limits = get_gpu_power_limits();
  if (!limits) return limits.error();
  if (!limits->settable) {
    return not_settable(limits->notSettableReason.value_or("nvidia-smi states no settable range"));
  }
  if (!limits->defaultWatts) return AppError::message("nvidia-smi reports no default power limit");
  return set_power_limit(*limits->defaultWatts);
}

}  // namespace kelvra
