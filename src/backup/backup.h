#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/record.h"
#include "core/result.h"
#include "platform/registry.h"

namespace kelvra {

// One registry value as it was before a tweak changed it.
struct RegistryBackupEntry {
  std::string hive;  // as written in the catalog
  std::string path;
  std::string valueName;
  std::string kind;  // a registry type name, or "missing"
  std::optional<Json> data;
  bool existed = false;
};
KELVRA_RECORD(RegistryBackupEntry, hive, path, valueName, kind, data, existed)

struct BackupSession {
  std::string id;
  std::string createdAt;
  std::optional<std::string> restorePointId;
  std::vector<RegistryBackupEntry> registryEntries;
  std::vector<std::string> tweakIds;
  std::string note;
};
KELVRA_RECORD(BackupSession, id, createdAt, restorePointId, registryEntries, tweakIds, note)

// backups.json: sessions oldest first.
struct BackupManifest {
  std::vector<BackupSession> sessions;
};
KELVRA_RECORD(BackupManifest, sessions)

inline constexpr const char* kBackupsDocument = "backups.json";

// A missing backups.json reads as a manifest without sessions.
Result<BackupManifest> read_backup_manifest();

// The restore-point request; a restore point that Windows skips (one was made within the last
// day) warns, and -WarningAction Stop turns that warning into a failure.
std::string restore_point_script();

// Asks for a restore point, then appends a new session to backups.json and answers it.
// Fails only when PowerShell cannot be started or backups.json cannot be read or written.
Result<BackupSession> create_backup_session(const std::vector<std::string>& tweak_ids,
                                            const std::string& note);

// Appends the entry to the session of this thread's scope, else to the newest. Without a session,
// or when backups.json cannot be read or written, the entry is dropped: the registry write that
// follows goes ahead anyway.
void record_backup_entry(const RegistryBackupEntry& entry);

// While alive, the registry values this thread backs up go into the session with this id
// instead of the newest one: an optimizer run keeps its values in its own session even when the
// page opens a session of its own between two of its trials.
class BackupSessionScope {
 public:
  explicit BackupSessionScope(std::string session_id);
  ~BackupSessionScope();
  BackupSessionScope(const BackupSessionScope&) = delete;
  BackupSessionScope& operator=(const BackupSessionScope&) = delete;

 private:
  std::string previous_;
};

// Writes one saved value back: with its own type when it existed, deleted when it did not.
Status restore_backup_entry(const RegistryBackupEntry& entry);

// The entry saved last for this value across all sessions, passing over entries that saved
// `written` itself: those were left by an earlier apply of the same change and hold nothing of
// the user's. nullopt when there is none; an unreadable backups.json is its read error.
Result<std::optional<RegistryBackupEntry>> newest_backup_entry(const std::string& hive,
                                                               const std::string& path,
                                                               const std::string& value_name,
                                                               const BackupValue& written);

// "the registry value {hive}\{path}\{valueName}": how messages name a saved value.
std::string registry_value_what(const std::string& hive, const std::string& path,
                                const std::string& value_name);

// An entry that could not be written back, with the reason.
struct BackupEntryFailure {
  RegistryBackupEntry entry;
  std::string error;
};

// What a walk of backups.json did: the sessions restored whole (and removed) and the entries
// that could not be restored (kept in their sessions, to be tried again).
struct BackupRevert {
  uint32_t sessions = 0;
  std::vector<BackupEntryFailure> failed;
};

// Restores every session (newest first, entries last to first so the oldest saved value wins).
// An entry that fails does not stop the walk: it stays in backups.json with its session, and the
// sessions restored whole are removed. Fails only when backups.json cannot be read or written.
Result<BackupRevert> revert_backup_sessions();

}  // namespace kelvra
