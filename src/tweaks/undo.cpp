#include "tweaks/undo.h"

#include "backup/backup.h"
#include "hardware/gpu_boost.h"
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

Result<uint32_t> revert_all_tweaks() {
  auto sessions = revert_backup_sessions();
  if (!sessions) return sessions.error();
  auto walked = revert_undo_journal(restore_undo_record, [](const UndoRecord& record) {
    return record.kind == kCreatedSchemeUndoKind;
  });
  if (!walked) return walked.error();
  return *sessions;
}

}  // namespace kelvra
