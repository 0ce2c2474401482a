#include "backup/backup.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include <fmt/format.h>

#include "core/data_store.h"
#include "core/ids.h"
#include "core/machine_lock.h"
#include "core/time.h"
#include "platform/process_runner.h"
#include "platform/system.h"
#include "platform/user_hives.h"
#include "platform/registry.h"
#include "platform/script_name.h"

namespace kelvra {
namespace {

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

Result<BackupManifest> read_manifest_locked() {
  return read_document<BackupManifest>(kBackupsDocument, BackupManifest{});
}

Status write_manifest_locked(const BackupManifest& manifest) {
  return write_document(kBackupsDocument, to_json(manifest));
}

}  // namespace

// backups.json is replaced whole, so a read needs no lock; every read-modify-write holds the
// machine lock, so neither this process's threads nor another Kelvra lose an update.
Result<BackupManifest> read_backup_manifest() {
  return read_manifest_locked();
}

std::string registry_value_what(const std::string& hive, const std::string& path,
                                const std::string& value_name) {
  return "the registry value " + hive + "\\" + path + "\\" + value_name;
}

std::string restore_point_script() {
  return named_script("restore-point",
                      fmt::format("Checkpoint-Computer -Description '{}' -RestorePointType "
                                  "'MODIFY_SETTINGS' -WarningAction Stop",
                                  quote_ps("Kelvra optimization session")));
}

Result<BackupSession> create_backup_session(const std::vector<std::string>& tweak_ids,
                                            const std::string& note) {
  auto restore_point = run_powershell(restore_point_script());
  if (!restore_point) return restore_point.error();

  BackupSession session;
  if (restore_point->exit_code == 0) session.restorePointId = new_uuid_v4();
  session.id = new_uuid_v4();
  session.createdAt = now_rfc3339();
  session.tweakIds = tweak_ids;
  session.note = note;

  auto lock = lock_machine(kMachineLockWait);
  if (!lock) return lock.error();
  auto manifest = read_manifest_locked();
  if (!manifest) return manifest.error();
  manifest->sessions.push_back(session);
  auto saved = write_manifest_locked(*manifest);
  if (!saved) return saved.error();
  return session;
}

namespace {

// The session a scope on this thread names; empty for the newest.
thread_local std::string scoped_session_id;

}  // namespace

BackupSessionScope::BackupSessionScope(std::string session_id)
    : previous_(std::exchange(scoped_session_id, std::move(session_id))) {}

BackupSessionScope::~BackupSessionScope() {
  scoped_session_id = std::move(previous_);
}

void record_backup_entry(const RegistryBackupEntry& entry) {
  auto lock = lock_machine(kMachineLockWait);
  if (!lock) return;
  auto manifest = read_manifest_locked();
  if (!manifest || manifest->sessions.empty()) return;
  auto session = std::find_if(manifest->sessions.begin(), manifest->sessions.end(),
                              [](const BackupSession& s) { return s.id == scoped_session_id; });
  if (session == manifest->sessions.end()) session = std::prev(manifest->sessions.end());
  session->registryEntries.push_back(entry);
  (void)write_manifest_locked(*manifest);
}

Status restore_backup_entry(const RegistryBackupEntry& entry) {
  if (!parse_hive(entry.hive)) return AppError::message("Unsupported hive for restore");
  // "HKCU" is the hive of whoever ran the Kelvra that saved the value. A process that runs as
  // LocalSystem has the system account's own there, so the value stays saved for a run as the
  // user rather than being written into the wrong hive.
  if (platform::runs_as_local_system() && equals_ignoring_case(resolve_hive(entry.hive), "HKCU")) {
    return AppError::message(
        "Saved from the signed-in user's own registry (HKCU): run Revert all as that user to "
        "restore it");
  }
  // A value that already is as it was saved is left alone: a write that Windows refused (a
  // standard user's HKLM) changed nothing, so its revert has nothing to write either.
  BackupValue now = read_for_backup(entry.hive, entry.path, entry.valueName);
  bool unchanged = entry.existed ? now.existed && now.kind == entry.kind && now.data == entry.data
                                 : !now.existed;
  if (unchanged) return ok_status();
  if (entry.existed) {
    return write_backup_value(entry.hive, entry.path, entry.valueName,
                              BackupValue{entry.kind, entry.data, true});
  }
  return delete_value(entry.hive, entry.path, entry.valueName);
}

Result<std::optional<RegistryBackupEntry>> newest_backup_entry(const std::string& hive,
                                                               const std::string& path,
                                                               const std::string& value_name,
                                                               const BackupValue& written) {
  auto manifest = read_backup_manifest();
  if (!manifest) return manifest.error();
  for (auto session = manifest->sessions.rbegin(); session != manifest->sessions.rend();
       ++session) {
    for (auto entry = session->registryEntries.rbegin(); entry != session->registryEntries.rend();
         ++entry) {
      if (!equals_ignoring_case(entry->hive, hive) || !equals_ignoring_case(entry->path, path) ||
          !equals_ignoring_case(entry->valueName, value_name)) {
        continue;
      }
      bool saved_written = entry->existed && written.existed && entry->kind == written.kind &&
                           entry->data == written.data;
      if (!saved_written) return std::optional(*entry);
    }
  }
  return std::optional<RegistryBackupEntry>{};
}

Result<BackupRevert> revert_backup_sessions() {
  auto lock = lock_machine(kMachineLockWait);
  if (!lock) return lock.error();
  auto manifest = read_manifest_locked();
  if (!manifest) return manifest.error();
  BackupRevert result;
  BackupManifest remaining;
  for (auto session = manifest->sessions.rbegin(); session != manifest->sessions.rend();
       ++session) {
    std::vector<RegistryBackupEntry> kept;
    for (auto entry = session->registryEntries.rbegin(); entry != session->registryEntries.rend();
         ++entry) {
      auto restored = restore_backup_entry(*entry);
      if (restored) continue;
      result.failed.push_back(BackupEntryFailure{*entry, restored.error().display()});
      kept.insert(kept.begin(), *entry);
    }
    if (kept.empty()) {
      ++result.sessions;
      continue;
    }
    BackupSession unfinished = *session;
    unfinished.registryEntries = std::move(kept);
    remaining.sessions.insert(remaining.sessions.begin(), std::move(unfinished));
  }
  auto saved = write_manifest_locked(remaining);
  if (!saved) return saved.error();
  return result;
}

}  // namespace kelvra
