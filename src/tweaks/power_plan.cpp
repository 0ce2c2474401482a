#include "tweaks/power_plan.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <vector>

#include "core/text.h"
#include "platform/process_runner.h"

namespace kelvra {
namespace {

bool starts_with(std::string_view text, std::string_view prefix) {
  return text.substr(0, prefix.size()) == prefix;
}

// The word after the first "0x" as an unsigned 32-bit hexadecimal number.
std::optional<uint32_t> hex_after_0x(std::string_view line) {
  size_t at = line.find("0x");
  if (at == std::string_view::npos) return std::nullopt;
  std::string_view rest = line.substr(at + 2);
  rest = rest.substr(0, rest.find_first_of(" \t"));
  while (!rest.empty() && rest.back() == ')') rest.remove_suffix(1);
  if (!rest.empty() && rest.front() == '+') rest.remove_prefix(1);
  if (rest.empty() || rest.size() > 8) return std::nullopt;
  uint32_t value = 0;
  for (char c : rest) {
    int digit;
    if (c >= '0' && c <= '9') {
      digit = c - '0';
    } else if (c >= 'a' && c <= 'f') {
      digit = c - 'a' + 10;
    } else if (c >= 'A' && c <= 'F') {
      digit = c - 'A' + 10;
    } else {
      return std::nullopt;
    }
    value = value * 16 + static_cast<uint32_t>(digit);
  }
  return value;
}

Status run_powercfg(const std::vector<std::string>& args) {
  auto output = run_text("powercfg", args);
  if (!output) return output.error();
  return ok_status();
}

// The state before the first power change of this process.
struct PowerSnapshot {
  bool taken = false;
  std::optional<std::string> scheme;
  std::optional<uint32_t> minimum;
  std::optional<uint32_t> maximum;
  std::optional<uint32_t> core_parking;
  std::optional<uint32_t> boost;
};

struct SnapshotSlot {
  std::mutex mutex;
  PowerSnapshot snapshot;
};

SnapshotSlot& snapshot_slot() {
  static SnapshotSlot slot;
  return slot;
}

std::optional<uint32_t> query_or_absent(const PowerSetting& setting) {
  auto index = query_ac_setting(setting);
  return index ? *index : std::nullopt;
}

}  // namespace

Result<std::string> parse_active_scheme(std::string_view output) {
  constexpr std::string_view kPrefix = "Power Scheme GUID:";
  for (std::string_view line : split_lines(output)) {
    line = trim_ascii(line);
    if (!starts_with(line, kPrefix)) continue;
    std::string_view value = line.substr(line.find(':') + 1);
    value = trim_ascii(value.substr(0, value.find(':')));
    while (!value.empty() && (value.front() == '(' || value.front() == ')')) value.remove_prefix(1);
    while (!value.empty() && (value.back() == '(' || value.back() == ')')) value.remove_suffix(1);
    value = trim_ascii(value);
    return std::string(value.substr(0, value.find_first_of(" \t")));
  }
  return AppError::message("Could not parse active power scheme");
}

std::optional<uint32_t> parse_setting_index(std::string_view output, std::string_view label) {
  std::vector<std::string_view> lines = split_lines(output);
  std::string wanted = ascii_lower(label);
  for (size_t i = 0; i < lines.size(); ++i) {
    if (ascii_lower(lines[i]).find(wanted) == std::string::npos) continue;
    // The index lines close the setting's block, after its possible values, which can be more
    // than ten lines (seven boost modes); the block ends where the next setting or subgroup
    // begins.
    for (size_t j = i; j < lines.size(); ++j) {
      std::string_view trimmed = trim_ascii(lines[j]);
      if (j > i &&
          (starts_with(trimmed, "Power Setting GUID:") || starts_with(trimmed, "Subgroup GUID:"))) {
        break;
      }
      std::string line = ascii_lower(lines[j]);
      if (line.find("current ac power setting index") == std::string::npos &&
          line.find("current dc power setting index") == std::string::npos) {
        continue;
      }
      if (auto value = hex_after_0x(line)) return value;
    }
  }
  return std::nullopt;
}

Result<std::string> get_active_scheme() {
  auto output = run_text("powercfg", {"/getactivescheme"});
  if (!output) return output.error();
  return parse_active_scheme(*output);
}

Status set_ac_setting(const PowerSetting& setting, uint32_t value) {
  auto scheme = get_active_scheme();
  if (!scheme) return scheme.error();
  auto set = run_powercfg(
      {"/setacvalueindex", *scheme, kProcessorSubgroupGuid, setting.guid, std::to_string(value)});
  if (!set) return set;
  return run_powercfg({"/setactive", *scheme});
}

Result<std::optional<uint32_t>> query_ac_setting(const PowerSetting& setting) {
  auto scheme = get_active_scheme();
  if (!scheme) return scheme.error();
  auto output = run_text("powercfg", {"/query", *scheme, kProcessorSubgroupGuid, setting.guid});
  if (!output) return output.error();
  return parse_setting_index(*output, setting.label);
}

bool power_setting_available(const PowerSetting& setting) {
  auto scheme = get_active_scheme();
  if (!scheme) return false;
  auto output = run_captured("powercfg", {"/query", *scheme, kProcessorSubgroupGuid, setting.guid});
  return output && output->exit_code == 0;
}

Status activate_ultimate() {
  // Detection counts the tweak as in effect only while this very scheme is active. When no scheme
  // carries its GUID yet, the hidden template is copied under that same GUID, so applying twice
  // never adds a second copy of the plan.
  if (run_powercfg({"/setactive", kUltimateSchemeGuid})) return ok_status();
  auto duplicated = run_powercfg({"-duplicatescheme", kUltimateSchemeGuid, kUltimateSchemeGuid});
  if (!duplicated) return duplicated;
  return run_powercfg({"/setactive", kUltimateSchemeGuid});
}

void ensure_power_snapshot() {
  SnapshotSlot& slot = snapshot_slot();
  std::lock_guard lock(slot.mutex);
  if (slot.snapshot.taken) return;
  PowerSnapshot snapshot;
  snapshot.taken = true;
  if (auto scheme = get_active_scheme()) snapshot.scheme = *scheme;
  snapshot.minimum = query_or_absent(kMinProcessorState);
  snapshot.maximum = query_or_absent(kMaxProcessorState);
  snapshot.core_parking = query_or_absent(kCoreParking);
  snapshot.boost = query_or_absent(kProcessorBoost);
  slot.snapshot = snapshot;
}

Status restore_power_snapshot() {
  SnapshotSlot& slot = snapshot_slot();
  std::lock_guard lock(slot.mutex);
  const PowerSnapshot& snapshot = slot.snapshot;
  if (!snapshot.taken) return ok_status();
  if (snapshot.scheme) (void)run_powercfg({"/setactive", *snapshot.scheme});
  const std::pair<const PowerSetting*, std::optional<uint32_t>> parts[] = {
      {&kMinProcessorState, snapshot.minimum},
      {&kMaxProcessorState, snapshot.maximum},
      {&kCoreParking, snapshot.core_parking},
      {&kProcessorBoost, snapshot.boost}};
  for (const auto& [setting, value] : parts) {
    if (!value) continue;
    auto set = set_ac_setting(*setting, *value);
    if (!set) return set;
  }
  return ok_status();
}

}  // namespace kelvra
