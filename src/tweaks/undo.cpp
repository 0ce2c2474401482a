#include "tweaks/undo.h"

#include "backup/backup.h"
#include "core/machine_lock.h"
#include "hardware/gpu_boost.h"
#include "platform/process_runner.h"
#include "hardware/timer_service.h"
#include "tweaks/network_actions.h"
#include "tweaks/power_plan.h"

namespace kelvra {

Status restore_undo_record(const UndoRecord& record) {
  const std::string& kind = record.kind;
  if (kind == kRegistryUndoKind) return restore_registry_record(record);
  if (kind == kPowerSettingUndoKind || kind == kActiveSchemeUndoKind ||
      kind == kCreatedSchemeUndoKind) {
    return restore_power_record(record);
  }
  if (kind == kGpuPowerLimitUndoKind) return restore_gpu_power_limit_record(record);
  if (kind == kTimerRequestUndoKind) return restore_timer_request_record(record);
  return restore_network_record(record);
}

namespace {

// The target's state now, for the kinds whose records keep what Kelvra wrote; nullopt for others.
Result<std::optional<Json>> record_target_state(const UndoRecord& record) {
  if (record.kind == kRegistryUndoKind) {
    return std::optional(registry_value_state(record.target.value("hive", ""),
                                              record.target.value("path", ""),
                                              record.target.value("valueName", "")));
  }
  if (record.kind == kPowerSettingUndoKind || record.kind == kActiveSchemeUndoKind) {
    return power_record_state(record);
  }
  return std::optional<Json>{};
}

// Restores the record unless its setting no longer holds what Kelvra wrote.
Status restore_unless_changed(const UndoRecord& record) {
  if (record.written) {
    auto now = record_target_state(record);
    if (!now) return now.error();
    if (now->has_value() && **now != *record.written && **now != record.before) {
      return changed_since_kelvra();
    }
  }
  return restore_undo_record(record);
}

}  // namespace

Result<uint32_t> revert_all_tweaks(std::chrono::milliseconds restore_limit,
                                   ChangedSettings changed) {
  // The whole walk is one change of the machine: no other Kelvra records or changes anything
  // between the two walks or in the middle of one.
  auto lock = lock_machine(kMachineLockWait);
  if (!lock) return lock.error();
  DefaultTimeLimitScope limit(restore_limit);
  uint32_t sessions = 0;
  std::vector<UndoFailure> failed;
  auto backups = revert_backup_sessions();
  if (backups) {
    sessions = backups->sessions;
    for (const auto& failure : backups->failed) {
      const RegistryBackupEntry& entry = failure.entry;
      failed.push_back(UndoFailure{
          registry_value_what(entry.hive, entry.path, entry.valueName) + " (backups.json)",
          failure.error});
    }
  } else {
    failed.push_back(UndoFailure{kBackupsDocument, backups.error().display()});
  }
  auto walked = revert_undo_journal(
      changed == ChangedSettings::restore ? restore_undo_record : restore_unless_changed,
      [](const UndoRecord& record) { return record.kind == kCreatedSchemeUndoKind; },
      std::move(failed));
  if (!walked) return walked.error();
  return sessions;
}

}  // namespace kelvra
