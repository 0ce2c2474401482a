#pragma once

#include <cstdint>

#include "backup/undo_journal.h"
#include "core/result.h"

namespace kelvra {

// Puts one journal record back through the subsystem that owns its kind.
Status restore_undo_record(const UndoRecord& record);

// "Revert all": restores the backup sessions of backups.json, then walks the undo journal newest
// first (created power schemes last, once the scheme that was active before is active again).
// Records that could not be restored stay in the journal with their error, to be tried again; the
// journal keeps the summary of what was restored and what was not. Answers the number of backup
// sessions restored; an error in backups.json stops before the journal is walked.
Result<uint32_t> revert_all_tweaks();

}  // namespace kelvra
