#include "tweaks/power_plan.h"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "core/text.h"
#include "platform/power.h"

namespace kelvra {
namespace {

Status set_index(const std::string& scheme, const std::string& setting_guid, PowerSource source,
                 uint32_t value) {
  return power_write_index(scheme, kProcessorSubgroupGuid, setting_guid, source, value);
}

// The scheme is among those Windows lists.
Result<bool> scheme_exists(const std::string& scheme) {
  auto schemes = power_list_schemes();
  if (!schemes) return schemes.error();
  std::string wanted = ascii_lower(scheme);
  return std::any_of(schemes->begin(), schemes->end(),
                     [&](const std::string& listed) { return ascii_lower(listed) == wanted; });
}

Json setting_target(const std::string& scheme, const PowerSetting& setting) {
  return {{"scheme", scheme}, {"subgroup", kProcessorSubgroupGuid}, {"setting", setting.guid}};
}

// Both indexes of the setting on the scheme, null where the scheme has none.
Result<Json> read_indexes(const std::string& scheme, const std::string& setting_guid) {
  Json indexes = Json::object();
  for (auto [side, source] : {std::pair{"ac", PowerSource::ac}, std::pair{"dc", PowerSource::dc}}) {
    auto index = power_read_index(scheme, kProcessorSubgroupGuid, setting_guid, source);
    if (!index) return index.error();
    indexes[side] = *index ? Json(**index) : Json();
  }
  return indexes;
}

Status save_setting_before(const std::string& scheme, const PowerSetting& setting) {
  return record_prior_state(
      kPowerSettingUndoKind, setting_target(scheme, setting),
      fmt::format("the power setting \"{}\" of scheme {}", setting.name, scheme),
      [&] { return read_indexes(scheme, setting.guid); });
}

Status save_active_scheme_before() {
  return record_prior_state(kActiveSchemeUndoKind, Json::object(), "the active power scheme",
                            []() -> Result<Json> {
                              auto scheme = get_active_scheme();
                              if (!scheme) return scheme.error();
                              return Json(*scheme);
                            });
}

// Windows applies a scheme's changed indexes when the scheme is made active again.
Status reactivate_active_scheme() {
  auto active = get_active_scheme();
  if (!active) return active.error();
  return power_set_active_scheme(*active);
}

// Writes the saved indexes of one setting record; false when there was nothing to write.
Result<bool> write_saved_indexes(const UndoRecord& record) {
  std::string scheme = record.target.value("scheme", "");
  std::string setting = record.target.value("setting", "");
  auto exists = scheme_exists(scheme);
  if (!exists) return exists.error();
  if (!*exists) return false;
  bool written = false;
  for (auto [side, source] : {std::pair{"ac", PowerSource::ac}, std::pair{"dc", PowerSource::dc}}) {
    const Json& index = record.before.contains(side) ? record.before[side] : Json();
    if (!index.is_number_unsigned()) continue;
    auto set = set_index(scheme, setting, source, index.get<uint32_t>());
    if (!set) return set.error();
    written = true;
  }
  return written;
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

Result<std::string> get_active_scheme() {
  return power_active_scheme();
}

Status set_ac_setting(const PowerSetting& setting, uint32_t value) {
  auto scheme = get_active_scheme();
  if (!scheme) return scheme.error();
  auto saved = save_setting_before(*scheme, setting);
  if (!saved) return saved;
  auto set = set_index(*scheme, setting.guid, PowerSource::ac, value);
  if (!set) return set;
  record_written_state(kPowerSettingUndoKind, setting_target(*scheme, setting),
                       [&] { return read_indexes(*scheme, setting.guid); });
  return power_set_active_scheme(*scheme);
}

Result<std::optional<uint32_t>> query_ac_setting(const PowerSetting& setting) {
  auto scheme = get_active_scheme();
  if (!scheme) return scheme.error();
  return query_scheme_setting(*scheme, setting);
}

Result<std::optional<uint32_t>> query_scheme_setting(const std::string& scheme,
                                                     const PowerSetting& setting) {
  return power_read_index(scheme, kProcessorSubgroupGuid, setting.guid, PowerSource::ac);
}

bool power_setting_available(const PowerSetting& setting) {
  auto index = query_ac_setting(setting);
  return index && index->has_value();
}

Status activate_ultimate() {
  // Detection counts the tweak as in effect only while this very scheme is active. When no scheme
  // carries its GUID yet, the hidden template is copied under that same GUID, so applying twice
  // never adds a second copy of the plan.
  auto saved = save_active_scheme_before();
  if (!saved) return saved;
  auto exists = scheme_exists(kUltimateSchemeGuid);
  if (!exists) return exists.error();
  if (!*exists) {
    auto copy = power_duplicate_scheme(kUltimateSchemeGuid, std::string(kUltimateSchemeGuid));
    if (!copy) return copy.error();
    // Recorded only once the copy exists and was not there before: "Revert all" deletes the
    // scheme of this record, and a scheme of the user's under the same GUID must stay.
    auto created = record_prior_state(
        kCreatedSchemeUndoKind, Json{{"scheme", kUltimateSchemeGuid}},
        std::string("the Ultimate Performance scheme Kelvra creates (") + kUltimateSchemeGuid + ")",
        []() -> Result<Json> { return Json(); });
    if (!created) {
      (void)power_delete_scheme(*copy);
      return created;
    }
  }
  auto activated = power_set_active_scheme(kUltimateSchemeGuid);
  if (!activated) return activated;
  record_written_state(kActiveSchemeUndoKind, Json::object(), []() -> Result<Json> {
    auto scheme = get_active_scheme();
    if (!scheme) return scheme.error();
    return Json(*scheme);
  });
  return ok_status();
}

Status restore_active_scheme() {
  auto record = find_undo_record(kActiveSchemeUndoKind, Json::object());
  if (!record) return record.error();
  if (!record->has_value()) return ok_status();
  auto restored = restore_power_record(**record);
  if (!restored) return restored;
  // The scheme that was active before Kelvra's first change is active again.
  return retire_undo_record(kActiveSchemeUndoKind, Json::object());
}

Status restore_setting(const PowerSetting& setting) {
  auto records = undo_records_of(kPowerSettingUndoKind);
  if (!records) return records.error();
  bool written = false;
  for (const auto& record : *records) {
    if (record.target.value("setting", "") != setting.guid) continue;
    auto wrote = write_saved_indexes(record);
    if (!wrote) return wrote.error();
    written |= *wrote;
    // The indexes before Kelvra's first change are back (or their scheme is gone).
    auto retired = retire_undo_record(kPowerSettingUndoKind, record.target);
    if (!retired) return retired;
  }
  if (!written) return ok_status();
  return reactivate_active_scheme();
}

Status restore_power_record(const UndoRecord& record) {
  if (record.kind == kActiveSchemeUndoKind) {
    if (!record.before.is_string()) return AppError::message("No power scheme was saved");
    return power_set_active_scheme(record.before.get<std::string>());
  }
  if (record.kind == kCreatedSchemeUndoKind) {
    std::string scheme = record.target.value("scheme", "");
    auto exists = scheme_exists(scheme);
    if (!exists) return exists.error();
    if (!*exists) return ok_status();
    return power_delete_scheme(scheme);
  }
  auto wrote = write_saved_indexes(record);
  if (!wrote) return wrote.error();
  if (!*wrote) return ok_status();
  return reactivate_active_scheme();
}

Result<std::optional<Json>> power_record_state(const UndoRecord& record) {
  if (record.kind == kActiveSchemeUndoKind) {
    auto scheme = get_active_scheme();
    if (!scheme) return scheme.error();
    return std::optional(Json(*scheme));
  }
  if (record.kind != kPowerSettingUndoKind) return std::optional<Json>{};
  std::string scheme = record.target.value("scheme", "");
  auto exists = scheme_exists(scheme);
  if (!exists) return exists.error();
  if (!*exists) return std::optional<Json>{};
  auto indexes = read_indexes(scheme, record.target.value("setting", ""));
  if (!indexes) return indexes.error();
  return std::optional(std::move(*indexes));
}

}  // namespace kelvra
