#include <gtest/gtest.h>

#include "core/ids.h"
#include "platform/registry.h"
#include "sim/registry_store.h"
#include "sim_machine.h"

namespace kelvra {
namespace {

constexpr const char* kPath = "SOFTWARE\\Kelvra\\Test";

Json machine(bool elevated) {
  return {{"profile", "test"},
          {"elevated", elevated},
          {"consent", "decline"},
          {"registry", Json::object()}};
}

std::string from_hex(const std::string& hex) {
  std::string bytes;
  for (size_t i = 0; i + 1 < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  return bytes;
}

class RegistryTest : public ::testing::Test {
 protected:
  explicit RegistryTest(bool elevated = true) : machine_(machine(elevated)) {}

  void store(const std::string& name, uint32_t type, const std::string& hex,
             const std::string& hive = "HKLM") {
    sim::with_machine_state([&](sim::Json& state) {
      sim::sim_set_value(state, hive, kPath, name, {type, from_hex(hex)});
      return true;
    });
  }
  std::optional<sim::SimValue> stored(const std::string& name, const std::string& hive = "HKLM") {
    return sim::sim_get_value(sim::read_machine_state(), hive, kPath, name);
  }

  testing::WrittenMachine machine_;
};

TEST_F(RegistryTest, WritesFollowTheKindRules) {
  struct Case {
    const char* kind;
    std::optional<Json> data;
    uint32_t type;
    const char* hex;
  };
  const Case cases[] = {
      {"REG_DWORD", Json(4294967297u), 4, "01000000"},
      {"REG_DWORD", Json(-1), 4, "00000000"},
      {"REG_DWORD", Json(2.5), 4, "00000000"},
      {"REG_DWORD", Json("1"), 4, "00000000"},
      {"REG_DWORD", Json(nullptr), 4, "00000000"},
      {"REG_DWORD", std::nullopt, 4, "00000000"},
      {"dword", Json(38), 4, "26000000"},
      {"REG_DWORD_BIG_ENDIAN", Json(1), 4, "01000000"},
      {"REG_QWORD", Json(1099511627776u), 11, "0000000000010000"},
      {"REG_QWORD", Json(-5), 11, "0000000000000000"},
      {"REG_SZ", Json("10"), 1, "310030000000"},
      {"REG_SZ", Json(nullptr), 1, "0000"},
      {"REG_SZ", Json(7), 1, "0000"},
      {"REG_EXPAND_SZ", Json("%x%"), 1, "2500780025000000"},
      {"REG_MULTI_SZ", Json("a"), 1, "61000000"},
      {"string", Json("\xC3\xA9\xF0\x9F\x8E\xAE"), 1, "e9003cd8aedf0000"},
  };
  for (const auto& c : cases) {
    std::string name = std::string(c.kind) + "-" + (c.data ? c.data->dump() : "absent");
    auto status = write_registry_value({"HKLM", kPath, name, c.kind, c.data});
    ASSERT_TRUE(status.ok()) << name << ": " << status.error().display();
    auto value = stored(name);
    ASSERT_TRUE(value) << name;
    EXPECT_EQ(value->type, c.type) << name;
    EXPECT_EQ(value->bytes, from_hex(c.hex)) << name;
  }
}

TEST_F(RegistryTest, UnrecognisedKindWritesNothingAndSucceeds) {
  auto status = write_registry_value({"HKLM", kPath, "Blob", "REG_BINARY", Json::array({1, 2})});
  EXPECT_TRUE(status.ok());
  EXPECT_FALSE(stored("Blob"));
}

TEST_F(RegistryTest, HivesAreCheckedInUpperCase) {
  EXPECT_TRUE(write_registry_value({"hkcu", kPath, "Lower", "REG_DWORD", Json(1)}).ok());
  EXPECT_TRUE(stored("Lower", "HKCU"));

  for (const char* hive : {"HKCR", "HKEY_LOCAL_MACHINE", ""}) {
    auto status = write_registry_value({hive, kPath, "V", "REG_DWORD", Json(1)});
    ASSERT_FALSE(status.ok()) << hive;
    EXPECT_EQ(status.error().display(), "Unsupported hive") << hive;
  }
  EXPECT_EQ(parse_hive("HkLm"), platform::RegistryRoot::LocalMachine);
}

TEST_F(RegistryTest, ReadValueJsonForDetection) {
  struct Case {
    uint32_t type;
    const char* hex;
    std::optional<Json> expected;
  };
  const Case cases[] = {
      {4, "01000000", Json(1)},
      {4, "ffffffff", Json(4294967295u)},
      {4, "010000", std::nullopt},  // a DWORD of another length
      {5, "00000102", Json(258)},
      {1, "310030000000", Json("10")},
      {2, "2500410025000000", Json("%A%")},
      {7, "6100000062000000000000", Json("a\nb")},
      {1, "41000000000000", Json("A")},  // every trailing NUL is removed
      {1, "00d84100000000",
       Json("\xEF\xBF\xBD"
            "A")},  // unpaired surrogate
      {3, "0102", std::nullopt},
      {11, "0100000000000000", std::nullopt},
  };
  int index = 0;
  for (const auto& c : cases) {
    std::string name = "v" + std::to_string(index++);
    store(name, c.type, c.hex);
    auto value = read_value_json("HKLM", kPath, name);
    ASSERT_TRUE(value.ok()) << name;
    EXPECT_EQ(*value, c.expected) << name << " type " << c.type;
  }
}

TEST_F(RegistryTest, ReadValueJsonReadsAMissingKeyLikeAMissingValue) {
  store("Present", 4, "01000000");
  auto missing_value = read_value_json("HKLM", kPath, "Absent");
  ASSERT_TRUE(missing_value.ok());
  EXPECT_EQ(*missing_value, std::nullopt);

  // A key that does not exist holds no value.
  auto missing_key = read_value_json("HKLM", "SOFTWARE\\Kelvra\\Nowhere", "Absent");
  ASSERT_TRUE(missing_key.ok()) << missing_key.error().display();
  EXPECT_EQ(*missing_key, std::nullopt);

  auto unsupported = read_value_json("HKU", kPath, "Present");
  ASSERT_TRUE(unsupported.ok());
  EXPECT_EQ(*unsupported, std::nullopt);
}

TEST_F(RegistryTest, ReadForBackupKeepsEachTypeAndItsData) {
  struct Case {
    uint32_t type;
    const char* hex;
    const char* kind;
    std::optional<Json> data;
    bool existed;
  };
  const Case cases[] = {
      {1, "6f006e000000", "REG_SZ", Json("on"), true},
      {2, "2500410025000000", "REG_EXPAND_SZ", Json("%A%"), true},
      {1, "410042", "REG_SZ", Json("A"), true},  // odd last byte dropped
      {4, "2a000000", "REG_DWORD", Json(42), true},
      {4, "2a0000", "REG_DWORD", std::nullopt, true},
      {11, "0000000001000000", "REG_QWORD", Json(4294967296u), true},
      {11, "01000000", "REG_QWORD", std::nullopt, true},
      {7, "610000000000", "REG_MULTI_SZ", Json::array({0x61, 0, 0, 0, 0, 0}), true},
      {3, "00ff", "REG_BINARY", Json::array({0, 255}), true},
      {5, "00000001", "REG_DWORD_BIG_ENDIAN", Json::array({0, 0, 0, 1}), true},
      {0, "", "REG_NONE", Json::array(), true},
      {12, "00", "missing", std::nullopt, false},
  };
  int index = 0;
  for (const auto& c : cases) {
    std::string name = "b" + std::to_string(index++);
    store(name, c.type, c.hex);
    auto value = read_for_backup("HKLM", kPath, name);
    EXPECT_EQ(value.kind, c.kind) << name;
    EXPECT_EQ(value.data, c.data) << name;
    EXPECT_EQ(value.existed, c.existed) << name;
  }
}

TEST_F(RegistryTest, ReadForBackupOfAMissingValueOrKeyIsMissing) {
  store("Present", 4, "01000000");
  for (const auto& [path, name] : {std::pair<std::string, std::string>{kPath, "Absent"},
                                   {"SOFTWARE\\Kelvra\\Nowhere", "Present"}}) {
    auto value = read_for_backup("HKLM", path, name);
    EXPECT_EQ(value.kind, "missing");
    EXPECT_EQ(value.data, std::nullopt);
    EXPECT_FALSE(value.existed);
  }
}

TEST_F(RegistryTest, BackupCopiesWriteBackByteForByte) {
  const std::pair<uint32_t, const char*> values[] = {
      {1, "6f006e000000"},       {2, "2500410025000000"}, {4, "2a000000"}, {11, "0000000001000000"},
      {7, "610000006200000000"}, {3, "00ff10"},           {5, "00000001"}, {0, ""},
  };
  int index = 0;
  for (const auto& [type, hex] : values) {
    std::string name = "r" + std::to_string(index++);
    store(name, type, hex);
    auto backup = read_for_backup("HKLM", kPath, name);
    ASSERT_TRUE(delete_value("HKLM", kPath, name).ok());
    ASSERT_FALSE(stored(name));

    auto status = write_backup_value("HKLM", kPath, name, backup);
    ASSERT_TRUE(status.ok()) << name << ": " << status.error().display();
    auto restored = stored(name);
    ASSERT_TRUE(restored) << name;
    EXPECT_EQ(restored->type, type) << name;
    EXPECT_EQ(restored->bytes, from_hex(hex)) << name;
  }
  auto unsupported = write_backup_value("HKCR", kPath, "x", {"REG_DWORD", Json(1), true});
  ASSERT_FALSE(unsupported.ok());
  EXPECT_EQ(unsupported.error().display(), "Unsupported hive for restore");
}

TEST_F(RegistryTest, DeleteValueNeedsTheKeyButNotTheValue) {
  store("Doomed", 4, "01000000");
  EXPECT_TRUE(delete_value("HKLM", kPath, "Doomed").ok());
  EXPECT_FALSE(stored("Doomed"));
  EXPECT_TRUE(delete_value("HKLM", kPath, "Doomed").ok());

  auto missing_key = delete_value("HKLM", "SOFTWARE\\Kelvra\\Nowhere", "Doomed");
  ASSERT_FALSE(missing_key.ok());
  EXPECT_EQ(missing_key.error().display(),
            "Windows error: The system cannot find the file specified.");
  // Deleting never creates the key.
  EXPECT_FALSE(sim::sim_key_exists(sim::read_machine_state(), "HKLM", "SOFTWARE\\Kelvra\\Nowhere"));
}

TEST_F(RegistryTest, KeyPathsAndValueNamesIgnoreCase) {
  ASSERT_TRUE(write_registry_value({"HKLM", kPath, "MixedCase", "REG_DWORD", Json(5)}).ok());
  auto value = read_value_json("hklm", "software\\KELVRA\\test", "mixedcase");
  ASSERT_TRUE(value.ok());
  EXPECT_EQ(*value, Json(5));
}

class UnelevatedRegistryTest : public RegistryTest {
 protected:
  UnelevatedRegistryTest() : RegistryTest(false) {}
};

TEST_F(UnelevatedRegistryTest, MachineHiveIsReadOnlyWithoutElevation) {
  store("Existing", 4, "01000000");
  auto denied = write_registry_value({"HKLM", kPath, "New", "REG_DWORD", Json(1)});
  ASSERT_FALSE(denied.ok());
  EXPECT_EQ(denied.error().display(), "Windows error: Access is denied.");
  EXPECT_FALSE(stored("New"));
  EXPECT_FALSE(delete_value("HKLM", kPath, "Existing").ok());
  EXPECT_TRUE(stored("Existing"));

  auto read = read_value_json("HKLM", kPath, "Existing");
  ASSERT_TRUE(read.ok());
  EXPECT_EQ(*read, Json(1));
  EXPECT_TRUE(write_registry_value({"HKCU", kPath, "Mine", "REG_DWORD", Json(1)}).ok());

  // A refused open is not a missing key, even where the key does not exist.
  std::string error;
  bool missing = true;
  EXPECT_FALSE(platform::registry_open(platform::RegistryRoot::LocalMachine,
                                       "SOFTWARE\\Kelvra\\Nowhere",
                                       platform::RegistryAccess::SetValue, false, error, &missing));
  EXPECT_FALSE(missing);
  EXPECT_EQ(error, "Access is denied.");
  EXPECT_FALSE(platform::registry_open(platform::RegistryRoot::LocalMachine,
                                       "SOFTWARE\\Kelvra\\Nowhere", platform::RegistryAccess::Read,
                                       false, error, &missing));
  EXPECT_TRUE(missing);
}

TEST(RegistryNamesTest, TypeNamesByCode) {
  const char* names[] = {"REG_NONE",
                         "REG_SZ",
                         "REG_EXPAND_SZ",
                         "REG_BINARY",
                         "REG_DWORD",
                         "REG_DWORD_BIG_ENDIAN",
                         "REG_LINK",
                         "REG_MULTI_SZ",
                         "REG_RESOURCE_LIST",
                         "REG_FULL_RESOURCE_DESCRIPTOR",
                         "REG_RESOURCE_REQUIREMENTS_LIST",
                         "REG_QWORD"};
  for (uint32_t code = 0; code < 12; ++code) EXPECT_EQ(registry_type_name(code), names[code]);
  EXPECT_EQ(registry_type_name(12), "");
}

}  // namespace
}  // namespace kelvra
