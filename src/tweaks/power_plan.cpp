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

// The power state before Kelvra's first change of each part: the scheme that was active, and each
// setting's index per scheme it was changed on (a setting changed on two schemes has two).
struct RememberedSetting {
  std::string setting_guid;
  std::string scheme;
  std::optional<uint32_t> index;  // absent when it could not be read
};

struct PowerSnapshot {
  bool scheme_taken = false;
  std::optional<std::string> scheme;
  std::vector<RememberedSetting> settings;
};

struct SnapshotSlot {
  std::mutex mutex;
  PowerSnapshot snapshot;
};

SnapshotSlot& snapshot_slot() {
  static SnapshotSlot slot;
  return slot;
}

Status set_index(const std::string& scheme, const PowerSetting& setting, uint32_t value) {
  return run_powercfg(
      {"/setacvalueindex", scheme, kProcessorSubgroupGuid, setting.guid, std::to_string(value)});
}

}  // namespace

const PowerTweak* find_power_tweak(std::string_view id) {
  static constexpr PowerTweak kTweaks[] = {{"power_min_processor_100", &kMinProcessorState, 100},
                                           {"power_max_processor_100", &kMaxProcessorState, 100},
                                           {"intel_core_parking_min", &kCoreParking, 100},
                                           {"intel_core_parking", &kCoreParking, 100},
                                           {"amd_processor_boost", &kProcessorBoost, 2}};
  for (const auto& tweak : kTweaks) {
    if (tweak.id == id) return &tweak;
  }
  return nullptr;
}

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
    // The GUID is the first word; a line that names none is no scheme.
    value = value.substr(0, value.find_first_of(" \t\r\n\v\f"));
    if (value.empty()) break;
    return std::string(value);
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

Result<std::string> get_active_scheme(TimeLimit limit) {
  auto output = run_text("powercfg", {"/getactivescheme"}, limit);
  if (!output) return output.error();
  return parse_active_scheme(*output);
}

Status set_ac_setting(const PowerSetting& setting, uint32_t value) {
  auto scheme = get_active_scheme();
  if (!scheme) return scheme.error();
  auto set = set_index(*scheme, setting, value);
  if (!set) return set;
  return run_powercfg({"/setactive", *scheme});
}

Result<std::optional<uint32_t>> query_ac_setting(const PowerSetting& setting) {
  auto scheme = get_active_scheme();
  if (!scheme) return scheme.error();
  return query_scheme_setting(*scheme, setting);
}

Result<std::optional<uint32_t>> query_scheme_setting(const std::string& scheme,
                                                     const PowerSetting& setting, TimeLimit limit) {
  auto output =
      run_text("powercfg", {"/query", scheme, kProcessorSubgroupGuid, setting.guid}, limit);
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

void remember_active_scheme() {
  SnapshotSlot& slot = snapshot_slot();
  std::lock_guard lock(slot.mutex);
  if (slot.snapshot.scheme_taken) return;
  slot.snapshot.scheme_taken = true;
  if (auto scheme = get_active_scheme()) slot.snapshot.scheme = *scheme;
}

void remember_setting(const PowerSetting& setting) {
  SnapshotSlot& slot = snapshot_slot();
  std::lock_guard lock(slot.mutex);
  // Without a readable scheme the change that follows fails before it touches anything.
  auto scheme = get_active_scheme();
  if (!scheme) return;
  for (const auto& remembered : slot.snapshot.settings) {
    if (remembered.setting_guid == setting.guid && remembered.scheme == *scheme) return;
  }
  auto index = query_ac_setting(setting);
  slot.snapshot.settings.push_back(
      {setting.guid, *scheme, index ? *index : std::optional<uint32_t>()});
}

Status restore_active_scheme() {
  SnapshotSlot& slot = snapshot_slot();
  std::lock_guard lock(slot.mutex);
  if (!slot.snapshot.scheme) return ok_status();
  return run_powercfg({"/setactive", *slot.snapshot.scheme});
}

Status restore_setting(const PowerSetting& setting) {
  SnapshotSlot& slot = snapshot_slot();
  std::lock_guard lock(slot.mutex);
  bool written = false;
  for (const auto& remembered : slot.snapshot.settings) {
    if (remembered.setting_guid != setting.guid || !remembered.index) continue;
    auto set = set_index(remembered.scheme, setting, *remembered.index);
    if (!set) return set;
    written = true;
  }
  if (!written) return ok_status();
  auto active = get_active_scheme();
  if (!active) return active.error();
  return run_powercfg({"/setactive", *active});
}

void forget_power_snapshot() {
  SnapshotSlot& slot = snapshot_slot();
  std::lock_guard lock(slot.mutex);
  slot.snapshot = PowerSnapshot{};
}

}  // namespace kelvra
