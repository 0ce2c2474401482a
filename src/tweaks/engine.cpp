#include "tweaks/engine.h"

#include <algorithm>
#include <cctype>
#include <functional>

#include <fmt/format.h>

#include "backup/backup.h"
#include "core/text_case.h"
#include "core/time.h"
#include "games/path_text.h"
#include "games/steam.h"
#include "hardware/timer_service.h"
#include "hardware/vendor.h"
#include "platform/process_runner.h"
#include "platform/registry.h"
#include "platform/utf16.h"
#include "tweaks/network_actions.h"
#include "tweaks/power_plan.h"
#include "tweaks/scripts.h"

namespace kelvra {
namespace {

using State = DetectedState;

constexpr double kTimerTweakMs = 0.5;
constexpr double kTimerDefaultMs = 15.0;
constexpr double kTimerOnAtMostUs = 1000.0;
constexpr uint32_t kInitialRtoMs = 300;

bool is_bundle(std::string_view id) {
  return !bundle_members(id).empty();
}

bool is_one_of(std::string_view id, std::initializer_list<std::string_view> ids) {
  return std::find(ids.begin(), ids.end(), id) != ids.end();
}

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

// Registry values against a rule's value: numbers with numbers, texts with texts ignoring ASCII
// case; a text never equals a number.
bool registry_json_equals(const Json& value, const Json& expected) {
  if (value.is_number() && expected.is_number()) {
    if (value.is_number_integer() && expected.is_number_integer()) {
      if (value.is_number_unsigned() || expected.is_number_unsigned()) {
        bool negative = (value.is_number_integer() && !value.is_number_unsigned() &&
                         value.get<int64_t>() < 0) ||
                        (expected.is_number_integer() && !expected.is_number_unsigned() &&
                         expected.get<int64_t>() < 0);
        return !negative && value.get<uint64_t>() == expected.get<uint64_t>();
      }
      return value.get<int64_t>() == expected.get<int64_t>();
    }
    return value.get<double>() == expected.get<double>();
  }
  if (value.is_string() && expected.is_string()) {
    return equals_ignoring_ascii_case(value.get_ref<const std::string&>(),
                                      expected.get_ref<const std::string&>());
  }
  if (value.is_number() || expected.is_number() || value.is_string() || expected.is_string()) {
    return false;
  }
  return value == expected;
}

State registry_state(const std::string& hive, const std::string& path, const std::string& name,
                     const Json& on_value) {
  auto value = read_value_json(hive, path, name);
  if (!value) return State::Unknown;
  if (!value->has_value()) return State::Off;
  return registry_json_equals(**value, on_value) ? State::On : State::Off;
}

// The rules every entry without its own falls back on.
State general_detection(const TweakDefinition& d) {
  if (d.detect)
    return registry_state(d.detect->hive, d.detect->path, d.detect->valueName, d.detect->onValue);
  if (!d.registryWrites.empty()) {
    const RegistryWrite& first = d.registryWrites.front();
    return registry_state(first.hive, first.path, first.valueName,
                          first.data ? *first.data : Json(nullptr));
  }
  return d.guidanceOnly ? State::NotApplicable : State::Unknown;
}

State detect_game_bar(const TweakDefinition& d) {
  bool all_zero = true;
  for (const RegistryWrite& write : d.registryWrites) {
    auto value = read_value_json(write.hive, write.path, write.valueName);
    if (!value) return State::Unknown;
    if (!value->has_value() || !registry_json_equals(**value, Json(0))) all_zero = false;
  }
  return all_zero ? State::On : State::Off;
}

State detect_power_setting(const PowerSetting& setting, uint32_t on_at_least) {
  auto index = query_ac_setting(setting);
  if (!index || !index->has_value()) return State::Unknown;
  return **index >= on_at_least ? State::On : State::Off;
}

State detect_tcp_global(std::string_view id) {
  auto output = show_tcp_global();
  if (!output) return State::Unknown;
  return tcp_global_in_effect(id, *output) ? State::On : State::Off;
}

State detect_check_script(const TweakDefinition& d, const std::string& script) {
  auto output = run_check_script(script);
  if (!output) return general_detection(d);
  return *output == "1" ? State::On : State::Off;
}

State detect_cs2_layer() {
  auto exe = find_cs2_exe();
  if (!exe) return State::NotApplicable;
  auto value = read_value_json("HKCU", kAppCompatLayersKey, path_text(*exe));
  if (!value) return State::Unknown;
  if (!value->has_value() || !(*value)->is_string()) return State::Off;
  return (*value)->get_ref<const std::string&>().find("DISABLEDXMAXIMIZEDWINDOWEDMODE") !=
                 std::string::npos
             ? State::On
             : State::Off;
}

State detect_hpet(const TweakDefinition& d) {
  auto output = show_boot_entry();
  if (!output) return general_detection(d);
  return boot_entry_uses_platform_tick(*output) ? State::On : State::Off;
}

// A multi-string write: each line of the text one string of the list.
std::string multi_string_bytes(const std::string& text) {
  std::u16string units;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    units += platform::utf8_to_utf16(std::string_view(text).substr(start, end - start));
    units.push_back(u'\0');
    start = end + 1;
  }
  units.push_back(u'\0');
  return platform::utf16_to_le_bytes(units);
}

bool is_multi_string_write(const RegistryWrite& write) {
  return write.kind == "REG_MULTI_SZ" && write.data && write.data->is_string();
}

// A multi-string write as its typed copy, in the form a backup saves it.
BackupValue multi_string_value(const RegistryWrite& write) {
  Json bytes = Json::array();
  for (unsigned char byte : multi_string_bytes(write.data->get_ref<const std::string&>())) {
    bytes.push_back(byte);
  }
  return BackupValue{write.kind, bytes, true};
}

// Catalog writes of the string-list kind keep their type; the others follow the kind rules.
Status write_catalog_value(const RegistryWrite& write) {
  if (is_multi_string_write(write)) {
    return write_backup_value(write.hive, write.path, write.valueName, multi_string_value(write));
  }
  return write_registry_value(write);
}

// A tweak that sets one processor power setting of the active scheme, and the value it sets.
struct PowerSettingTweak {
  const PowerSetting* setting;
  uint32_t value;
};

std::optional<PowerSettingTweak> power_setting_tweak(std::string_view id) {
  static const std::pair<std::string_view, PowerSettingTweak> kTweaks[] = {
      {"power_min_processor_100", {&kMinProcessorState, 100}},
      {"power_max_processor_100", {&kMaxProcessorState, 100}},
      {"intel_core_parking_min", {&kCoreParking, 100}},
      {"intel_core_parking", {&kCoreParking, 100}},
      {"amd_processor_boost", {&kProcessorBoost, 2}}};
  for (const auto& [tweak_id, tweak] : kTweaks) {
    if (id == tweak_id) return tweak;
  }
  return std::nullopt;
}

Status apply_action(std::string_view id, const SystemReport& report) {
  if (is_bundle(id)) {
    for (const auto& member : bundle_members(id)) (void)apply_tweak(member, report);
    return ok_status();
  }
  if (id == "power_ultimate") {
    remember_active_scheme();
    return activate_ultimate();
  }
  if (auto power = power_setting_tweak(id)) {
    remember_setting(*power->setting);
    return set_ac_setting(*power->setting, power->value);
  }
  if (id == "net_tcp_autotun_normal") return set_tcp_global("autotuninglevel=normal");
  if (id == "net_tcp_ecn_off") return set_tcp_global("ecncapability=disabled");
  if (id == "net_tcp_rss_on") return set_tcp_global("rss=enabled");
  if (id == "net_tcp_timestamps_off") return set_tcp_global("timestamps=disabled");
  if (id == "net_initial_rto") return set_initial_rto(kInitialRtoMs);
  if (id == "defender_cs2_exclusion") return add_defender_exclusions();
  if (id == "cs2_disable_fullscreen_opt") return set_cs2_layer();
  if (id == "timer_resolution") {
    auto saved = save_timer_policy(TimerPolicy{kTimerTweakMs, true});
    if (!saved) return saved;
    start_timer_service(kTimerTweakMs);
    return ok_status();
  }
  return ok_status();
}

// Puts the paging-file list back as it was before the first apply (a later apply saved the
// system-managed list itself); without a saved copy the current list is left alone rather than
// replaced by a guess.
Status revert_paging_files(const TweakDefinition& d) {
  const RegistryWrite& write = d.registryWrites.front();
  auto saved =
      newest_backup_entry(write.hive, write.path, write.valueName, multi_string_value(write));
  if (!saved) return saved.error();
  if (!saved->has_value()) return ok_status();
  return restore_backup_entry(**saved);
}

// The id's revert action, or an empty function when it has none.
std::function<Status()> revert_action(std::string_view id) {
  if (id == "power_ultimate") return restore_active_scheme;
  if (auto power = power_setting_tweak(id)) {
    return [setting = power->setting] { return restore_setting(*setting); };
  }
  if (id == "net_tcp_ecn_off") return [] { return set_tcp_global("ecncapability=enabled"); };
  if (id == "net_tcp_timestamps_off") return [] { return set_tcp_global("timestamps=default"); };
  if (id == "nic_power_saving_off" || id == "net_nic_advanced_competitive") {
    return enable_energy_efficient_ethernet;
  }
  if (id == "net_initial_rto") return remove_initial_rto;
  if (id == "network_nagle_nic") return remove_nagle_keys;
  if (id == "defender_cs2_exclusion") return remove_defender_exclusions;
  if (id == "cs2_disable_fullscreen_opt") return remove_cs2_layer;
  if (id == "timer_resolution") {
    return [] {
      stop_timer_service();
      return save_timer_policy(TimerPolicy{kTimerDefaultMs, false});
    };
  }
  return {};
}

Json tweak_state_json(const std::string& id, State state) {
  return Json{
      {"id", id}, {"applied", state == State::On}, {"appliedAt", nullptr}, {"sessionId", nullptr}};
}

}  // namespace

std::unique_lock<std::mutex> lock_tweak_engine() {
  static std::mutex engine;
  return std::unique_lock(engine);
}

std::string_view detected_state_text(DetectedState state) {
  static constexpr std::string_view kTexts[] = {"on", "off", "unknown", "notApplicable"};
  return kTexts[static_cast<size_t>(state)];
}

bool is_applicable(const TweakDefinition& d, const SystemReport& report) {
  std::string gpu = lower_for_search(report.gpu.vendor);
  if (d.intelOnly && !is_intel_cpu(report.cpu)) return false;
  if (d.amdOnly && !is_amd_cpu(report.cpu)) return false;
  if (d.nvidiaOnly && !contains(gpu, "nvidia")) return false;
  // Windows names AMD's adapters "Advanced Micro Devices, Inc.", without the short name.
  if (d.amdGpuOnly && !contains(gpu, "amd") && !contains(gpu, "advanced micro devices")) {
    return false;
  }
  return true;
}

Status apply_tweak(std::string_view id, const SystemReport& report) {
  auto found = find_tweak(id);
  if (!found) return AppError::message(fmt::format("Unknown tweak: {}", id));
  const TweakDefinition& d = *found;
  if (d.guidanceOnly) return AppError::message("Guidance-only tweak cannot be applied");
  if (!is_applicable(d, report)) return AppError::message("Tweak not applicable on this hardware");

  auto action = apply_action(id, report);
  if (!action) return action;

  for (const RegistryWrite& write : d.registryWrites) {
    if (!parse_hive(write.hive)) {
      return AppError::message(fmt::format("Unsupported hive: {}", write.hive));
    }
    BackupValue before = read_for_backup(write.hive, write.path, write.valueName);
    record_backup_entry(RegistryBackupEntry{write.hive, write.path, write.valueName, before.kind,
                                            before.data, before.existed});
    auto written = write_catalog_value(write);
    if (!written) return written;
  }

  if (d.powershell) {
    auto output = run_powershell(*d.powershell);
    if (!output) return output.error();
    if (output->exit_code != 0) {
      return AppError::message("PowerShell apply failed: " +
                               trim_unicode(decode_lossy_utf8(output->stderr_bytes)));
    }
  }
  return ok_status();
}

Status revert_tweak(std::string_view id) {
  auto found = find_tweak(id);
  if (!found) return AppError::message(fmt::format("Unknown tweak: {}", id));
  const TweakDefinition& d = *found;
  if (d.id == "pagefile_system_managed") return revert_paging_files(d);

  if (auto action = revert_action(id)) {
    auto reverted = action();
    if (!reverted) return reverted;
  }
  const auto& writes = d.revertWrites.empty() ? d.registryWrites : d.revertWrites;
  for (const RegistryWrite& write : writes) {
    auto written = write_registry_value(write);
    if (!written) return written;
  }
  return ok_status();
}

bool revert_undoes(const TweakDefinition& d) {
  return d.id == "pagefile_system_managed" || static_cast<bool>(revert_action(d.id)) ||
         !d.revertWrites.empty();
}

DetectedState detect_tweak(const TweakDefinition& d) {
  const std::string& id = d.id;
  if (is_bundle(id) ||
      is_one_of(id, {"temp_cleanup", "standby_list_clean", "pagefile_system_managed"})) {
    return State::NotApplicable;
  }
  if (id == "game_bar_off") return detect_game_bar(d);
  if (id == "fullscreen_optimizations_off") {
    return registry_state("HKCU", "System\\GameConfigStore", "GameDVR_FSEBehaviorMode", Json(2));
  }
  if (id == "nvidia_low_latency") {
    const RegistryWrite& first = d.registryWrites.front();
    auto value = read_value_json(first.hive, first.path, first.valueName);
    if (!value) return general_detection(d);
    if (!value->has_value()) return State::Off;
    return registry_json_equals(**value, Json(8738)) ? State::On : State::Off;
  }
  if (id == "power_ultimate") {
    auto scheme = get_active_scheme();
    if (!scheme) return State::Unknown;
    return equals_ignoring_ascii_case(*scheme, kUltimateSchemeGuid) ? State::On : State::Off;
  }
  if (id == "power_min_processor_100") return detect_power_setting(kMinProcessorState, 100);
  if (id == "power_max_processor_100") return detect_power_setting(kMaxProcessorState, 100);
  if (id == "intel_core_parking_min" || id == "intel_core_parking") {
    return detect_power_setting(kCoreParking, 100);
  }
  if (id == "amd_processor_boost") return detect_power_setting(kProcessorBoost, 2);
  if (is_one_of(id, {"net_tcp_autotun_normal", "net_tcp_timestamps_off", "net_tcp_rss_on",
                     "net_tcp_ecn_off"})) {
    return detect_tcp_global(id);
  }
  if (id == "net_initial_rto") {
    auto rto = read_initial_rto();
    if (!rto) return State::Unknown;
    return rto->has_value() && **rto <= kInitialRtoMs ? State::On : State::Off;
  }
  if (id == "network_nagle_nic") return detect_check_script(d, nagle_check_script());
  if (id == "nic_power_saving_off" || id == "net_nic_advanced_competitive") {
    return detect_check_script(d, eee_check_script());
  }
  if (id == "defender_cs2_exclusion") {
    auto found = check_defender_exclusion();
    if (!found) return State::NotApplicable;
    return *found ? State::On : State::Off;
  }
  if (id == "cs2_disable_fullscreen_opt") return detect_cs2_layer();
  if (id == "timer_resolution") {
    auto microseconds = query_timer_resolution_us();
    if (!microseconds) return State::Unknown;
    return *microseconds <= kTimerOnAtMostUs ? State::On : State::Off;
  }
  if (id == "hpet_bcdedit") return detect_hpet(d);
  return general_detection(d);
}

Json tweak_catalog_rows(const SystemReport& report) {
  Json rows = Json::array();
  for (const auto& d : tweak_catalog()) {
    if (!is_applicable(d, report)) continue;
    State state = detect_tweak(d);
    rows.push_back(Json{{"definition", to_json(d)},
                        {"state", tweak_state_json(d.id, state)},
                        {"detected", detected_state_text(state)},
                        {"enabled", state == State::On}});
  }
  return rows;
}

Json tweak_list_pairs(const SystemReport& report) {
  Json pairs = Json::array();
  for (const auto& d : tweak_catalog()) {
    if (!is_applicable(d, report)) continue;
    pairs.push_back(Json::array({to_json(d), tweak_state_json(d.id, detect_tweak(d))}));
  }
  return pairs;
}

bool toggle_verified(bool enable, DetectedState state) {
  if (state == State::Unknown) return true;
  return enable ? state == State::On : state == State::Off;
}

std::string toggle_message(const TweakDefinition& definition, DetectedState state) {
  std::string_view text = state == State::NotApplicable ? "n/a" : detected_state_text(state);
  return fmt::format("{} \u2014 detected {}", definition.name, text);
}

Result<Json> toggle_tweak(std::string_view id, bool enable, const SystemReport& report) {
  auto changed = enable ? apply_tweak(id, report) : revert_tweak(id);
  if (!changed) return changed.error();
  auto d = find_tweak(id);
  State state = detect_tweak(*d);
  return Json{{"enabled", enable},
              {"verified", toggle_verified(enable, state)},
              {"message", toggle_message(*d, state)}};
}

Json tweak_diagnostics(const SystemReport& report) {
  Json rows = Json::array();
  int on = 0, off = 0, applicable_count = 0;
  for (const auto& d : tweak_catalog()) {
    bool applicable = is_applicable(d, report) && !d.guidanceOnly;
    State state = applicable ? detect_tweak(d) : State::NotApplicable;
    if (applicable) ++applicable_count;
    if (state == State::On) ++on;
    if (state == State::Off) ++off;
    rows.push_back(Json{{"id", d.id},
                        {"name", d.name},
                        {"detected", detected_state_text(state)},
                        {"applicable", applicable},
                        {"note", d.expectedBenefit}});
  }
  return Json{
      {"generatedAt", now_rfc3339()},
      {"rows", rows},
      {"summary", fmt::format("{} tweaks detected ON \u00b7 {} OFF \u00b7 {} total applicable", on,
                              off, applicable_count)}};
}

}  // namespace kelvra
