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
// reason the last "Revert all" could not put it back. `written` is the state Kelvra's last change
// left, in the form of `before`, where its kind keeps it: a setting that no longer holds it was
// changed since, by the user or another program, and "Revert all" leaves it.
struct UndoRecord {
  std::string kind;
  Json target;
  Json before;
  std::string what;
  std::string recordedAt;
  std::optional<std::string> restoreError;
  std::optional<Json> written;
};
KELVRA_RECORD(UndoRecord, kind, target, before, what, recordedAt, restoreError, written)

// What the last "Revert all" put back and what it could not.
struct UndoFailure {
  std::string what;
  std::string error;
};
KELVRA_RECORD(UndoFailure, what, error)

// `changedSince`: settings left as they are because they no longer hold what Kelvra set (they
// stay recorded, to be restored anyway on request).
struct RevertSummary {
  std::string revertedAt;
  std::vector<std::string> restored;
  std::vector<UndoFailure> failed;
  std::optional<std::vector<std::string>> changedSince;
};
KELVRA_RECORD(RevertSummary, revertedAt, restored, failed, changedSince)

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
// already (the state before Kelvra's first change is the one to go back to); a kept record loses
// its `written` until the change's result is kept again. `read_before` is
// called only when a record is needed. Fails, naming `what`, when the journal cannot be read, the
// state cannot be read or the journal cannot be written: the caller then leaves the change
// unmade.
Status record_prior_state(const std::string& kind, const Json& target, const std::string& what,
                          const std::function<Result<Json>()>& read_before);

// "Could not save the state of {what} before changing it, so it was not changed: {reason}".
AppError state_not_saved(const std::string& what, const AppError& reason);

// Keeps the state a change left (`read_now`, in the form of the record's `before`) on the kept
// record of this kind and target. Without a record, or when the state cannot be read or kept, the
// record stays without it and "Revert all" restores the setting whatever it holds then.
void record_written_state(const std::string& kind, const Json& target,
                          const std::function<Result<Json>()>& read_now);

// Drops the kept record of this kind and target, if any: the change it recorded was undone
// outside "Revert all" (a revert put back the state before Kelvra's first change).
Status retire_undo_record(const std::string& kind, const Json& target);

// "changed since Kelvra set it": the reason a restore leaves a setting as the user set it.
AppError changed_since_kelvra();
bool is_changed_since_kelvra(const AppError& error);

// The kept record of this kind and target, if any.
Result<std::optional<UndoRecord>> find_undo_record(const std::string& kind, const Json& target);

// The kept records of this kind, oldest first.
Result<std::vector<UndoRecord>> undo_records_of(const std::string& kind);

// Walks the journal newest first under the machine lock: `restore` puts one record back; the
// records it restored are dropped and the ones it could not are kept with their error (those it
// left with `changed_since_kelvra()` are listed in the summary's `changedSince`). `last`
// tells which kinds go after all the others (a power scheme can be deleted only once another is
// active). `earlier_failures` (of the backups walk before it) head the summary's failures.
// Answers the summary, which is also kept in the journal.
Result<RevertSummary> revert_undo_journal(const std::function<Status(const UndoRecord&)>& restore,
                                          const std::function<bool(const UndoRecord&)>& last,
                                          std::vector<UndoFailure> earlier_failures = {});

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

// The registry value as its record keeps it, read now.
Json registry_value_state(const std::string& hive, const std::string& path,
                          const std::string& value_name);

// After Kelvra wrote the value: keeps what it holds now on its record.
void record_registry_value_written(const std::string& hive, const std::string& path,
                                   const std::string& value_name);

// After a revert wrote the value: its record is retired when the value holds the state before
// Kelvra's first change again, else it keeps what the value holds now.
void settle_registry_value_reverted(const std::string& hive, const std::string& path,
                                    const std::string& value_name);

}  // namespace kelvra
