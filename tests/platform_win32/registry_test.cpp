#include <windows.h>

#include <algorithm>
#include <vector>

#include <gtest/gtest.h>

#include "core/ids.h"
#include "platform/registry.h"
#include "platform/win32/wide_text.h"

namespace kelvra {
namespace {

using platform::RegistryAccess;
using platform::RegistryData;
using platform::RegistryQuery;
using platform::RegistryRoot;

// Each test works below its own fresh key in HKEY_CURRENT_USER, deleted afterwards.
class Win32RegistryTest : public ::testing::Test {
 protected:
  Win32RegistryTest() : path_("Software\\KelvraTests\\" + new_uuid_v4()) {}
  ~Win32RegistryTest() override {
    std::wstring wide(path_.begin(), path_.end());
    RegDeleteTreeW(HKEY_CURRENT_USER, wide.c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, wide.c_str());
  }

  void store(const std::string& name, uint32_t type, const std::string& bytes) {
    std::string error;
    auto key = platform::registry_open(RegistryRoot::CurrentUser, path_, RegistryAccess::AllAccess,
                                       true, error);
    ASSERT_TRUE(key) << error;
    ASSERT_TRUE(platform::registry_set(*key, name, {type, bytes}, error)) << error;
  }
  // The raw value as Windows holds it, read with the plain API.
  std::optional<RegistryData> raw(const std::string& name) {
    std::wstring wide_path(path_.begin(), path_.end());
    std::wstring wide_name(name.begin(), name.end());
    HKEY key = nullptr;
    if (RegOpenKeyExW(HKEY_CURRENT_USER, wide_path.c_str(), 0, KEY_READ, &key) != ERROR_SUCCESS) {
      return std::nullopt;
    }
    DWORD type = 0;
    DWORD size = 0;
    std::optional<RegistryData> value;
    if (RegQueryValueExW(key, wide_name.c_str(), nullptr, &type, nullptr, &size) == ERROR_SUCCESS) {
      std::string bytes(size, '\0');
      RegQueryValueExW(key, wide_name.c_str(), nullptr, &type,
                       reinterpret_cast<BYTE*>(bytes.data()), &size);
      bytes.resize(size);
      value = RegistryData{type, bytes};
    }
    RegCloseKey(key);
    return value;
  }

  std::string path_;
};

TEST_F(Win32RegistryTest, WritesStoreTheKindsTypesAndBytes) {
  struct Case {
    const char* kind;
    Json data;
    uint32_t type;
    std::string bytes;
  };
  const Case cases[] = {
      {"REG_DWORD", Json(4294967297u), REG_DWORD, std::string("\x01\0\0\0", 4)},
      {"REG_DWORD", Json(-1), REG_DWORD, std::string(4, '\0')},
      {"REG_DWORD_BIG_ENDIAN", Json(258), REG_DWORD, std::string("\x02\x01\0\0", 4)},
      {"REG_QWORD", Json(1099511627776u), REG_QWORD, std::string("\0\0\0\0\0\x01\0\0", 8)},
      {"REG_SZ", Json("ab"), REG_SZ, std::string("a\0b\0\0\0", 6)},
      {"REG_SZ", Json(nullptr), REG_SZ, std::string(2, '\0')},
      {"REG_MULTI_SZ", Json("x"), REG_SZ, std::string("x\0\0\0", 4)},
  };
  int index = 0;
  for (const auto& c : cases) {
    std::string name = "w" + std::to_string(index++);
    auto status = write_registry_value({"HKCU", path_, name, c.kind, c.data});
    ASSERT_TRUE(status.ok()) << name << ": " << status.error().display();
    auto value = raw(name);
    ASSERT_TRUE(value) << name;
    EXPECT_EQ(value->type, c.type) << name;
    EXPECT_EQ(value->bytes, c.bytes) << name;
  }
  ASSERT_TRUE(write_registry_value({"HKCU", path_, "binary", "REG_BINARY", Json(1)}).ok());
  EXPECT_FALSE(raw("binary"));
}

TEST_F(Win32RegistryTest, ReadsForDetection) {
  store("dword", REG_DWORD, std::string("\x2a\0\0\0", 4));
  store("short", REG_DWORD, std::string("\x2a\0\0", 3));
  store("big", REG_DWORD_BIG_ENDIAN, std::string("\0\0\x01\x02", 4));
  store("text", REG_SZ,
        std::string("1\0"
                    "0\0\0\0",
                    6));
  store("lines", REG_MULTI_SZ, std::string("a\0\0\0b\0\0\0\0\0", 10));
  store("qword", REG_QWORD, std::string(8, '\x01'));

  const std::pair<const char*, std::optional<Json>> cases[] = {
      {"dword", Json(42)},      {"short", std::nullopt}, {"big", Json(258)},
      {"text", Json("10")},     {"lines", Json("a\nb")}, {"qword", std::nullopt},
      {"absent", std::nullopt},
  };
  for (const auto& [name, expected] : cases) {
    auto value = read_value_json("HKCU", path_, name);
    ASSERT_TRUE(value.ok()) << name << ": " << value.error().display();
    EXPECT_EQ(*value, expected) << name;
  }
}

TEST_F(Win32RegistryTest, MissingKeyAndMissingValueAreBothAbsent) {
  store("present", REG_DWORD, std::string(4, '\0'));
  auto absent_value = read_value_json("HKCU", path_, "absent");
  ASSERT_TRUE(absent_value.ok());
  EXPECT_EQ(*absent_value, std::nullopt);

  auto absent_key = read_value_json("HKCU", path_ + "\\nowhere", "present");
  ASSERT_TRUE(absent_key.ok()) << absent_key.error().display();
  EXPECT_EQ(*absent_key, std::nullopt);

  // The open says which failure it was: only a key that does not exist is missing.
  std::string error;
  bool missing = false;
  EXPECT_FALSE(platform::registry_open(RegistryRoot::CurrentUser, path_ + "\\nowhere",
                                       RegistryAccess::Read, false, error, &missing));
  EXPECT_TRUE(missing);
  EXPECT_FALSE(error.empty());
  EXPECT_TRUE(platform::registry_open(RegistryRoot::CurrentUser, path_, RegistryAccess::Read, false,
                                      error, &missing));
  EXPECT_FALSE(missing);
}

TEST_F(Win32RegistryTest, ReadsForBackupAndWritesTheCopyBackByteForByte) {
  struct Case {
    const char* name;
    uint32_t type;
    std::string bytes;
    const char* kind;
    std::optional<Json> data;
  };
  const Case cases[] = {
      {"sz", REG_SZ, std::string("o\0n\0\0\0", 6), "REG_SZ", Json("on")},
      {"expand", REG_EXPAND_SZ, std::string("%\0A\0%\0\0\0", 8), "REG_EXPAND_SZ", Json("%A%")},
      {"dword", REG_DWORD, std::string("\x2a\0\0\0", 4), "REG_DWORD", Json(42)},
      {"qword", REG_QWORD, std::string("\0\0\0\0\x01\0\0\0", 8), "REG_QWORD", Json(4294967296u)},
      {"multi", REG_MULTI_SZ, std::string("a\0\0\0\0\0", 6), "REG_MULTI_SZ",
       Json::array({0x61, 0, 0, 0, 0, 0})},
      {"binary", REG_BINARY, std::string("\0\xff", 2), "REG_BINARY", Json::array({0, 255})},
      {"big", REG_DWORD_BIG_ENDIAN, std::string("\0\0\0\x01", 4), "REG_DWORD_BIG_ENDIAN",
       Json::array({0, 0, 0, 1})},
      {"large", REG_BINARY, std::string(5000, '\x07'), "REG_BINARY",
       Json(std::vector<int>(5000, 7))},
  };
  for (const auto& c : cases) {
    store(c.name, c.type, c.bytes);
    auto backup = read_for_backup("HKCU", path_, c.name);
    EXPECT_EQ(backup.kind, c.kind) << c.name;
    EXPECT_EQ(backup.data, c.data) << c.name;
    EXPECT_TRUE(backup.existed) << c.name;

    ASSERT_TRUE(delete_value("HKCU", path_, c.name).ok());
    ASSERT_FALSE(raw(c.name)) << c.name;
    auto status = write_backup_value("HKCU", path_, c.name, backup);
    ASSERT_TRUE(status.ok()) << c.name << ": " << status.error().display();
    auto restored = raw(c.name);
    ASSERT_TRUE(restored) << c.name;
    EXPECT_EQ(restored->type, c.type) << c.name;
    EXPECT_EQ(restored->bytes, c.bytes) << c.name;
  }
}

TEST_F(Win32RegistryTest, ShortDwordAndAbsentValuesInBackups) {
  store("short", REG_DWORD, std::string("\x2a\0\0", 3));
  auto short_dword = read_for_backup("HKCU", path_, "short");
  EXPECT_EQ(short_dword.kind, "REG_DWORD");
  EXPECT_EQ(short_dword.data, std::nullopt);
  EXPECT_TRUE(short_dword.existed);

  for (const auto& path : {path_, path_ + "\\nowhere"}) {
    auto missing = read_for_backup("HKCU", path, "absent");
    EXPECT_EQ(missing.kind, "missing");
    EXPECT_EQ(missing.data, std::nullopt);
    EXPECT_FALSE(missing.existed);
  }
}

TEST_F(Win32RegistryTest, DeletingAMissingValueSucceedsButAMissingKeyFails) {
  store("present", REG_DWORD, std::string(4, '\0'));
  EXPECT_TRUE(delete_value("HKCU", path_, "absent").ok());
  EXPECT_TRUE(delete_value("HKCU", path_, "present").ok());
  EXPECT_FALSE(raw("present"));
  EXPECT_FALSE(delete_value("HKCU", path_ + "\\nowhere", "present").ok());
}

TEST_F(Win32RegistryTest, NonAsciiKeysValueNamesAndTextsKeepEveryCharacter) {
  // The compatibility layer names its values by a program's full path, which may hold any letter.
  const std::string key = path_ + "\\Spi\xc3\xa9le \xe5\xb1\xb1\xe7\x94\xb0";
  const std::string name = "C:\\Games\\J\xc3\xbcrgen \xd0\x98\xd0\xb3\xd1\x80\xd1\x8b\\cs2.exe";
  const std::string text = "~ HIGHDPIAWARE \xe2\x80\x94 \xf0\x9f\x8e\xae";
  ASSERT_TRUE(write_registry_value({"HKCU", key, name, "REG_SZ", Json(text)}).ok());

  // Windows holds them in UTF-16, as the plain wide API reads them.
  HKEY opened = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, platform::to_wide(key).c_str(), 0, KEY_READ, &opened),
            ERROR_SUCCESS);
  DWORD type = 0;
  wchar_t data[64] = {};
  DWORD size = sizeof data;
  LONG queried = RegQueryValueExW(opened, platform::to_wide(name).c_str(), nullptr, &type,
                                  reinterpret_cast<BYTE*>(data), &size);
  RegCloseKey(opened);
  ASSERT_EQ(queried, ERROR_SUCCESS);
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  EXPECT_EQ(std::wstring(data), L"~ HIGHDPIAWARE \u2014 \U0001F3AE");

  auto read = read_value_json("HKCU", key, name);
  ASSERT_TRUE(read.ok()) << read.error().display();
  EXPECT_EQ(*read, Json(text));
  auto backup = read_for_backup("HKCU", key, name);
  EXPECT_EQ(backup.kind, "REG_SZ");
  EXPECT_EQ(backup.data, Json(text));
  ASSERT_TRUE(delete_value("HKCU", key, name).ok());
  EXPECT_EQ(*read_value_json("HKCU", key, name), std::nullopt);
  ASSERT_TRUE(write_backup_value("HKCU", key, name, backup).ok());
  EXPECT_EQ(*read_value_json("HKCU", key, name), Json(text));
}

TEST_F(Win32RegistryTest, CreatesMissingParentKeys) {
  std::string deep = path_ + "\\one\\two";
  ASSERT_TRUE(write_registry_value({"hkcu", deep, "v", "dword", Json(7)}).ok());
  auto value = read_value_json("HKCU", deep, "v");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, Json(7));
}

}  // namespace
}  // namespace kelvra

namespace kelvra {
namespace {

TEST_F(Win32RegistryTest, SubkeysAreListedByName) {
  for (const char* child : {"alpha", "Beta", "\xce\xb3"}) {
    ASSERT_TRUE(write_registry_value({"HKCU", path_ + "\\" + child, "v", "dword", Json(1)}).ok());
  }
  std::string error;
  auto key = platform::registry_open(RegistryRoot::CurrentUser, path_, RegistryAccess::Read, false,
                                     error);
  ASSERT_TRUE(key) << error;
  std::vector<std::string> names;
  ASSERT_TRUE(platform::registry_subkeys(*key, names, error)) << error;
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"Beta", "alpha", "\xce\xb3"}));
}

// A hive file saved from a key loads under HKEY_USERS with its values, and is gone once unloaded.
TEST_F(Win32RegistryTest, AHiveFileLoadsUnderUsersAndUnloadsAgain) {
  store("MouseSpeed", REG_SZ, std::string("0\0\0\0", 4));
  std::string error;
  const std::string missing = "C:\\nowhere\\" + new_uuid_v4() + "\\NTUSER.DAT";
  EXPECT_FALSE(platform::registry_load_hive("KelvraTest_missing", missing, error));
  EXPECT_FALSE(error.empty());

  wchar_t temp[MAX_PATH];
  ASSERT_GT(GetTempPathW(MAX_PATH, temp), 0u);
  const std::wstring file = std::wstring(temp) + platform::to_wide(new_uuid_v4()) + L".dat";
  HKEY key = nullptr;
  ASSERT_EQ(RegOpenKeyExW(HKEY_CURRENT_USER, platform::to_wide(path_).c_str(), 0, KEY_READ, &key),
            ERROR_SUCCESS);
  const LSTATUS saved = RegSaveKeyW(key, file.c_str(), nullptr);
  RegCloseKey(key);
  ASSERT_EQ(saved, ERROR_SUCCESS);

  const std::string mount = "KelvraTest_" + new_uuid_v4();
  ASSERT_TRUE(platform::registry_load_hive(mount, platform::from_wide(file), error)) << error;
  {
    auto loaded = platform::registry_open(RegistryRoot::Users, mount, RegistryAccess::Read, false,
                                          error);
    ASSERT_TRUE(loaded) << error;
    RegistryData data;
    ASSERT_EQ(platform::registry_query(*loaded, "MouseSpeed", data, error), RegistryQuery::Found)
        << error;
    EXPECT_EQ(data.bytes, std::string("0\0\0\0", 4));
  }
  ASSERT_TRUE(platform::registry_unload_hive(mount, error)) << error;
  EXPECT_FALSE(platform::registry_open(RegistryRoot::Users, mount, RegistryAccess::Read, false,
                                       error));
  DeleteFileW(file.c_str());
}

}  // namespace
}  // namespace kelvra
