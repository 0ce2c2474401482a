#include "tweaks/engine.h"

#include <functional>

#include <fmt/format.h>

#include "backup/backup.h"
#include "backup/undo_journal.h"
#include "core/machine_lock.h"
#include "core/text_case.h"
#include "core/time.h"
#include "hardware/timer_service.h"
#include "hardware/vendor.h"
#include "platform/memory_lists.h"
#include "platform/process_runner.h"
#include "platform/registry.h"
#include "platform/utf16.h"
#include "tweaks/network_actions.h"
#include "tweaks/per_user.h"
#include "tweaks/power_plan.h"
#include "tweaks/scripts.h"
#include "tweaks/undo.h"

namespace kelvra {
namespace {

using State = DetectedState;

constexpr double kTimerTweakMs = 0.5;
constexpr double kTimerDefaultMs = 15.0;

bool is_bundle(std::string_view id) {
  return !bundle_members(id).empty();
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

Status purge_standby_list() {
  std::string error;
  if (platform::purge_standby_list(&error)) return ok_status();
  return AppError::message("Clearing the standby list failed: " + error);
}

Status apply_action(std::string_view id, const SystemReport& report) {
  if (is_bundle(id)) {
    // Every member is tried; the bundle fails when any member did, naming each and its reason.
    std::string failures;
    for (const auto& member : bundle_members(id)) {
      auto applied = apply_tweak(member, report);
      if (applied) continue;
      if (!failures.empty()) failures += "; ";
      failures += member + ": " + applied.error().display();
    }
    if (failures.empty()) return ok_status();
    return AppError::message("Not every tweak of the bundle was applied: " + failures);
  }
  if (id == "power_ultimate") return activate_ultimate();
  if (const PowerTweak* power = find_power_tweak(id)) {
    return set_ac_setting(*power->setting, power->value);
  }
  if (id == "net_tcp_autotun_normal") return set_tcp_global("autotuninglevel=normal");
  if (id == "net_tcp_ecn_off") return set_tcp_global("ecncapability=disabled");
  if (id == "net_tcp_rss_on") return set_tcp_global("rss=enabled");
  if (id == "net_tcp_timestamps_off") return set_tcp_global("timestamps=disabled");
  if (id == "net_initial_rto") return set_initial_rto(kInitialRtoMs);
  if (id == "defender_cs2_exclusion") return add_defender_exclusions();
  if (id == "cs2_disable_fullscreen_opt") return set_cs2_layer();
  if (id == "standby_list_clean") return purge_standby_list();
  if (id == "timer_resolution") {
    auto saved = save_timer_policy(TimerPolicy{kTimerTweakMs, true});
    if (!saved) return saved;
    return start_timer_service(kTimerTweakMs);
  }
  return ok_status();
}

// What the catalog's scripts change, saved before they run. The temporary files and the standby
// list they clear are gone for good: there is nothing to save.
Status save_before_script(std::string_view id) {
  if (id == "network_nagle_nic") return save_interface_values_before(nagle_value_names());
  if (id == "nic_power_saving_off" || id == "net_nic_advanced_competitive") {
    return save_adapter_eee_before();
  }
  if (id == "net_dns_cloudflare") return save_dns_before();
  return ok_status();
}

// Puts the paging-file list back as it was before the first apply (a later apply saved the
// system-managed list itself); without a saved copy the current list is left alone rather than
// replaced by a guess.
Status revert_paging_files(const TweakDefinition& d) {
  const RegistryWrite& write = d.registryWrites.front();
  auto saved =
      saved_registry_entry(write.hive, write.path, write.valueName, multi_string_value(write));
  if (!saved) return saved.error();
  if (!saved->has_value()) return ok_status();
  auto recorded = journal_registry_value_before(write.hive, write.path, write.valueName);
  if (!recorded) return recorded;
  auto restored = restore_backup_entry(**saved);
  if (!restored) return restored;
  settle_registry_value_reverted(write.hive, write.path, write.valueName);
  return ok_status();
}

// The id's revert action, or an empty function when it has none.
std::function<Status()> revert_action(std::string_view id) {
  if (id == "power_ultimate") return restore_active_scheme;
  if (const PowerTweak* power = find_power_tweak(id)) {
    return [setting = power->setting] { return restore_setting(*setting); };
  }
  if (id == "net_tcp_ecn_off") return [] { return restore_tcp_global("ecncapability", "enabled"); };
  if (id == "net_tcp_timestamps_off") {
    return [] { return restore_tcp_global("timestamps", "default"); };
  }
  if (id == "nic_power_saving_off" || id == "net_nic_advanced_competitive") {
    return restore_energy_efficient_ethernet;
  }
  if (id == "net_initial_rto") return remove_initial_rto;
  if (id == "network_nagle_nic") return remove_nagle_keys;
  if (id == "defender_cs2_exclusion") return remove_defender_exclusions;
  if (id == "cs2_disable_fullscreen_opt") return remove_cs2_layer;
  if (id == "timer_resolution") {
    return [] {
      auto released = release_timer_request();
      if (!released) return released;
      return save_timer_policy(TimerPolicy{kTimerDefaultMs, false});
    };
  }
  return {};
}

Json tweak_state_json(const std::string& id, State state) {
  return Json{
      {"id", id}, {"applied", state == State::On}, {"appliedAt", nullptr}, {"sessionId", nullptr}};
}

std::vector<TweakDefinition> applicable_entries(const SystemReport& report) {
  std::vector<TweakDefinition> entries;
  for (auto& d : tweak_catalog()) {
    if (is_applicable(d, report)) entries.push_back(std::move(d));
  }
  return entries;
}

}  // namespace

std::unique_lock<std::mutex> lock_tweak_engine() {
  static std::mutex engine;
  return std::unique_lock(engine);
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
  // Recording the state before and changing it are one step for every Kelvra of the machine.
  auto lock = lock_machine(kMachineLockWait);
  if (!lock) return lock.error();

  auto changed = for_each_user_profile(d, [&]() -> Status {
    auto action = apply_action(id, report);
    if (!action) return action;
    for (const RegistryWrite& write : d.registryWrites) {
      auto saved = save_registry_value_before(write.hive, write.path, write.valueName);
      if (!saved) return saved;
      auto written = write_catalog_value(write);
      if (!written) return written;
      record_registry_value_written(write.hive, write.path, write.valueName);
    }
    return ok_status();
  });
  if (!changed) return changed;

  if (d.powershell) {
    auto saved = save_before_script(id);
    if (!saved) return saved;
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
  auto lock = lock_machine(kMachineLockWait);
  if (!lock) return lock.error();
  DefaultTimeLimitScope limit(kRestoreTimeLimit);
  if (d.id == "pagefile_system_managed") return revert_paging_files(d);

  return for_each_user_profile(d, [&]() -> Status {
    if (auto action = revert_action(id)) {
      auto reverted = action();
      if (!reverted) return reverted;
    }
    const auto& writes = d.revertWrites.empty() ? d.registryWrites : d.revertWrites;
    for (const RegistryWrite& write : writes) {
      auto saved = journal_registry_value_before(write.hive, write.path, write.valueName);
      if (!saved) return saved;
      auto written = write_registry_value(write);
      if (!written) return written;
      settle_registry_value_reverted(write.hive, write.path, write.valueName);
    }
    return ok_status();
  });
}

bool revert_undoes(const TweakDefinition& d) {
  return d.id == "pagefile_system_managed" || static_cast<bool>(revert_action(d.id)) ||
         !d.revertWrites.empty();
}

bool acts_on_same_settings(const TweakDefinition& a, const TweakDefinition& b) {
  auto plan_and_setting = [](const TweakDefinition& plan, const TweakDefinition& setting) {
    return plan.id == "power_ultimate" && find_power_tweak(setting.id) != nullptr;
  };
  return plan_and_setting(a, b) || plan_and_setting(b, a);
}

uint32_t settling_seconds(const TweakDefinition& definition) {
  constexpr uint32_t kPowerOrTimerSecs = 5;
  constexpr uint32_t kOtherSecs = 2;
  const bool slow = definition.id == "power_ultimate" || definition.id == "timer_resolution" ||
                    find_power_tweak(definition.id) != nullptr;
  return slow ? kPowerOrTimerSecs : kOtherSecs;
}

Json tweak_catalog_rows(const SystemReport& report) {
  std::vector<TweakDefinition> entries = applicable_entries(report);
  std::vector<State> states = detect_tweaks(entries);
  Json rows = Json::array();
  for (size_t i = 0; i < entries.size(); ++i) {
    rows.push_back(Json{{"definition", to_json(entries[i])},
                        {"state", tweak_state_json(entries[i].id, states[i])},
                        {"detected", detected_state_text(states[i])},
                        {"enabled", states[i] == State::On}});
  }
  return rows;
}

Json tweak_list_pairs(const SystemReport& report) {
  std::vector<TweakDefinition> entries = applicable_entries(report);
  std::vector<State> states = detect_tweaks(entries);
  Json pairs = Json::array();
  for (size_t i = 0; i < entries.size(); ++i) {
    pairs.push_back(Json::array({to_json(entries[i]), tweak_state_json(entries[i].id, states[i])}));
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
  State state = detect_tweaks({*d}).front();
  return Json{{"enabled", enable},
              {"verified", toggle_verified(enable, state)},
              {"message", toggle_message(*d, state)}};
}

Json tweak_diagnostics(const SystemReport& report) {
  // The entries the catalog rows list, read in the same pass, so that a tweak reads the same here
  // as on the catalog; a guidance-only entry is read too but is nothing Kelvra applies.
  std::vector<TweakDefinition> listed = applicable_entries(report);
  std::vector<State> listed_states = detect_tweaks(listed);
  Json rows = Json::array();
  int on = 0, off = 0, applicable_count = 0;
  size_t next = 0;
  for (const auto& d : tweak_catalog()) {
    bool is_listed = next < listed.size() && listed[next].id == d.id;
    State state = is_listed ? listed_states[next++] : State::NotApplicable;
    bool applicable = is_listed && !d.guidanceOnly;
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
