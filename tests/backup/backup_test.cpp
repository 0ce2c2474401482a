#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "backup/backup.h"
#include "core/data_store.h"
#include "platform/registry.h"
#include "platform/registry_os.h"
#include "support/temp_dir.h"

namespace kelvra {
namespace {

using platform::RegistryData;
using testing::SandboxedMachine;

constexpr const char* kKey = "Software\\KelvraBackupTest";

void set_raw(const std::string& name, uint32_t type, const std::string& bytes,
             const std::string& path = kKey) {
  std::string error;
  auto key = platform::registry_open(platform::RegistryRoot::CurrentUser, path,
                                     platform::RegistryAccess::AllAccess, true, error);
  ASSERT_TRUE(key) << error;
  ASSERT_TRUE(platform::registry_set(*key, name, RegistryData{type, bytes}, error)) << error;
}

// The value's type and bytes, or nullopt when it does not exist.
std::optional<RegistryData> get_raw(const std::string& name, const std::string& path = kKey) {
  std::string error;
  auto key = platform::registry_open(platform::RegistryRoot::CurrentUser, path,
                                     platform::RegistryAccess::Read, false, error);
  if (!key) return std::nullopt;
  RegistryData data;
  if (platform::registry_query(*key, name, data, error) != platform::RegistryQuery::Found) {
    return std::nullopt;
  }
  return data;
}

RegistryBackupEntry saved_copy(const std::string& name, const std::string& path = kKey) {
  BackupValue value = read_for_backup("HKCU", path, name);
  return RegistryBackupEntry{"HKCU", path, name, value.kind, value.data, value.existed};
}

std::string file_text(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

void write_file(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Little-endian bytes of every unit of the literal, embedded NULs included (not its own
// terminator).
template <size_t N>
std::string utf16le(const char16_t (&units)[N]) {
  std::string bytes;
  for (size_t i = 0; i + 1 < N; ++i) {
    char16_t unit = units[i];
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

TEST(BackupManifestTest, WithoutAFileTheManifestIsEmptyAndRevertAllWritesAnEmptyOne) {
  SandboxedMachine machine;
  auto manifest = read_backup_manifest();
  ASSERT_TRUE(manifest);
  EXPECT_TRUE(manifest->sessions.empty());
  EXPECT_EQ(to_json(*manifest).dump(), R"({"sessions":[]})");

  auto reverted = revert_backup_sessions();
  ASSERT_TRUE(reverted);
  EXPECT_EQ(reverted->sessions, 0u);
  EXPECT_EQ(file_text(machine.data_dir() / "backups.json"), "{\n  \"sessions\": []\n}");
}

TEST(BackupSessionTest, SessionIsSavedAndASkippedRestorePointIsNotRecorded) {
  SandboxedMachine machine;
  auto first = create_backup_session({"game_bar_off"}, "custom:mine");
  ASSERT_TRUE(first) << first.error().display();
  ASSERT_TRUE(first->restorePointId.has_value());
  EXPECT_EQ(first->restorePointId->size(), 36u);
  EXPECT_NE(*first->restorePointId, first->id);

  // Windows makes one restore point a day: the second request is skipped with a warning.
  auto second = create_backup_session({}, "optimization profile");
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->restorePointId.has_value());

  auto manifest = read_backup_manifest();
  ASSERT_TRUE(manifest);
  ASSERT_EQ(manifest->sessions.size(), 2u);
  Json stored = to_json(manifest->sessions[0]);
  EXPECT_EQ(stored, to_json(*first));
  EXPECT_EQ(stored["tweakIds"], Json::array({"game_bar_off"}));
  EXPECT_EQ(stored["note"], "custom:mine");
  EXPECT_TRUE(to_json(manifest->sessions[1])["restorePointId"].is_null());
}

TEST(BackupSessionTest, EntriesWithoutASessionAreDropped) {
  SandboxedMachine machine;
  record_backup_entry(saved_copy("Anything"));
  EXPECT_FALSE(std::filesystem::exists(machine.data_dir() / "backups.json"));
}

TEST(BackupRestoreTest, EveryKindComesBackWithItsOwnTypeAndBytes) {
  SandboxedMachine machine;
  struct Value {
    const char* name;
    uint32_t type;
    std::string bytes;
  };
  const Value values[] = {
      {"Multi", platform::kRegMultiSz, utf16le(u"C:\\pagefile.sys 16 4096\0D:\\p.sys\0\0")},
      {"Expand", platform::kRegExpandSz, utf16le(u"%SystemRoot%\\x\0")},
      {"Binary", platform::kRegBinary, std::string("\x00\x01\xfe\xff", 4)},
      {"BigEndian", platform::kRegDwordBigEndian, std::string("\x00\x00\x01\x02", 4)},
      {"Qword", platform::kRegQword, std::string("\x01\x00\x00\x00\x00\x00\x00\x80", 8)},
      {"Text", platform::kRegSz, utf16le(u"abc\0")},
      {"Number", platform::kRegDword, std::string("\x2a\x00\x00\x00", 4)},
      {"None", platform::kRegNone, std::string("\x07", 1)},
  };
  for (const auto& v : values) set_raw(v.name, v.type, v.bytes);

  ASSERT_TRUE(create_backup_session({}, "test"));
  for (const auto& v : values) record_backup_entry(saved_copy(v.name));
  for (const auto& v : values) set_raw(v.name, platform::kRegDword, std::string(4, '\0'));

  auto reverted = revert_backup_sessions();
  ASSERT_TRUE(reverted) << reverted.error().display();
  EXPECT_EQ(reverted->sessions, 1u);
  for (const auto& v : values) {
    auto restored = get_raw(v.name);
    ASSERT_TRUE(restored) << v.name;
    EXPECT_EQ(restored->type, v.type) << v.name;
    EXPECT_EQ(restored->bytes, v.bytes) << v.name;
  }
  EXPECT_TRUE(read_backup_manifest()->sessions.empty());
}

TEST(BackupRestoreTest, OlderSessionWinsAndValuesThatDidNotExistAreDeleted) {
  SandboxedMachine machine;
  set_raw("Shared", platform::kRegDword, std::string("\x01\x00\x00\x00", 4));
  ASSERT_TRUE(create_backup_session({}, "first"));
  record_backup_entry(saved_copy("Shared"));
  record_backup_entry(saved_copy("Created"));
  set_raw("Shared", platform::kRegDword, std::string("\x02\x00\x00\x00", 4));
  set_raw("Created", platform::kRegDword, std::string("\x05\x00\x00\x00", 4));

  ASSERT_TRUE(create_backup_session({}, "second"));
  record_backup_entry(saved_copy("Shared"));
  set_raw("Shared", platform::kRegDword, std::string("\x03\x00\x00\x00", 4));

  auto reverted = revert_backup_sessions();
  ASSERT_TRUE(reverted);
  EXPECT_EQ(reverted->sessions, 2u);
  EXPECT_EQ(get_raw("Shared")->bytes, std::string("\x01\x00\x00\x00", 4));
  EXPECT_FALSE(get_raw("Created"));
  std::string error;
  EXPECT_TRUE(platform::registry_open(platform::RegistryRoot::CurrentUser, kKey,
                                      platform::RegistryAccess::Read, false, error));
}

TEST(BackupRestoreTest, SavedTextAndNullDwordFollowTheKindRules) {
  SandboxedMachine machine;
  write_file(machine.data_dir() / "backups.json", R"({"sessions": [{
    "id": "s", "createdAt": "2026-01-01T00:00:00+00:00", "tweakIds": [], "note": "n",
    "registryEntries": [
      {"hive": "hkcu", "path": "Software\\KelvraBackupTest", "valueName": "Text",
       "kind": "REG_SZ", "data": "hello", "existed": true},
      {"hive": "HKCU", "path": "Software\\KelvraBackupTest", "valueName": "Zero",
       "kind": "REG_DWORD", "existed": true}]}]})");
  auto reverted = revert_backup_sessions();
  ASSERT_TRUE(reverted) << reverted.error().display();
  EXPECT_EQ(get_raw("Text")->type, platform::kRegSz);
  EXPECT_EQ(get_raw("Text")->bytes, utf16le(u"hello\0"));
  EXPECT_EQ(get_raw("Zero")->type, platform::kRegDword);
  EXPECT_EQ(get_raw("Zero")->bytes, std::string(4, '\0'));
}

// An entry that cannot be written back does not stop the walk: every other entry is restored, the
// failing ones stay in their sessions with their reasons, and the sessions restored whole go.
TEST(BackupRestoreTest, AFailingEntryIsKeptWithItsReasonAndTheWalkGoesOn) {
  struct Case {
    const char* profile;
    const char* entry;  // restored between two that succeed, and failing
    const char* error;
  };
  const Case cases[] = {
      {"amd-nvidia",
       R"({"hive": "HKU", "path": "x", "valueName": "a", "kind": "REG_DWORD", "data": 1,
           "existed": true})",
       "Unsupported hive for restore"},
      // A standard user may not write HKLM.
      {"standard-user",
       R"({"hive": "HKLM", "path": "SYSTEM\\CurrentControlSet\\Control\\PriorityControl",
           "valueName": "Win32PrioritySeparation", "kind": "REG_DWORD", "data": 2,
           "existed": true})",
       "Windows error: Access is denied."},
      // Nor delete a value of HKLM that did not exist before.
      {"standard-user",
       R"({"hive": "HKLM", "path": "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion",
           "valueName": "CurrentBuild", "kind": "missing", "existed": false})",
       "Windows error: Access is denied."},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.entry);
    SandboxedMachine machine(c.profile);
    const std::string later = R"({"hive": "HKCU", "path": "Software\\KelvraBackupTest",
        "valueName": "Later", "kind": "REG_DWORD", "data": 7, "existed": true})";
    const std::string earlier = R"({"hive": "HKCU", "path": "Software\\KelvraBackupTest",
        "valueName": "Earlier", "kind": "REG_DWORD", "data": 8, "existed": true})";
    write_file(machine.data_dir() / "backups.json", std::string(R"({"sessions": [
      {"id": "old", "createdAt": "2026-01-01T00:00:00+00:00", "tweakIds": [], "note": "n",
       "registryEntries": [)") + earlier + R"(]},
      {"id": "new", "createdAt": "2026-01-02T00:00:00+00:00", "tweakIds": [], "note": "n",
       "registryEntries": [)" + c.entry + "," + later + "]}]}");
    auto reverted = revert_backup_sessions();
    ASSERT_TRUE(reverted) << reverted.error().display();
    EXPECT_EQ(reverted->sessions, 1u);
    ASSERT_EQ(reverted->failed.size(), 1u);
    EXPECT_EQ(reverted->failed[0].error, c.error);
    const Json entry = to_json(read_record<RegistryBackupEntry>(Json::parse(c.entry)));
    EXPECT_EQ(to_json(reverted->failed[0].entry), entry);
    EXPECT_TRUE(get_raw("Later"));
    EXPECT_TRUE(get_raw("Earlier"));
    auto kept = read_backup_manifest();
    ASSERT_TRUE(kept);
    ASSERT_EQ(kept->sessions.size(), 1u);
    EXPECT_EQ(kept->sessions[0].id, "new");
    ASSERT_EQ(kept->sessions[0].registryEntries.size(), 1u);
    EXPECT_EQ(to_json(kept->sessions[0].registryEntries[0]), entry);
  }
}

// A write Windows refused changed nothing: its entry already holds, and restoring it writes
// nothing, so a standard user's revert goes through.
TEST(BackupRestoreTest, EntriesThatAlreadyHoldAreLeftAlone) {
  SandboxedMachine machine("standard-user");
  const char* version = "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion";
  BackupValue build = read_for_backup("HKLM", version, "CurrentBuild");
  ASSERT_TRUE(build.existed);
  ASSERT_TRUE(create_backup_session({}, "x"));
  record_backup_entry(
      RegistryBackupEntry{"HKLM", version, "CurrentBuild", build.kind, build.data, true});
  record_backup_entry(
      RegistryBackupEntry{"HKLM", version, "KelvraNever", "missing", std::nullopt, false});
  auto reverted = revert_backup_sessions();
  ASSERT_TRUE(reverted) << reverted.error().display();
  EXPECT_EQ(read_for_backup("HKLM", version, "CurrentBuild").data, build.data);
}

TEST(BackupManifestTest, CorruptOrIncompleteManifestFailsAndIsLeftAlone) {
  struct Case {
    const char* text;
    const char* error;  // a part of the display text
  };
  const Case cases[] = {
      {"{\"sessions\": [", "JSON error: "},
      {R"({"sessions": [{"id": "s", "createdAt": "t", "registryEntries": [], "tweakIds": []}]})",
       "missing field `sessions[0].note`"},
      {R"({"sessions": [{"id": "s", "createdAt": "t", "registryEntries": [{"hive": "HKCU",
        "path": "p", "valueName": "v", "kind": "REG_SZ"}], "tweakIds": [], "note": ""}]})",
       "missing field `sessions[0].registryEntries[0].existed`"},
  };
  for (const auto& c : cases) {
    SandboxedMachine machine;
    auto file = machine.data_dir() / "backups.json";
    write_file(file, c.text);
    for (const auto& error :
         {read_backup_manifest().error(), create_backup_session({}, "x").error(),
          revert_backup_sessions().error()}) {
      EXPECT_NE(error.display().find(c.error), std::string::npos) << error.display();
    }
    record_backup_entry(saved_copy("Dropped"));
    EXPECT_EQ(file_text(file), c.text);
  }
}

TEST(BackupSessionTest, ConcurrentEntriesAreAllKept) {
  SandboxedMachine machine;
  ASSERT_TRUE(create_backup_session({}, "concurrent"));
  constexpr int kThreads = 4, kEach = 10;
  std::vector<std::thread> writers;
  for (int t = 0; t < kThreads; ++t) {
    writers.emplace_back([t] {
      for (int i = 0; i < kEach; ++i) {
        record_backup_entry(RegistryBackupEntry{"HKCU", kKey, fmt::format("v{}_{}", t, i),
                                                "missing", std::nullopt, false});
      }
    });
  }
  for (auto& w : writers) w.join();
  auto manifest = read_backup_manifest();
  ASSERT_TRUE(manifest);
  EXPECT_EQ(manifest->sessions.back().registryEntries.size(), size_t{kThreads * kEach});
}

}  // namespace
}  // namespace kelvra
