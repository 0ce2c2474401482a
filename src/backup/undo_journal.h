#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "backup/backup.h"
#include "core/json.h"
#include "core/record.h"
#include "core/result.h"

namespace kelvra {

// One change Kelvra made to the machine, with the state before Kelvra's first change of it.
// `kind` names the subsystem that captures and restores it; `target` says which setting of that
// kind (its members depend on the kind); `before` is the captured state. `restoreError` is the
// reason the last "Revert all" could not put it back.
struct UndoRecord {
  std::string kind;
  Json target;
  Json before;
  std::string what;
  std::string recordedAt;
  std::optional<std::string> restoreError;
};
KELVRA_RECORD(UndoRecord, kind, target, before, what, recordedAt, restoreError)

// What the last "Revert all" put back and what it could not.
struct UndoFailure {
  std::string what;
  std::string error;
};
KELVRA_RECORD(UndoFailure, what, error)

struct RevertSummary {
  std::string revertedAt;
  std::vector<std::string> restored;
  std::vector<UndoFailure> failed;
};
KELVRA_RECORD(RevertSummary, revertedAt, restored, failed)

// undo_journal.json: records oldest first.
struct UndoJournal {
  std::vector<UndoRecord> records;
  std::optional<RevertSummary> lastRevert;
};
KELVRA_RECORD(UndoJournal, records, lastRevert)

inline constexpr const char* kUndoJournalDocument = "undo_journal.json";

// A missing undo_journal.json reads as the registry entries of backups.json, oldest first: the
// values an earlier Kelvra saved there are the state before its changes.
Result<UndoJournal> read_undo_journal();

// Saves the state before a change, durably, unless a record of the same kind and target is kept
// already (the state before Kelvra's first change is the one to go back to). `read_before` is
// called only when a record is needed. Fails, naming `what`, when the journal cannot be read, the
// state cannot be read or the journal cannot be written: the caller then leaves the change
// unmade.
Status record_prior_state(const std::string& kind, const Json& target, const std::string& what,
                          const std::function<Result<Json>()>& read_before);

// "Could not save the state of {what} before changing it, so it was not changed: {reason}".
AppError state_not_saved(const std::string& what, const AppError& reason);

// The kept record of this kind and target, if any.
Result<std::optional<UndoRecord>> find_undo_record(const std::string& kind, const Json& target);

// Drops the kept record of this kind and target, if any: the change it recorded was undone
// outside "Revert all".
Status retire_undo_record(const std::string& kind, const Json& target);

// The kept records of this kind, oldest first.
Result<std::vector<UndoRecord>> undo_records_of(const std::string& kind);

// Walks the journal newest first under its lock: `restore` puts one record back; the records it
// restored are dropped and the ones it could not are kept with their error. `last` tells which
// kinds go after all the others (a power scheme can be deleted only once another is active).
// Answers the summary, which is also kept in the journal.
Result<RevertSummary> revert_undo_journal(const std::function<Status(const UndoRecord&)>& restore,
                                          const std::function<bool(const UndoRecord&)>& last);

Result<std::optional<RevertSummary>> last_revert_summary();

// The registry kind: a value as `read_for_backup` copies it.
inline constexpr const char* kRegistryUndoKind = "registry";

// Saves the registry value before a change: in the journal (which must succeed) and, when a
// backup session is open, in backups.json as well.
Status save_registry_value_before(const std::string& hive, const std::string& path,
                                  const std::string& value_name);
// The same in the journal only: for the writes of a revert, which backup sessions do not keep.
Status journal_registry_value_before(const std::string& hive, const std::string& path,
                                     const std::string& value_name);

// The value as it was before Kelvra's first change: the journal's record of it, else (for a
// value saved by a Kelvra that kept only backups.json) the newest backups.json entry that does
// not hold `written` itself. nullopt when neither saved it.
Result<std::optional<RegistryBackupEntry>> saved_registry_entry(const std::string& hive,
                                                                const std::string& path,
                                                                const std::string& value_name,
                                                                const BackupValue& written);

Status restore_registry_record(const UndoRecord& record);

}  // namespace kelvra
