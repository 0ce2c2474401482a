#include "backup/undo_journal.h"

#include <algorithm>

#include "core/data_store.h"
#include "core/machine_lock.h"
#include "core/time.h"
#include "platform/registry.h"
#include "platform/user_hives.h"

namespace kelvra {
namespace {

Json registry_target(const std::string& hive, const std::string& path,
                     const std::string& value_name) {
  return {{"hive", hive}, {"path", path}, {"valueName", value_name}};
}

Result<UndoJournal> read_journal_locked() {
  auto stored = read_document<std::optional<UndoJournal>>(
      kUndoJournalDocument, std::nullopt,
      [](const Json& json) { return std::optional(read_record<UndoJournal>(json)); });
  if (!stored) return stored.error();
  if (stored->has_value()) return std::move(**stored);
  auto manifest = read_backup_manifest();
  if (!manifest) return manifest.error();
  UndoJournal journal;
  for (const auto& session : manifest->sessions) {
    for (const auto& entry : session.registryEntries) {
      Json target = registry_target(entry.hive, entry.path, entry.valueName);
      bool kept = std::any_of(journal.records.begin(), journal.records.end(),
                              [&](const UndoRecord& r) { return r.target == target; });
      if (kept) continue;
      journal.records.push_back(
          UndoRecord{kRegistryUndoKind, target, to_json(entry),
                     registry_value_what(entry.hive, entry.path, entry.valueName),
                     session.createdAt, std::nullopt});
    }
  }
  return journal;
}

Status write_journal_locked(const UndoJournal& journal) {
  return write_document(kUndoJournalDocument, to_json(journal));
}

// The kept record of this kind and target in a journal read under the lock, or end().
std::vector<UndoRecord>::iterator kept_record(UndoJournal& journal, const std::string& kind,
                                              const Json& target) {
  return std::find_if(journal.records.begin(), journal.records.end(),
                      [&](const UndoRecord& r) { return r.kind == kind && r.target == target; });
}

}  // namespace

AppError state_not_saved(const std::string& what, const AppError& reason) {
  return AppError::message("Could not save the state of " + what +
                           " before changing it, so it was not changed: " + reason.display());
}

// The journal is replaced whole, so a read needs no lock. Every change of it is a read-modify-
// write under the machine lock: the command thread, the optimizer's worker, the watcher's
// configuration and another Kelvra all record changes.
Result<UndoJournal> read_undo_journal() {
  return read_journal_locked();
}

Status record_prior_state(const std::string& kind, const Json& target, const std::string& what,
                          const std::function<Result<Json>()>& read_before) {
  auto lock = lock_machine(kMachineLockWait);
  if (!lock) return state_not_saved(what, lock.error());
  auto journal = read_journal_locked();
  if (!journal) return state_not_saved(what, journal.error());
  auto kept = kept_record(*journal, kind, target);
  if (kept != journal->records.end()) {
    // Until the change is made and its result kept, the record has no value of Kelvra's to
    // compare with: a process that ends in between leaves a record restored whatever it holds.
    if (!kept->written) return ok_status();
    kept->written.reset();
    auto saved = write_journal_locked(*journal);
    if (!saved) return state_not_saved(what, saved.error());
    return ok_status();
  }
  auto before = read_before();
  if (!before) return state_not_saved(what, before.error());
  journal->records.push_back(
      UndoRecord{kind, target, std::move(*before), what, now_rfc3339(), std::nullopt});
  auto saved = write_journal_locked(*journal);
  if (!saved) return state_not_saved(what, saved.error());
  return ok_status();
}

void record_written_state(const std::string& kind, const Json& target,
                          const std::function<Result<Json>()>& read_now) {
  auto lock = lock_machine(kMachineLockWait);
  if (!lock) return;
  auto journal = read_journal_locked();
  if (!journal) return;
  auto record = kept_record(*journal, kind, target);
  if (record == journal->records.end()) return;
  auto now = read_now();
  if (!now) return;
  record->written = std::move(*now);
  (void)write_journal_locked(*journal);
}

Status retire_undo_record(const std::string& kind, const Json& target) {
  auto lock = lock_machine(kMachineLockWait);
  if (!lock) return lock.error();
  auto journal = read_journal_locked();
  if (!journal) return journal.error();
  auto record = kept_record(*journal, kind, target);
  if (record == journal->records.end()) return ok_status();
  journal->records.erase(record);
  return write_journal_locked(*journal);
}

AppError changed_since_kelvra() {
  return AppError::message("changed since Kelvra set it");
}

bool is_changed_since_kelvra(const AppError& error) {
  return error.display() == changed_since_kelvra().display();
}

Result<std::optional<UndoRecord>> find_undo_record(const std::string& kind, const Json& target) {
  auto records = undo_records_of(kind);
  if (!records) return records.error();
  for (auto& record : *records) {
    if (record.target == target) return std::optional(std::move(record));
  }
  return std::optional<UndoRecord>{};
}

Result<std::vector<UndoRecord>> undo_records_of(const std::string& kind) {
  auto journal = read_undo_journal();
  if (!journal) return journal.error();
  std::vector<UndoRecord> records;
  for (auto& record : journal->records) {
    if (record.kind == kind) records.push_back(std::move(record));
  }
  return records;
}

Result<RevertSummary> revert_undo_journal(const std::function<Status(const UndoRecord&)>& restore,
                                          const std::function<bool(const UndoRecord&)>& last,
                                          std::vector<UndoFailure> earlier_failures) {
  auto lock = lock_machine(kMachineLockWait);
  if (!lock) return lock.error();
  auto journal = read_journal_locked();
  if (!journal) return journal.error();
  // Newest first, although no outcome depends on that order: no two records share a target, each
  // holds the state before Kelvra's first change of it, and putting back a power setting sets the
  // active scheme active again, so whichever scheme ends active runs with its stored settings.
  // What must wait is a scheme Kelvra created: it can be deleted only once another is active.
  std::vector<size_t> order;
  for (size_t i = journal->records.size(); i-- > 0;) {
    if (!last(journal->records[i])) order.push_back(i);
  }
  for (size_t i = journal->records.size(); i-- > 0;) {
    if (last(journal->records[i])) order.push_back(i);
  }
  RevertSummary summary{now_rfc3339(), {}, std::move(earlier_failures), std::nullopt};
  std::vector<std::string> changed_since;
  std::vector<bool> keep(journal->records.size(), false);
  for (size_t i : order) {
    UndoRecord& record = journal->records[i];
    Status restored = restore(record);
    if (restored) {
      record.restoreError.reset();
      summary.restored.push_back(record.what);
    } else if (is_changed_since_kelvra(restored.error())) {
      record.restoreError = restored.error().display();
      changed_since.push_back(record.what);
      keep[i] = true;
    } else {
      record.restoreError = restored.error().display();
      summary.failed.push_back(UndoFailure{record.what, *record.restoreError});
      keep[i] = true;
    }
  }
  summary.changedSince = std::move(changed_since);
  UndoJournal remaining;
  for (size_t i = 0; i < journal->records.size(); ++i) {
    if (keep[i]) remaining.records.push_back(std::move(journal->records[i]));
  }
  remaining.lastRevert = summary;
  auto saved = write_journal_locked(remaining);
  if (!saved) return saved.error();
  return summary;
}

Result<std::optional<RevertSummary>> last_revert_summary() {
  auto journal = read_undo_journal();
  if (!journal) return journal.error();
  return journal->lastRevert;
}

namespace {

RegistryBackupEntry registry_entry_now(const std::string& hive, const std::string& path,
                                       const std::string& value_name) {
  BackupValue now = read_for_backup(hive, path, value_name);
  return RegistryBackupEntry{hive, path, value_name, now.kind, now.data, now.existed};
}

// Every registry record names the hive itself: "HKCU" in a user hive's scope is recorded as that
// profile's hive, so a later Revert all, in whatever process, restores that user's value.
Result<RegistryBackupEntry> journal_registry_value(const std::string& named_hive,
                                                   const std::string& path,
                                                   const std::string& value_name) {
  const std::string hive = resolve_hive(named_hive);
  if (!parse_hive(hive)) return AppError::message("Unsupported hive: " + hive);
  RegistryBackupEntry entry = registry_entry_now(hive, path, value_name);
  auto recorded = record_prior_state(kRegistryUndoKind, registry_target(hive, path, value_name),
                                     registry_value_what(hive, path, value_name),
                                     [&]() -> Result<Json> { return to_json(entry); });
  if (!recorded) return recorded.error();
  return entry;
}

}  // namespace

Status save_registry_value_before(const std::string& hive, const std::string& path,
                                  const std::string& value_name) {
  auto entry = journal_registry_value(hive, path, value_name);
  if (!entry) return entry.error();
  // backups.json keeps its sessions' values as it always has; the journal is what makes the
  // change undoable, so a session that cannot be written does not stop it.
  record_backup_entry(*entry);
  return ok_status();
}

Status journal_registry_value_before(const std::string& hive, const std::string& path,
                                     const std::string& value_name) {
  auto entry = journal_registry_value(hive, path, value_name);
  if (!entry) return entry.error();
  return ok_status();
}

Result<std::optional<RegistryBackupEntry>> saved_registry_entry(const std::string& named_hive,
                                                                const std::string& path,
                                                                const std::string& value_name,
                                                                const BackupValue& written) {
  const std::string hive = resolve_hive(named_hive);
  auto record = find_undo_record(kRegistryUndoKind, registry_target(hive, path, value_name));
  if (!record) return record.error();
  if (!record->has_value()) return newest_backup_entry(hive, path, value_name, written);
  try {
    return std::optional(read_record<RegistryBackupEntry>((*record)->before));
  } catch (const nlohmann::json::exception& e) {
    return AppError::json(json_error_text(e));
  }
}

Status restore_registry_record(const UndoRecord& record) {
  try {
    return restore_backup_entry(read_record<RegistryBackupEntry>(record.before));
  } catch (const nlohmann::json::exception& e) {
    return AppError::json(json_error_text(e));
  }
}

Json registry_value_state(const std::string& hive, const std::string& path,
                          const std::string& value_name) {
  return to_json(registry_entry_now(resolve_hive(hive), path, value_name));
}

void record_registry_value_written(const std::string& named_hive, const std::string& path,
                                   const std::string& value_name) {
  const std::string hive = resolve_hive(named_hive);
  record_written_state(
      kRegistryUndoKind, registry_target(hive, path, value_name),
      [&]() -> Result<Json> { return registry_value_state(hive, path, value_name); });
}

void settle_registry_value_reverted(const std::string& named_hive, const std::string& path,
                                    const std::string& value_name) {
  const std::string hive = resolve_hive(named_hive);
  Json target = registry_target(hive, path, value_name);
  auto record = find_undo_record(kRegistryUndoKind, target);
  if (!record || !record->has_value()) return;
  Json now = registry_value_state(hive, path, value_name);
  if (now == (*record)->before) {
    (void)retire_undo_record(kRegistryUndoKind, target);
    return;
  }
  record_written_state(kRegistryUndoKind, target, [&]() -> Result<Json> { return now; });
}

}  // namespace kelvra
