#include "backup/backup.h"

#include <algorithm>
#include <cctype>
#include <mutex>

#include <fmt/format.h>

#include "core/data_store.h"
#include "core/ids.h"
#include "core/time.h"
#include "platform/process_runner.h"
#include "platform/registry.h"

namespace kelvra {
namespace {

// backups.json is changed by the command thread and by the auto-optimizer's worker; every
// read-modify-write holds this lock so no update is lost.
std::mutex& backups_mutex() {
  static std::mutex mutex;
  return mutex;
}

bool equals_ignoring_case(std::string_view a, std::string_view b) {
  return a.size() == b.size() &&
         std::equal(a.begin(), a.end(), b.begin(), [](unsigned char x, unsigned char y) {
           return std::tolower(x) == std::tolower(y);
         });
}

RegistryBackupEntry entry_from_json(const Json& json) {
  RegistryBackupEntry entry;
  entry.hive = json_required<std::string>(json, "hive");
  entry.path = json_required<std::string>(json, "path");
  entry.valueName = json_required<std::string>(json, "valueName");
  entry.kind = json_required<std::string>(json, "kind");
  auto data = json.find("data");
  if (data != json.end() && !data->is_null()) entry.data = *data;
  entry.existed = json_required<bool>(json, "existed");
  return entry;
}

BackupSession session_from_json(const Json& json) {
  BackupSession session;
  session.id = json_required<std::string>(json, "id");
  session.createdAt = json_required<std::string>(json, "createdAt");
  session.restorePointId = json_optional_member<std::string>(json, "restorePointId");
  for (const auto& entry : json_required<Json>(json, "registryEntries")) {
    session.registryEntries.push_back(entry_from_json(entry));
  }
  session.tweakIds = json_required<std::vector<std::string>>(json, "tweakIds");
  session.note = json_required<std::string>(json, "note");
  return session;
}

Result<BackupManifest> read_manifest_locked() {
  return read_document<BackupManifest>(kBackupsDocument, BackupManifest{},
                                       backup_manifest_from_json);
}

Status write_manifest_locked(const BackupManifest& manifest) {
  return write_document(kBackupsDocument, backup_manifest_json(manifest));
}

}  // namespace

Json backup_entry_json(const RegistryBackupEntry& entry) {
  return Json{{"hive", entry.hive},
              {"path", entry.path},
              {"valueName", entry.valueName},
              {"kind", entry.kind},
              {"data", entry.data ? *entry.data : Json(nullptr)},
              {"existed", entry.existed}};
}

Json backup_session_json(const BackupSession& session) {
  Json entries = Json::array();
  for (const auto& entry : session.registryEntries) entries.push_back(backup_entry_json(entry));
  return Json{{"id", session.id},
              {"createdAt", session.createdAt},
              {"restorePointId", json_optional(session.restorePointId)},
              {"registryEntries", entries},
              {"tweakIds", session.tweakIds},
              {"note", session.note}};
}

Json backup_manifest_json(const BackupManifest& manifest) {
  return Json{{"sessions", json_array(manifest.sessions, backup_session_json)}};
}

BackupManifest backup_manifest_from_json(const Json& json) {
  BackupManifest manifest;
  for (const auto& session : json_required<Json>(json, "sessions")) {
    manifest.sessions.push_back(session_from_json(session));
  }
  return manifest;
}

Result<BackupManifest> read_backup_manifest() {
  std::lock_guard lock(backups_mutex());
  return read_manifest_locked();
}

std::string restore_point_script() {
  return fmt::format(
      "Checkpoint-Computer -Description '{}' -RestorePointType 'MODIFY_SETTINGS' "
      "-WarningAction Stop",
      quote_ps("Kelvra optimization session"));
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

  std::lock_guard lock(backups_mutex());
  auto manifest = read_manifest_locked();
  if (!manifest) return manifest.error();
  manifest->sessions.push_back(session);
  auto saved = write_manifest_locked(*manifest);
  if (!saved) return saved.error();
  return session;
}

void record_backup_entry(const RegistryBackupEntry& entry) {
  std::lock_guard lock(backups_mutex());
  auto manifest = read_manifest_locked();
  if (!manifest || manifest->sessions.empty()) return;
  manifest->sessions.back().registryEntries.push_back(entry);
  (void)write_manifest_locked(*manifest);
}

Status restore_backup_entry(const RegistryBackupEntry& entry) {
  if (!parse_hive(entry.hive)) return AppError::message("Unsupported hive for restore");
  if (entry.existed) {
    return write_backup_value(entry.hive, entry.path, entry.valueName,
                              BackupValue{entry.kind, entry.data, true});
  }
  return delete_value(entry.hive, entry.path, entry.valueName);
}

std::optional<RegistryBackupEntry> newest_backup_entry(const std::string& hive,
                                                       const std::string& path,
                                                       const std::string& value_name) {
  auto manifest = read_backup_manifest();
  if (!manifest) return std::nullopt;
  for (auto session = manifest->sessions.rbegin(); session != manifest->sessions.rend();
       ++session) {
    for (auto entry = session->registryEntries.rbegin(); entry != session->registryEntries.rend();
         ++entry) {
      if (equals_ignoring_case(entry->hive, hive) && equals_ignoring_case(entry->path, path) &&
          equals_ignoring_case(entry->valueName, value_name)) {
        return *entry;
      }
    }
  }
  return std::nullopt;
}

Result<uint32_t> revert_all_tweaks() {
  std::lock_guard lock(backups_mutex());
  auto manifest = read_manifest_locked();
  if (!manifest) return manifest.error();
  for (auto session = manifest->sessions.rbegin(); session != manifest->sessions.rend();
       ++session) {
    for (auto entry = session->registryEntries.rbegin(); entry != session->registryEntries.rend();
         ++entry) {
      auto restored = restore_backup_entry(*entry);
      if (!restored) return restored.error();
    }
  }
  auto count = static_cast<uint32_t>(manifest->sessions.size());
  auto saved = write_manifest_locked(BackupManifest{});
  if (!saved) return saved.error();
  return count;
}

}  // namespace kelvra
