#include <algorithm>
#include <fstream>
#include <map>

#include <gtest/gtest.h>

#include "backup/backup.h"
#include "platform/registry.h"
#include "sim/boot_configuration.h"
#include "sim/machine_state.h"
#include "support/temp_dir.h"
#include "tweak_test_support.h"
#include "tweaks/engine.h"
#include "tweaks/network_actions.h"

namespace kelvra {
namespace {

using namespace std::string_literals;
using testing::detected;
using testing::raw_value;
using testing::report_for;
using testing::SandboxedMachine;
using testing::utf16le;

const SystemReport kAmdNvidia = report_for("AuthenticAMD", "NVIDIA");

TEST(TweakApplicabilityTest, VendorFlagsMatchTheReportsVendorTexts) {
  struct Case {
    const char* id;
    const char* cpu;
    const char* gpu;
    bool applicable;
  };
  const Case cases[] = {
      {"amd_processor_boost", "AuthenticAMD", "NVIDIA", true},
      {"amd_processor_boost", "AMD", "", true},
      {"amd_processor_boost", "Advanced Micro Devices, Inc.", "", true},
      {"amd_processor_boost", "GenuineIntel", "NVIDIA", false},
      {"amd_processor_boost", "", "", false},
      {"intel_core_parking_min", "GenuineIntel", "", true},
      {"intel_core_parking", "Intel", "", true},
      {"intel_core_parking_min", "AuthenticAMD", "", false},
      {"intel_core_parking", "", "", false},
      {"nvidia_low_latency", "AuthenticAMD", "NVIDIA", true},
      {"nvidia_guidance", "GenuineIntel", "nvidia corporation", true},
      {"nvidia_low_latency", "AuthenticAMD", "Advanced Micro Devices, Inc.", false},
      {"game_bar_off", "", "", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_applicable(*find_tweak(c.id), report_for(c.cpu, c.gpu)), c.applicable)
        << c.id << " " << c.cpu << " " << c.gpu;
  }
  // An empty vendor text leaves every vendor-flagged entry out, whatever the model names.
  SystemReport model_only = report_for("", "NVIDIA");
  model_only.cpu.model = "AMD Ryzen 7 7800X3D 8-Core Processor";
  EXPECT_FALSE(is_applicable(*find_tweak("amd_processor_boost"), model_only));
  model_only.cpu.model = "13th Gen Intel(R) Core(TM) i5-13600K";
  EXPECT_FALSE(is_applicable(*find_tweak("intel_core_parking_min"), model_only));
  // No catalog entry needs an AMD adapter; the rule still knows Windows' name for them.
  TweakDefinition radeon_only;
  radeon_only.amdGpuOnly = true;
  EXPECT_TRUE(is_applicable(radeon_only, report_for("", "Advanced Micro Devices, Inc.")));
  EXPECT_TRUE(is_applicable(radeon_only, report_for("", "AMD")));
  EXPECT_FALSE(is_applicable(radeon_only, report_for("AuthenticAMD", "NVIDIA")));
}

TEST(TweakToggleTest, VerdictAndMessageFollowTheDetectedState) {
  struct Case {
    bool enable;
    DetectedState state;
    bool verified;
    const char* shown;
  };
  const Case cases[] = {
      {true, DetectedState::On, true, "on"},
      {true, DetectedState::Off, false, "off"},
      {true, DetectedState::Unknown, true, "unknown"},
      {true, DetectedState::NotApplicable, false, "n/a"},
      {false, DetectedState::Off, true, "off"},
      {false, DetectedState::On, false, "on"},
      {false, DetectedState::Unknown, true, "unknown"},
      {false, DetectedState::NotApplicable, false, "n/a"},
  };
  auto d = *find_tweak("game_bar_off");
  for (const auto& c : cases) {
    EXPECT_EQ(toggle_verified(c.enable, c.state), c.verified) << c.shown;
    EXPECT_EQ(toggle_message(d, c.state), "Disable Xbox Game Bar \u2014 detected "s + c.shown);
  }
}

TEST(TweakEngineTest, RefusedAppliesNameTheReasonAndChangeNoFile) {
  SandboxedMachine machine;
  struct Case {
    const char* id;
    SystemReport report;
    const char* error;
  };
  const Case cases[] = {
      {"no_such_tweak", kAmdNvidia, "Unknown tweak: no_such_tweak"},
      {"Game_Bar_Off", kAmdNvidia, "Unknown tweak: Game_Bar_Off"},
      // The guidance check comes before the hardware check.
      {"nvidia_guidance", report_for("AuthenticAMD", "AMD"),
       "Guidance-only tweak cannot be applied"},
      {"amd_processor_boost", report_for("GenuineIntel", "NVIDIA"),
       "Tweak not applicable on this hardware"},
  };
  ASSERT_TRUE(create_backup_session({}, "test"));
  auto before = read_backup_manifest();
  for (const auto& c : cases) {
    auto applied = apply_tweak(c.id, c.report);
    ASSERT_FALSE(applied) << c.id;
    EXPECT_EQ(applied.error().display(), c.error);
    auto toggled = toggle_tweak(c.id, true, c.report);
    ASSERT_FALSE(toggled);
    EXPECT_EQ(toggled.error().display(), c.error);
  }
  EXPECT_EQ(to_json(*read_backup_manifest()), to_json(*before));
  EXPECT_EQ(revert_tweak("no_such_tweak").error().display(), "Unknown tweak: no_such_tweak");
}

TEST(TweakEngineTest, RegistryTweakIsBackedUpAppliedDetectedAndReverted) {
  SandboxedMachine machine;
  auto d = *find_tweak("game_bar_off");
  // Before: a DWORD, a missing value and a value of a kind the tweak does not write.
  const char* dvr = "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\GameDVR";
  const char* bar = "SOFTWARE\\Microsoft\\GameBar";
  std::string error;
  auto dvr_key = platform::registry_open(platform::RegistryRoot::CurrentUser, dvr,
                                         platform::RegistryAccess::AllAccess, true, error);
  auto bar_key = platform::registry_open(platform::RegistryRoot::CurrentUser, bar,
                                         platform::RegistryAccess::AllAccess, true, error);
  ASSERT_TRUE(dvr_key && bar_key) << error;
  ASSERT_TRUE(platform::registry_set(*dvr_key, "GameBarEnabled",
                                     {platform::kRegDword, std::string("\x01\0\0\0", 4)}, error));
  ASSERT_TRUE(platform::registry_set(*bar_key, "AutoGameModeEnabled",
                                     {platform::kRegBinary, std::string("\x01\xff", 2)}, error));
  ASSERT_TRUE(create_backup_session({}, "test"));

  auto toggled = toggle_tweak("game_bar_off", true, kAmdNvidia);
  ASSERT_TRUE(toggled) << toggled.error().display();
  EXPECT_EQ(*toggled, (Json{{"enabled", true},
                            {"verified", true},
                            {"message", "Disable Xbox Game Bar \u2014 detected on"}}));

  auto manifest = read_backup_manifest();
  const auto& entries = manifest->sessions.back().registryEntries;
  struct Expected {
    const char* path;
    const char* valueName;
    const char* kind;
    std::optional<Json> data;
    bool existed;
  };
  const Expected expected[] = {
      {dvr, "GameBarEnabled", "REG_DWORD", Json(1), true},
      {"System\\GameConfigStore", "GameBarPresenceEnabled", "missing", std::nullopt, false},
      {bar, "AutoGameModeEnabled", "REG_BINARY", Json::array({1, 255}), true},
  };
  ASSERT_EQ(entries.size(), std::size(expected));
  for (size_t i = 0; i < entries.size(); ++i) {
    EXPECT_EQ(entries[i].hive, "HKCU");
    EXPECT_EQ(entries[i].path, expected[i].path);
    EXPECT_EQ(entries[i].valueName, expected[i].valueName);
    EXPECT_EQ(entries[i].kind, expected[i].kind);
    EXPECT_EQ(entries[i].data, expected[i].data) << expected[i].valueName;
    EXPECT_EQ(entries[i].existed, expected[i].existed);
  }

  ASSERT_TRUE(revert_tweak("game_bar_off"));
  EXPECT_EQ(detect_tweak(d), DetectedState::Off);
  for (const auto& w : d.revertWrites) {
    EXPECT_EQ(read_value_json(w.hive, w.path, w.valueName).value(), Json(1)) << w.valueName;
  }
  // Revert backs nothing up.
  EXPECT_EQ(read_backup_manifest()->sessions.back().registryEntries.size(), entries.size());
}

TEST(TweakEngineTest, TheValueIsBackedUpBeforeItsWriteSoAFailedWriteStillLeavesItsEntry) {
  SandboxedMachine machine("standard-user");  // HKLM refuses writes
  ASSERT_TRUE(create_backup_session({}, "test"));
  auto applied = apply_tweak("nvidia_low_latency", kAmdNvidia);
  ASSERT_FALSE(applied);
  const RegistryWrite write = find_tweak("nvidia_low_latency")->registryWrites.front();
  auto manifest = read_backup_manifest();
  ASSERT_TRUE(manifest);
  const auto& entries = manifest->sessions.back().registryEntries;
  ASSERT_EQ(entries.size(), 1u) << applied.error().display();
  EXPECT_EQ(entries[0].hive, "HKLM");
  EXPECT_EQ(entries[0].path, write.path);
  EXPECT_EQ(entries[0].valueName, write.valueName);
}

TEST(TweakEngineTest, WithoutASessionApplyChangesTheRegistryAndStoresNothing) {
  SandboxedMachine machine;
  ASSERT_TRUE(apply_tweak("visual_effects_performance", kAmdNvidia));
  EXPECT_EQ(detect_tweak(*find_tweak("visual_effects_performance")), DetectedState::On);
  EXPECT_FALSE(std::filesystem::exists(machine.data_dir() / "backups.json"));
}

TEST(TweakEngineTest, MouseValuesStayTexts) {
  SandboxedMachine machine;
  auto d = *find_tweak("mouse_accel_off");
  // Windows keeps MouseSpeed and the thresholds under Control Panel\Mouse as REG_SZ texts.
  ASSERT_TRUE(apply_tweak(d.id, kAmdNvidia));
  EXPECT_EQ(detected(d), DetectedState::On);
  for (const auto& w : d.registryWrites) {
    auto value = raw_value("HKCU", w.path, w.valueName);
    ASSERT_TRUE(value) << w.valueName;
    EXPECT_EQ(value->type, platform::kRegSz);
    EXPECT_EQ(value->bytes, utf16le(u"0"s + u'\0'));
  }
  ASSERT_TRUE(revert_tweak(d.id));
  EXPECT_EQ(detected(d), DetectedState::Off);
  const std::pair<const char*, std::u16string> reverted[] = {
      {"MouseSpeed", u"1"}, {"MouseThreshold1", u"6"}, {"MouseThreshold2", u"10"}};
  for (const auto& [name, text] : reverted) {
    auto value = raw_value("HKCU", "Control Panel\\Mouse", name);
    ASSERT_TRUE(value);
    EXPECT_EQ(value->type, platform::kRegSz);
    EXPECT_EQ(value->bytes, utf16le(text + u'\0')) << name;
  }
}

TEST(TweakEngineTest, PagingFilesBecomeSystemManagedAndComeBackAsTheyWereBeforeTheFirstApply) {
  SandboxedMachine machine;
  const char* path = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\Memory Management";
  auto original = raw_value("HKLM", path, "PagingFiles");
  ASSERT_TRUE(original);
  ASSERT_EQ(original->type, platform::kRegMultiSz);

  ASSERT_TRUE(create_backup_session({}, "test"));
  ASSERT_TRUE(apply_tweak("pagefile_system_managed", kAmdNvidia));
  auto managed = raw_value("HKLM", path, "PagingFiles");
  ASSERT_TRUE(managed);
  EXPECT_EQ(managed->type, platform::kRegMultiSz);
  EXPECT_EQ(managed->bytes, utf16le(u"?:\\pagefile.sys"s + u'\0' + u'\0'));
  // The second apply finds the system-managed list itself; revert still writes back the list from
  // before the first, byte for byte.
  ASSERT_TRUE(apply_tweak("pagefile_system_managed", kAmdNvidia));
  EXPECT_EQ(detect_tweak(*find_tweak("pagefile_system_managed")), DetectedState::NotApplicable);
  ASSERT_TRUE(revert_tweak("pagefile_system_managed"));
  auto restored = raw_value("HKLM", path, "PagingFiles");
  EXPECT_EQ(restored->type, original->type);
  EXPECT_EQ(restored->bytes, original->bytes);

  // A journal that cannot be read is the revert's error, and the list stays.
  ASSERT_TRUE(apply_tweak("pagefile_system_managed", kAmdNvidia));
  std::ofstream(machine.data_dir() / "undo_journal.json", std::ios::binary) << "{";
  auto reverted = revert_tweak("pagefile_system_managed");
  ASSERT_FALSE(reverted);
  EXPECT_EQ(reverted.error().display().rfind("JSON error: ", 0), 0u) << reverted.error().display();
  EXPECT_EQ(raw_value("HKLM", path, "PagingFiles")->bytes, managed->bytes);
}

TEST(TweakEngineTest, TogglingOffAnEntryWithoutRevertChangesNothing) {
  SandboxedMachine machine;
  ASSERT_TRUE(apply_tweak("net_tcp_autotun_normal", kAmdNvidia));
  auto toggled = toggle_tweak("net_tcp_autotun_normal", false, kAmdNvidia);
  ASSERT_TRUE(toggled);
  EXPECT_EQ(*toggled, (Json{{"enabled", false},
                            {"verified", false},
                            {"message", "TCP autotuning normal \u2014 detected on"}}));
}

// Every member of a bundle is tried; the bundle fails when one did, naming it with its reason.
TEST(TweakEngineTest, BundleTriesEveryMemberAndFailsNamingTheOnesThatFailed) {
  // A standard user may change HKCU but not the TCP interface keys.
  SandboxedMachine machine("standard-user");
  ASSERT_FALSE(apply_tweak("net_initial_rto", kAmdNvidia));
  auto applied = apply_tweak("cs2_preset", kAmdNvidia);
  ASSERT_FALSE(applied);
  EXPECT_NE(applied.error().display().find("net_initial_rto: "), std::string::npos)
      << applied.error().display();
  EXPECT_EQ(detect_tweak(*find_tweak("game_bar_off")), DetectedState::On);
  EXPECT_EQ(detect_tweak(*find_tweak("cs2_preset")), DetectedState::NotApplicable);
}

TEST(TweakEngineTest, ListingsHoldTheApplicableEntriesAndDiagnosticsAll) {
  SandboxedMachine machine;
  SystemReport no_vendor = report_for("", "NVIDIA");
  Json rows = tweak_catalog_rows(no_vendor);
  Json pairs = tweak_list_pairs(no_vendor);
  ASSERT_EQ(rows.size(), 31u);
  ASSERT_EQ(pairs.size(), 31u);
  for (size_t i = 0; i < rows.size(); ++i) {
    const Json& row = rows[i];
    std::string id = row["definition"]["id"];
    EXPECT_NE(id, "amd_processor_boost");
    EXPECT_NE(id, "intel_core_parking");
    EXPECT_NE(id, "intel_core_parking_min");
    EXPECT_EQ(row["state"]["id"], id);
    EXPECT_EQ(row["state"]["applied"], row["detected"] == "on");
    EXPECT_EQ(row["enabled"], row["detected"] == "on");
    EXPECT_TRUE(row["state"]["appliedAt"].is_null());
    EXPECT_TRUE(row["state"]["sessionId"].is_null());
    EXPECT_EQ(pairs[i][0], row["definition"]);
    EXPECT_EQ(pairs[i][1]["id"], id);
  }

  Json report = tweak_diagnostics(kAmdNvidia);
  ASSERT_EQ(report["rows"].size(), 34u);
  // A fresh PC's state, as its registry and power settings hold it.
  const std::map<std::string, std::string> pinned = {
      {"mouse_accel_off", "off"},      {"fullscreen_optimizations_off", "off"},
      {"disable_transparency", "off"}, {"power_ultimate", "off"},
      {"cs2_preset", "notApplicable"},
  };
  size_t seen = 0;
  int on = 0, off = 0, applicable = 0;
  for (const Json& row : report["rows"]) {
    if (auto expected = pinned.find(row["id"]); expected != pinned.end()) {
      EXPECT_EQ(row["detected"], expected->second) << expected->first;
      ++seen;
    }
    if (row["id"] == "nvidia_guidance" || row["id"] == "intel_core_parking") {
      EXPECT_FALSE(row["applicable"].get<bool>());
      EXPECT_EQ(row["detected"], "notApplicable");
    }
    on += row["detected"] == "on";
    off += row["detected"] == "off";
    applicable += row["applicable"].get<bool>();
  }
  EXPECT_EQ(seen, pinned.size());
  EXPECT_EQ(applicable, 34 - 3 - 2);  // three guidance entries, two Intel entries
  EXPECT_EQ(report["summary"], fmt::format("{} tweaks detected ON \u00b7 {} OFF \u00b7 {} total "
                                           "applicable",
                                           on, off, applicable));
  EXPECT_EQ(report["rows"][0].dump().substr(0, 46),
            R"({"id":"power_ultimate","name":"Ultimate Perfor)");
}

// A guidance entry with a reading of its own (the platform tick) reads on the diagnostics as on
// the catalog, and the summary counts what the rows say.
TEST(TweakEngineTest, DiagnosticsReadEveryEntryAsTheCatalogDoes) {
  SandboxedMachine machine;
  sim::with_machine_state([](sim::Json& state) {
    sim::sim_set_value(state, "HKLM", sim::boot_loader_key() + sim::kUsePlatformTickElement,
                       "Element", {3, std::string(1, '\x01')});
    return true;
  });
  std::map<std::string, Json> catalog;
  for (const Json& row : tweak_catalog_rows(kAmdNvidia)) {
    catalog[row["definition"]["id"]] = row["detected"];
  }
  Json report = tweak_diagnostics(kAmdNvidia);
  int on = 0, off = 0, applicable = 0;
  for (const Json& row : report["rows"]) {
    auto listed = catalog.find(row["id"]);
    EXPECT_EQ(row["detected"], listed != catalog.end() ? listed->second : Json("notApplicable"))
        << row["id"];
    on += row["detected"] == "on";
    off += row["detected"] == "off";
    applicable += row["applicable"].get<bool>();
  }
  const Json& hpet = *std::find_if(report["rows"].begin(), report["rows"].end(),
                                   [](const Json& row) { return row["id"] == "hpet_bcdedit"; });
  EXPECT_EQ(hpet["detected"], "on");
  EXPECT_FALSE(hpet["applicable"].get<bool>());
  EXPECT_EQ(report["summary"],
            fmt::format("{} tweaks detected ON \u00b7 {} OFF \u00b7 {} total applicable", on, off,
                        applicable));
}

}  // namespace
}  // namespace kelvra
