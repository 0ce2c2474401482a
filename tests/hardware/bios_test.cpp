#include <algorithm>
#include <fstream>

#include <gtest/gtest.h>

#include "core/data_store.h"
#include "hardware/bios.h"
#include "report_fixtures.h"
#include "sim/machine_state.h"
#include "support/temp_dir.h"

namespace kelvra {
namespace {

std::vector<std::string> ids_of(const BiosChecklist& checklist) {
  std::vector<std::string> ids;
  for (const auto& item : checklist.items) ids.push_back(item.id);
  return ids;
}

TEST(BiosChecklistTest, BoardFamilyComesFromTheMakerText) {
  const std::pair<const char*, const char*> cases[] = {
      {"ASUSTeK COMPUTER INC.", "ASUS"},
      {"asus", "ASUS"},
      {"Micro-Star International Co., Ltd.", "MSI"},
      {"MICRO-STAR INTERNATIONAL CO.,LTD", "MSI"},
      {"MSI", "MSI"},
      {"Gigabyte Technology Co., Ltd.", "Gigabyte"},
      {"ASRock", "ASRock"},
      {"LENOVO", "Generic UEFI"},
      {"", "Generic UEFI"},
  };
  for (const auto& [maker, family] : cases) EXPECT_EQ(board_family(maker), family) << maker;
}

TEST(BiosChecklistTest, ItemsAndTitlesFollowTheProcessorVendor) {
  struct Case {
    const char* vendor;
    const char* memory_title;
    std::vector<std::string> ids;
  };
  const Case cases[] = {
      {"AuthenticAMD",
       "Enable EXPO memory profile",
       {"xmp_expo", "resizable_bar", "csm_off", "fan_curve", "amd_pbo", "amd_cstates"}},
      {"AMD",
       "Enable EXPO memory profile",
       {"xmp_expo", "resizable_bar", "csm_off", "fan_curve", "amd_pbo", "amd_cstates"}},
      {"GenuineIntel",
       "Enable XMP memory profile",
       {"xmp_expo", "resizable_bar", "csm_off", "fan_curve", "intel_turbo", "intel_cstates"}},
      {"Intel",
       "Enable XMP memory profile",
       {"xmp_expo", "resizable_bar", "csm_off", "fan_curve", "intel_turbo", "intel_cstates"}},
      {"HygonGenuine",
       "Enable XMP memory profile",
       {"xmp_expo", "resizable_bar", "csm_off", "fan_curve"}},
  };
  for (const Case& c : cases) {
    SystemReport report = testing::sample_report();
    report.cpu.vendor = c.vendor;
    BiosChecklist checklist = bios_checklist(report);
    EXPECT_EQ(ids_of(checklist), c.ids) << c.vendor;
    EXPECT_EQ(checklist.items[0].title, c.memory_title) << c.vendor;
    EXPECT_EQ(checklist.cpuVendor, c.vendor);
  }
}

TEST(BiosChecklistTest, MenuPathsRatedSpeedAndBoardTextComeFromTheReport) {
  SystemReport report = testing::sample_report();
  BiosChecklist asus = bios_checklist(report);
  EXPECT_EQ(asus.vendor, "ASUS");
  EXPECT_EQ(asus.motherboard, "ASUSTeK COMPUTER INC. ROG STRIX B650E-F GAMING WIFI");
  EXPECT_EQ(asus.rebootToFirmwareCommand, "shutdown /r /fw /t 0");
  EXPECT_EQ(asus.items[0].menuPath, "Advanced → Ai Tweaker → DRAM Frequency / XMP");
  EXPECT_EQ(asus.items[1].menuPath,
            "Advanced → System Agent → Above 4G Decoding + Re-Size BAR Support");
  EXPECT_EQ(asus.items[0].recommendedValue, "Rated kit speed (load the XMP/EXPO profile)");
  EXPECT_EQ(asus.items[3].recommendedValue, "60–70% by 70°C, 100% by 85°C");
  EXPECT_EQ(asus.items[4].risk, "high");

  report.motherboard = {"Gigabyte Technology Co., Ltd.", "X670 AORUS ELITE AX", std::nullopt,
                        std::nullopt};
  report.ram.ratedSpeedMhz = 6400;
  BiosChecklist gigabyte = bios_checklist(report);
  EXPECT_EQ(gigabyte.vendor, "Gigabyte");
  EXPECT_EQ(gigabyte.items[0].menuPath, "Tweaker → Extreme Memory Profile (X.M.P.)");
  EXPECT_EQ(gigabyte.items[1].menuPath, "Settings → IO Ports → Above 4G + Re-Size BAR");
  EXPECT_EQ(gigabyte.items[0].recommendedValue, "6400 MHz (rated kit speed)");
  report.ram.ratedSpeedMhz = 0;
  EXPECT_EQ(bios_checklist(report).items[0].recommendedValue,
            "Rated kit speed (load the XMP/EXPO profile)");

  report.motherboard.manufacturer = "Some Maker";
  BiosChecklist generic = bios_checklist(report);
  EXPECT_EQ(generic.items[0].menuPath, "Memory / Overclocking → XMP or EXPO profile");
  EXPECT_EQ(generic.items[1].menuPath, "PCIe / GPU → Above 4G Decoding and Resizable BAR");
  EXPECT_EQ(generic.motherboard, "Some Maker X670 AORUS ELITE AX");
}

const BiosSetting& setting(const InteractiveBiosGuide& guide, const std::string& id) {
  for (const auto& s : guide.settings) {
    if (s.id == id) return s;
  }
  throw std::runtime_error("no setting " + id);
}

// No speed below the one the memory runs at is ever advised, and soldered memory gets no memory
// profile item at all.
TEST(BiosChecklistTest, MemoryAdviceNeverLowersTheSpeedAndSolderedMemoryGetsNone) {
  struct Case {
    const char* what;
    std::optional<uint32_t> running, rated;
    bool on_board;
    const char* advice;  // nullptr: no memory profile item
    const char* status;
  };
  const Case cases[] = {
      {"a kit below its rating", 4800, 6000, false, "6000 MHz (rated kit speed)", "suboptimal"},
      {"a kit at its rating", 6000, 6000, false, "Keep 6000 MHz (at or above the rated kit speed)",
       "optimal"},
      {"a kit run above its rating", 6400, 6000, false,
       "Keep 6400 MHz (at or above the rated kit speed)", "optimal"},
      {"no rating", 4800, std::nullopt, false, "Rated kit speed (load the XMP/EXPO profile)",
       "unknown"},
      {"soldered LPDDR5X", 6400, std::nullopt, true, nullptr, nullptr},
  };
  for (const Case& c : cases) {
    SystemReport report = testing::sample_report();
    report.ram.speedMhz = c.running;
    report.ram.ratedSpeedMhz = c.rated;
    report.ram.runningBelowRated = c.running && c.rated && *c.running < *c.rated;
    report.ram.memoryOnBoard = c.on_board;
    BiosChecklist checklist = bios_checklist(report);
    InteractiveBiosGuide guide =
        build_interactive_guide(report, std::nullopt, false, RebarProbe::Ran);
    std::vector<std::string> ids = ids_of(checklist);
    bool has_memory_item = std::find(ids.begin(), ids.end(), "xmp_expo") != ids.end();
    ASSERT_EQ(has_memory_item, c.advice != nullptr) << c.what;
    ASSERT_EQ(guide.settings.size(), checklist.items.size()) << c.what;
    if (!has_memory_item) {
      EXPECT_EQ(ids.size(), 5u) << c.what;
      continue;
    }
    EXPECT_EQ(checklist.items[0].recommendedValue, c.advice) << c.what;
    EXPECT_EQ(setting(guide, "xmp_expo").detectedStatus, c.status) << c.what;
  }
}

TEST(BiosGuideTest, TheRatingsSourceIsNamedInTheDetail) {
  SystemReport report = testing::sample_report();
  report.ram.speedMhz = 4800;
  report.ram.ratedSpeedMhz = 6000;
  report.ram.ratedSpeedSource = "Kingston FURY part number KF560C36-32";
  InteractiveBiosGuide guide =
      build_interactive_guide(report, std::nullopt, false, RebarProbe::Ran);
  EXPECT_EQ(setting(guide, "xmp_expo").detectedDetail,
            "Running 4800 MHz vs rated 6000 MHz (Kingston FURY part number KF560C36-32)");
}

TEST(BiosGuideTest, MemoryChangeVerificationRules) {
  struct Case {
    const char* what;
    BiosRebootPending pending;
    std::optional<uint32_t> speed;
    std::optional<uint32_t> rated;
    bool below_rated;
    bool verified;
  };
  const Case cases[] = {
      {"+200 rule, rated absent in both", {"", 4800, 0, false}, 6000, std::nullopt, false, true},
      {"below 92% and not 200 above", {"", 5400, 6000, false}, 5500, std::nullopt, false, false},
      {"exactly 92% of the recorded rating",
       {"", 5400, 6000, false},
       5520,
       std::nullopt,
       false,
       true},
      {"report's rating wins over the record's", {"", 5400, 6000, false}, 5520, 7000, false, false},
      {"report's zero rating disables the ratio", {"", 5400, 6000, false}, 5550, 0, false, false},
      {"no longer below rated", {"", 5400, 6000, true}, 5400, std::nullopt, false, true},
      {"still below rated", {"", 5400, 6000, true}, 5400, std::nullopt, true, false},
      {"exactly 200 above is not enough", {"", 4800, 0, false}, 5000, std::nullopt, false, false},
      {"no speed now", {"", 4800, 0, false}, std::nullopt, std::nullopt, false, false},
      {"recorded speed near the top saturates",
       {"", 4294967200u, 0, false},
       4294967295u,
       std::nullopt,
       false,
       false},
      {"largest rating does not overflow",
       {"", 0, 0, false},
       4294967295u,
       4294967295u,
       false,
       true},
  };
  for (const Case& c : cases) {
    RamInfo ram{32.0, c.speed, c.rated, false, c.below_rated};
    EXPECT_EQ(memory_change_verified(c.pending, ram), c.verified) << c.what;
  }
}

TEST(BiosGuideTest, StatusesAndDetailsFollowThePendingRecordAndTheReport) {
  struct Case {
    const char* what;
    std::optional<uint32_t> speed;
    std::optional<uint32_t> rated;
    bool below_rated;
    std::optional<BiosRebootPending> pending;
    bool verified;
    const char* memory_status;
    const char* memory_detail;
    const char* other_detail;
    bool still_pending;
  };
  const BiosRebootPending record{"2026-12-13T10:00:00+00:00", 4800, 0, false};
  const Case cases[] = {
      {"verified after restart", 6000, std::nullopt, false, record, true, "optimal",
       "Post-reboot: running 6000 MHz (rated speed unknown)",
       "Re-scan after firmware — confirm manually in BIOS", false},
      {"verified at the rated speed", 6000, 6000, false, record, true, "optimal",
       "Post-reboot: running 6000 MHz (rated 6000 MHz)",
       "Re-scan after firmware — confirm manually in BIOS", false},
      // Without a rating no speed is called optimal, however high.
      {"restart did not take", 4800, std::nullopt, false, record, false, "unknown",
       "Running 4800 MHz; rated speed unknown", "Re-scan after firmware — confirm manually in BIOS",
       true},
      {"slow memory without a record", 3200, std::nullopt, false, std::nullopt, false, "unknown",
       "Running 3200 MHz; rated speed unknown", "Verify in firmware", false},
      {"no speed", std::nullopt, std::nullopt, false, std::nullopt, false, "unknown",
       "Running speed unknown; rated speed unknown", "Verify in firmware", false},
      {"below rated", 6000, std::nullopt, true, std::nullopt, false, "suboptimal",
       "Running 6000 MHz; rated speed unknown", "Verify in firmware", false},
      {"below a known rating", 4800, 6000, false, std::nullopt, false, "suboptimal",
       "Running 4800 MHz vs rated 6000 MHz", "Verify in firmware", false},
      {"at the rating", 6000, 6000, false, std::nullopt, false, "optimal",
       "Running 6000 MHz vs rated 6000 MHz", "Verify in firmware", false},
  };
  for (const Case& c : cases) {
    SystemReport report = testing::sample_report();
    report.ram.speedMhz = c.speed;
    report.ram.ratedSpeedMhz = c.rated;
    report.ram.runningBelowRated = c.below_rated;
    InteractiveBiosGuide guide =
        build_interactive_guide(report, c.pending, c.verified, RebarProbe::Ran);

    ASSERT_EQ(guide.settings.size(), 6u) << c.what;
    const BiosSetting& memory = setting(guide, "xmp_expo");
    EXPECT_EQ(memory.detectedStatus, c.memory_status) << c.what;
    EXPECT_EQ(memory.detectedDetail, c.memory_detail) << c.what;
    EXPECT_EQ(memory.verifiedAfterReboot, c.verified) << c.what;
    for (const char* id : {"csm_off", "fan_curve", "amd_pbo", "amd_cstates"}) {
      EXPECT_EQ(setting(guide, id).detectedStatus, "firmwareonly") << c.what;
      EXPECT_EQ(setting(guide, id).detectedDetail, c.other_detail) << c.what;
      EXPECT_FALSE(setting(guide, id).verifiedAfterReboot) << c.what;
    }
    EXPECT_EQ(guide.postRebootVerificationPending, c.still_pending) << c.what;
  }
}

TEST(BiosGuideTest, SettingsCarryTheChecklistItems) {
  SystemReport report = testing::sample_report();
  BiosChecklist checklist = bios_checklist(report);
  InteractiveBiosGuide guide =
      build_interactive_guide(report, std::nullopt, false, RebarProbe::NotApplicable);
  EXPECT_EQ(guide.vendor, checklist.vendor);
  EXPECT_EQ(guide.motherboard, checklist.motherboard);
  EXPECT_EQ(guide.rebootToFirmwareCommand, "shutdown /r /fw /t 0");
  ASSERT_EQ(guide.settings.size(), checklist.items.size());
  for (size_t i = 0; i < checklist.items.size(); ++i) {
    const BiosChecklistItem& item = checklist.items[i];
    const BiosSetting& s = guide.settings[i];
    EXPECT_EQ(s.id, item.id);
    EXPECT_EQ(s.title, item.title);
    EXPECT_EQ(s.explanation, item.why);
    EXPECT_EQ(s.competitiveFpsNote,
              "CS2: stable 1% lows depend on RAM fabric speed — " + item.title);
    EXPECT_EQ(s.recommendedValue, item.recommendedValue);
    EXPECT_EQ(s.menuPath, item.menuPath);
    EXPECT_EQ(s.risk, item.risk);
    EXPECT_TRUE(s.requiresReboot);
  }
}

TEST(BiosGuideTest, ResizableBarWordingFollowsTheProbe) {
  const std::tuple<RebarProbe, const char*, const char*> cases[] = {
      {RebarProbe::NotApplicable, "firmwareonly",
       "ReBAR not applicable — discrete GPU not detected"},
      {RebarProbe::Ran, "unknown",
       "ReBAR state requires GPU driver panel — enable Above 4G Decoding + Re-Size BAR in BIOS."},
      {RebarProbe::CouldNotStart, "unknown", "Could not query ReBAR state"},
  };
  for (const auto& [probe, status, detail] : cases) {
    InteractiveBiosGuide guide =
        build_interactive_guide(testing::sample_report(), std::nullopt, false, probe);
    EXPECT_EQ(setting(guide, "resizable_bar").detectedStatus, status);
    EXPECT_EQ(setting(guide, "resizable_bar").detectedDetail, detail);
  }
}

class BiosPendingFileTest : public ::testing::Test {
 protected:
  BiosPendingFileTest() {
    // An integrated adapter keeps PowerShell out of these tests.
    report_.gpu = {"Intel Corporation", "Intel(R) UHD Graphics 770", std::nullopt, std::nullopt};
  }
  std::filesystem::path pending_path() const {
    return machine_.data_dir() / "bios_reboot_pending.json";
  }
  void write_raw(const std::string& text) {
    std::filesystem::create_directories(machine_.data_dir());
    std::ofstream(pending_path(), std::ios::binary) << text;
  }

  testing::SandboxedMachine machine_;
  SystemReport report_ = testing::sample_report();
};

TEST_F(BiosPendingFileTest, UnreadablePendingRecordsCountAsNone) {
  for (const char* text :
       {"", "{", "[]",
        R"({"markedAt":"x","ramSpeedMhz":-5,"ratedSpeedMhz":0,"runningBelowRated":false})",
        R"({"markedAt":"x","ramSpeedMhz":4800,"ratedSpeedMhz":0})"}) {
    write_raw(text);
    InteractiveBiosGuide guide = interactive_bios_guide(report_);
    EXPECT_FALSE(guide.postRebootVerificationPending) << text;
    EXPECT_EQ(setting(guide, "csm_off").detectedDetail, "Verify in firmware") << text;
    EXPECT_EQ(setting(guide, "resizable_bar").detectedStatus, "firmwareonly");
    EXPECT_TRUE(std::filesystem::exists(pending_path())) << text;
  }
}

TEST_F(BiosPendingFileTest, PendingRecordStaysUntilTheMemoryChangeShows) {
  write_raw(pretty_json(to_json(BiosRebootPending{"2026-12-13T10:00:00+00:00", 4800, 0, false})));

  report_.ram.speedMhz = 4800;
  EXPECT_TRUE(interactive_bios_guide(report_).postRebootVerificationPending);
  EXPECT_TRUE(interactive_bios_guide(report_).postRebootVerificationPending);
  EXPECT_TRUE(std::filesystem::exists(pending_path()));

  report_.ram.speedMhz = 6000;
  InteractiveBiosGuide verified = interactive_bios_guide(report_);
  EXPECT_FALSE(verified.postRebootVerificationPending);
  EXPECT_TRUE(setting(verified, "xmp_expo").verifiedAfterReboot);
  EXPECT_FALSE(std::filesystem::exists(pending_path()));

  InteractiveBiosGuide after = interactive_bios_guide(report_);
  EXPECT_FALSE(setting(after, "xmp_expo").verifiedAfterReboot);
  EXPECT_EQ(setting(after, "csm_off").detectedDetail, "Verify in firmware");
}

TEST_F(BiosPendingFileTest, PendingRecordIsWrittenInKeyOrder) {
  Json record = to_json(BiosRebootPending{"2026-12-13T10:00:00+00:00", 4800, 6000, true});
  EXPECT_EQ(
      record.dump(),
      R"({"markedAt":"2026-12-13T10:00:00+00:00","ramSpeedMhz":4800,"ratedSpeedMhz":6000,"runningBelowRated":true})");
  EXPECT_EQ(to_json(read_record<BiosRebootPending>(record)), record);
}

TEST_F(BiosPendingFileTest, ResizableBarIsProbedOnlyForNvidiaAndAmdAdapters) {
  const std::pair<const char*, const char*> cases[] = {
      {"NVIDIA",
       "ReBAR state requires GPU driver panel — enable Above 4G Decoding + Re-Size BAR "
       "in BIOS."},
      {"Advanced Micro Devices, Inc.",
       "ReBAR state requires GPU driver panel — enable Above 4G Decoding + Re-Size BAR in BIOS."},
      {"AMD",
       "ReBAR state requires GPU driver panel — enable Above 4G Decoding + Re-Size BAR "
       "in BIOS."},
      {"Intel Corporation", "ReBAR not applicable — discrete GPU not detected"},
      {"Microsoft", "ReBAR not applicable — discrete GPU not detected"},
      {"GPU", "ReBAR not applicable — discrete GPU not detected"},
  };
  for (const auto& [vendor, detail] : cases) {
    report_.gpu.vendor = vendor;
    EXPECT_EQ(setting(interactive_bios_guide(report_), "resizable_bar").detectedDetail, detail)
        << vendor;
  }

  // A simulated PC whose tools cannot be started has no PowerShell to run.
  testing::ScopedEnv no_tools("KELVRA_SIM_EXE", (machine_.sim_home() / "missing").string());
  report_.gpu.vendor = "NVIDIA";
  InteractiveBiosGuide guide = interactive_bios_guide(report_);
  const BiosSetting& rebar = setting(guide, "resizable_bar");
  EXPECT_EQ(rebar.detectedStatus, "unknown");
  EXPECT_EQ(rebar.detectedDetail, "Could not query ReBAR state");
}

TEST_F(BiosPendingFileTest, ARefusedFirmwareRestartAnswersShutdownsErrorAndDropsTheRecord) {
  sim::with_machine_state([](sim::Json& state) {
    state["firmware"]["bootMode"] = "legacy";
    return true;
  });
  Status status = reboot_to_bios(report_);
  ASSERT_FALSE(status.ok());
  EXPECT_EQ(status.error().display(),
            "shutdown failed (exit code: 203): The system could not find the environment option "
            "that was entered.(203) ");
  EXPECT_FALSE(std::filesystem::exists(pending_path()));
  EXPECT_EQ(sim::read_machine_state()["firmware"]["restarts"], Json::array());
  EXPECT_FALSE(interactive_bios_guide(report_).postRebootVerificationPending);
}

TEST_F(BiosPendingFileTest, RestartIsRefusedWhenThePendingRecordCannotBeWritten) {
  // A folder where the record belongs makes the write fail.
  std::filesystem::create_directories(pending_path() / "blocker");
  Status status = reboot_to_bios(report_);
  ASSERT_FALSE(status.ok());
  EXPECT_TRUE(std::filesystem::is_directory(pending_path()));
  EXPECT_EQ(sim::read_machine_state()["firmware"]["restarts"], Json::array());
}

}  // namespace
}  // namespace kelvra
