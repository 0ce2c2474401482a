#pragma once

#include <chrono>
#include <cstdint>

#include "backup/undo_journal.h"
#include "core/result.h"

namespace kelvra {

// How long one tool run of a restore may take.
inline constexpr std::chrono::milliseconds kRestoreTimeLimit{std::chrono::seconds(60)};

// Puts one journal record back through the subsystem that owns its kind.
Status restore_undo_record(const UndoRecord& record);

// "Revert all", under the machine lock: restores the backup sessions of backups.json, then walks
// the undo journal newest first (created power schemes last, once the scheme that was active
// before is active again). Entries and records that could not be restored stay with their error,
// to be tried again; neither walk stops at a failure, and an unreadable backups.json does not stop
// the journal's walk. The journal keeps the summary of what was restored and what was not, the
// backups' failures first. Answers the number of backup sessions restored whole; fails only when
// the journal cannot be read or written (or the lock is not had). Each tool a restore runs gets
// `restore_limit`: a restore past it fails and stays recorded, and the walk goes on. A setting
// whose record keeps what Kelvra wrote and that holds something else now was changed since:
// it is left and listed in the summary's `changedSince`, unless `changed` says to restore it
// anyway.
enum class ChangedSettings { keep, restore };
Result<uint32_t> revert_all_tweaks(std::chrono::milliseconds restore_limit = kRestoreTimeLimit,
                                   ChangedSettings changed = ChangedSettings::keep);

}  // namespace kelvra
