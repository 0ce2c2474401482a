#include <gtest/gtest.h>

#include <map>

#include "core/text_case.h"
#include "hardware/hardware_scan.h"
#include "hardware/vendor.h"
#include "report_fixtures.h"

namespace kelvra {
namespace {

using testing::read_fixture;
using testing::sample_report;

const SystemTime kScanTime = SystemTime(std::chrono::seconds(1797170400));  // 2026-12-13 14:00

SystemReport scan_of(const Json& output) {
  auto report = report_from_scan(output, kScanTime, false);
  EXPECT_TRUE(report.ok()) << (report.ok() ? "" : report.error().display());
  return report.ok() ? *report : SystemReport{};
}

TEST(HardwareScanTest, CompressedScanOutputBecomesAStampedScoredReport) {
  SystemReport report = scan_of(parse_json(read_fixture("wmi-scan-amd-desktop.json")));

  EXPECT_EQ(report.cpu.vendor, "AuthenticAMD");
  EXPECT_EQ(report.cpu.model, "AMD Ryzen 7 7800X3D 8-Core Processor");
  EXPECT_EQ(report.cpu.generationHint, "Zen 4");
  EXPECT_EQ(report.cpu.baseClockMhz, 4201u);
  // AdapterRAM reads its 32-bit ceiling; the registry holds the card's 16 GiB.
  EXPECT_EQ(report.gpu.vramMb, 16376u);
  EXPECT_FALSE(report.gpu.displayAdapter.has_value());
  // Windows sees 31.86 GiB of the 32 installed.
  EXPECT_DOUBLE_EQ(report.ram.totalGb, 31.863399505615234);
  EXPECT_EQ(report.ram.installedGb, 32.0);
  EXPECT_EQ(report.ram.speedMhz, 4800u);
  EXPECT_EQ(report.ram.ratedSpeedMhz, 6000u);
  EXPECT_EQ(report.ram.ratedSpeedSource, "G.Skill part number F5-6000J3038F16G");
  EXPECT_TRUE(report.ram.runningBelowRated);
  ASSERT_EQ(report.storage.size(), 2u);
  EXPECT_EQ(report.storage[0].kind, "NVMe");
  EXPECT_EQ(report.storage[1].model, "WDC WD20EZBX-00AYRA0");
  EXPECT_EQ(report.storage[1].kind, "HDD");
  EXPECT_NEAR(report.storage[1].sizeGb, 1863.0, 0.1);
  ASSERT_EQ(report.monitors.size(), 1u);
  EXPECT_EQ(report.monitors[0].name, "VG27AQML1A");
  EXPECT_EQ(report.monitors[0].refreshHz, 240u);
  EXPECT_EQ(report.monitors[0].resolution, "2560x1440");
  EXPECT_EQ(report.motherboard.biosVersion, "2611");
  EXPECT_EQ(report.windows.build, "22631");
  EXPECT_EQ(report.scannedAt, "2026-12-13T14:00:00+00:00");
  EXPECT_EQ(report.scanMethod, "WMI");
  EXPECT_FALSE(report.isDemoData);
  // 16 threads, RTX, 32 GB installed, NVMe, 240 Hz: 22 + 22 + 18 + 15 + 15.
  EXPECT_EQ(report.performanceScore, 92u);
  ASSERT_EQ(report.scoreBreakdown.size(), 5u);
  EXPECT_EQ(report.scoreBreakdown[2].points, 18u);
  EXPECT_EQ(report.scoreBreakdown[2].note, "32 GB");
  EXPECT_EQ(report.scoreBreakdown[4].note, "240 Hz peak");
}

TEST(HardwareScanTest, PrettyPowerShell51OutputWithSingleObjectsForListsIsRead) {
  SystemReport report = scan_of(parse_json(read_fixture("wmi-scan-intel-laptop-ps51.json")));
  ASSERT_EQ(report.storage.size(), 1u);
  EXPECT_EQ(report.storage[0].model, "SAMSUNG MZVLQ512HBLU-00B00");
  EXPECT_EQ(report.storage[0].kind, "NVMe");
  ASSERT_EQ(report.monitors.size(), 1u);
  EXPECT_EQ(report.monitors[0].name, "Primary");
  EXPECT_EQ(report.monitors[0].refreshHz, 60u);
  EXPECT_EQ(report.monitors[0].resolution, "1920x1080");
  EXPECT_EQ(report.ram.installedGb, 16.0);
  EXPECT_EQ(report.ram.speedMhz, 3200u);
  // Speed is the JEDEC speed, no rating: the output carries no part numbers.
  EXPECT_EQ(report.ram.ratedSpeedMhz, std::nullopt);
  EXPECT_EQ(report.ram.ratedSpeedSource, "unknown");
  EXPECT_FALSE(report.ram.runningBelowRated);
  EXPECT_FALSE(report.motherboard.biosVersion.has_value());
  EXPECT_EQ(report.gpu.vendor, "Intel Corporation");
  EXPECT_EQ(report.cpu.generationHint, "11th Gen");
}

TEST(HardwareScanTest, DemoFlagStampAndScoreReplaceWhatTheOutputHeld) {
  Json output = parse_json(read_fixture("wmi-scan-amd-desktop.json"));
  output["performanceScore"] = 3;
  output["isDemoData"] = false;
  output["scanMethod"] = "guess";
  output["scannedAt"] = "yesterday";
  auto report = report_from_scan(output, kScanTime, true);
  ASSERT_TRUE(report.ok());
  EXPECT_TRUE(report->isDemoData);
  EXPECT_EQ(report->scanMethod, "WMI");
  EXPECT_EQ(report->performanceScore, 92u);
  EXPECT_EQ(report->scannedAt, "2026-12-13T14:00:00+00:00");
}

// MSFT_PhysicalDisk as ConvertTo-Json writes it: the media and bus types as their numbers.
TEST(HardwareScanTest, DiskKindsComeFromTheStorageSubsystemsMediaAndBusTypes) {
  struct Case {
    const char* what;
    const char* disks;
    std::vector<const char*> kinds;
    uint32_t storage_points;
  };
  const Case cases[] = {
      {"NVMe beside a hard disk",
       R"([{"FriendlyName": "Samsung SSD 990 PRO 2TB", "MediaType": 4, "BusType": 17,
            "Size": 2000398934016},
           {"FriendlyName": "WDC WD20EZBX-00AYRA0", "MediaType": 3, "BusType": 11,
            "Size": 2000398934016}])",
       {"NVMe", "HDD"},
       15},
      {"one SATA SSD, a single object",
       R"({"FriendlyName": "Samsung SSD 870 EVO 1TB", "MediaType": 4, "BusType": 11,
           "Size": 1000204886016})",
       {"SSD"},
       10},
      {"a USB hard disk and a virtual disk of unspecified media",
       R"([{"FriendlyName": "WD Elements 25A3", "MediaType": 3, "BusType": 7, "Size": 1000170586112},
           {"FriendlyName": "Msft Virtual Disk", "MediaType": 0, "BusType": 10,
            "Size": 136365211648}])",
       {"Removable", "Unknown"},
       10},
      {"without the storage subsystem's answer the drive list stands", "[]", {"Unknown"}, 10},
      // Behind Intel RST or VMD every disk reports BusType RAID (8): what the disk says about
      // itself decides.
      {"an NVMe drive behind VMD, named by its model",
       R"({"FriendlyName": "Micron_2400_MTFDKBA1T0QFM", "MediaType": 4, "BusType": 8,
           "SpindleSpeed": 0, "Size": 1024209543168})",
       {"NVMe"},
       15},
      {"a hard disk behind RST with unspecified media but a spindle",
       R"({"FriendlyName": "ST2000DM008-2FR102", "MediaType": 0, "BusType": 8,
           "SpindleSpeed": 7200, "Size": 2000398934016})",
       {"HDD"},
       10},
      {"a USB stick and a card reader are removable, not the system's storage",
       R"([{"FriendlyName": "SanDisk Ultra", "MediaType": 0, "BusType": 7, "Size": 61530439680},
           {"FriendlyName": "SD Card Reader", "MediaType": 0, "BusType": 12, "Size": 0}])",
       {"Removable", "Removable"},
       10},
  };
  for (const Case& c : cases) {
    Json output = to_json(testing::sample_report());
    output["storage"] = Json::array(
        {{{"model", "Drive"}, {"kind", "Unknown"}, {"sizeGb", 100.0}, {"freeGb", nullptr}}});
    output["physicalDisks"] = parse_json(c.disks);
    SystemReport report = scan_of(output);
    std::vector<std::string> kinds;
    for (const StorageInfo& disk : report.storage) kinds.push_back(disk.kind);
    EXPECT_EQ(kinds, std::vector<std::string>(c.kinds.begin(), c.kinds.end())) << c.what;
    EXPECT_EQ(report.scoreBreakdown[3].points, c.storage_points) << c.what;
    EXPECT_LE(report.performanceScore, 100u) << c.what;
  }
}

// The real Get-PhysicalDisk table of a PC whose drives sit behind Intel RST: one RAID 0 volume of
// SSDs, which is an SSD.
TEST(HardwareScanTest, ARaidVolumeOfSsdsIsAnSsd) {
  auto rows = testing::table_rows(read_fixture("get-physicaldisk-rst-raid0.txt"));
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0]["FriendlyName"], "Intel Raid 0 Volume");
  // Get-PhysicalDisk prints the enumerations' names; MSFT_PhysicalDisk holds their numbers.
  const std::map<std::string, int> media_types = {{"Unspecified", 0}, {"HDD", 3}, {"SSD", 4}};
  Json output = to_json(testing::sample_report());
  output["physicalDisks"] = {{{"FriendlyName", rows[0]["FriendlyName"]},
                              {"MediaType", media_types.at(rows[0]["MediaType"])},
                              {"BusType", 8},
                              {"Size", 512110190592.0}}};
  SystemReport report = scan_of(output);
  ASSERT_EQ(report.storage.size(), 1u);
  EXPECT_EQ(report.storage[0].kind, "SSD");
  EXPECT_EQ(report.scoreBreakdown[3].points, 10u);
  EXPECT_EQ(report.scoreBreakdown[3].note, "Intel Raid 0 Volume");
}

// Win32_VideoController's current mode per adapter; an adapter that drives no display has none.
TEST(HardwareScanTest, DisplayModesGoToTheMonitorsInOrder) {
  struct Case {
    const char* what;
    std::vector<const char*> monitors;
    const char* modes;
    std::vector<std::optional<uint32_t>> refresh;
    std::vector<std::optional<std::string>> resolution;
    const char* display_note;
  };
  const Case cases[] = {
      {"a 240 Hz monitor, a single object",
       {"VG27AQML1A"},
       R"({"Name": "NVIDIA GeForce RTX 4070 Ti SUPER", "CurrentRefreshRate": 240,
           "CurrentHorizontalResolution": 2560, "CurrentVerticalResolution": 1440})",
       {240},
       {"2560x1440"},
       "240 Hz peak"},
      {"the idle integrated adapter is passed over",
       {"MSI G274QPF"},
       R"([{"Name": "Intel(R) UHD Graphics 770", "CurrentRefreshRate": null,
            "CurrentHorizontalResolution": null, "CurrentVerticalResolution": null},
           {"Name": "NVIDIA GeForce RTX 4090", "CurrentRefreshRate": 144,
            "CurrentHorizontalResolution": 2560, "CurrentVerticalResolution": 1440}])",
       {144},
       {"2560x1440"},
       "144 Hz peak"},
      {"a second monitor with no adapter left keeps an unknown rate",
       {"Left", "Right"},
       R"([{"Name": "AMD Radeon RX 7900 XTX", "CurrentRefreshRate": 165,
            "CurrentHorizontalResolution": 0, "CurrentVerticalResolution": 0}])",
       {165, std::nullopt},
       {std::nullopt, std::nullopt},
       "165 Hz peak"},
      {"no modes at all", {"Primary"}, "[]", {std::nullopt}, {std::nullopt}, "60 Hz peak"},
  };
  for (const Case& c : cases) {
    Json output = to_json(testing::sample_report());
    output["monitors"] = Json::array();
    for (const char* name : c.monitors) {
      output["monitors"].push_back(
          {{"name", name}, {"refreshHz", nullptr}, {"resolution", nullptr}});
    }
    output["videoControllers"] = parse_json(c.modes);
    SystemReport report = scan_of(output);
    ASSERT_EQ(report.monitors.size(), c.refresh.size()) << c.what;
    for (size_t i = 0; i < c.refresh.size(); ++i) {
      EXPECT_EQ(report.monitors[i].refreshHz, c.refresh[i]) << c.what << " monitor " << i;
      EXPECT_EQ(report.monitors[i].resolution, c.resolution[i]) << c.what << " monitor " << i;
    }
    EXPECT_EQ(report.scoreBreakdown[4].note, c.display_note) << c.what;
  }
}

// Win32_PhysicalMemory: Speed is the module's JEDEC speed and ConfiguredClockSpeed the running
// one; the rating comes only from a part number that states it. The first case once took Speed
// 6000 for the rating.
TEST(HardwareScanTest, MemoryRatingComesFromPartNumbersNeverFromSpeed) {
  struct Case {
    const char* what;
    const char* modules;
    std::optional<double> installed_gb;
    std::optional<uint32_t> speed, rated;
    bool below_rated;
    const char* source;
    bool on_board;
  };
  const Case cases[] = {
      {"a kit whose profile is on, while Speed still says 4800",
       R"([{"Capacity": 17179869184, "Speed": 4800, "ConfiguredClockSpeed": 6000,
            "PartNumber": "CMK32GX5M2B6000C36  ", "SMBIOSMemoryType": 34, "FormFactor": 8},
           {"Capacity": 17179869184, "Speed": 4800, "ConfiguredClockSpeed": 6000,
            "PartNumber": "CMK32GX5M2B6000C36  ", "SMBIOSMemoryType": 34, "FormFactor": 8}])",
       32.0, 6000, 6000, false, "Corsair part number CMK32GX5M2B6000C36", false},
      {"mixed kits are rated as the slower",
       R"([{"Capacity": 8589934592, "Speed": 3200, "ConfiguredClockSpeed": 2933,
            "PartNumber": "F4-3600C16-8GVKC"},
           {"Capacity": 8589934592, "Speed": 2933, "ConfiguredClockSpeed": 2933,
            "PartNumber": "BL8G32C16U4B.M8FE1"}])",
       16.0, 2933, 3200, true, "Crucial part number BL8G32C16U4B.M8FE1", false},
      {"a module without a stated rating leaves the kit's unknown",
       R"([{"Capacity": 8589934592, "Speed": 3200, "ConfiguredClockSpeed": 3200,
            "PartNumber": "F4-3600C16-8GVKC"},
           {"Capacity": 8589934592, "Speed": 3200, "ConfiguredClockSpeed": 3200,
            "PartNumber": "M378A1K43EB2-CWE"}])",
       16.0, 3200, std::nullopt, false, "unknown", false},
      {"soldered LPDDR5 gets no rating at all",
       R"([{"Capacity": 8589934592, "Speed": 6400, "ConfiguredClockSpeed": 6400,
            "PartNumber": "MT62F1G32D2DS-023 WT:B", "SMBIOSMemoryType": 35, "FormFactor": 0}])",
       8.0, 6400, std::nullopt, false, "unknown", true},
      {"a virtual machine's module says no speed",
       R"({"Capacity": 17179869184, "Speed": null, "ConfiguredClockSpeed": 0})", 16.0, std::nullopt,
       std::nullopt, false, "unknown", false},
      {"no modules", "[]", std::nullopt, std::nullopt, std::nullopt, false, "unknown", false},
  };
  for (const Case& c : cases) {
    Json output = to_json(testing::sample_report());
    output["ram"]["speedMhz"] = nullptr;
    output["memoryModules"] = parse_json(c.modules);
    SystemReport report = scan_of(output);
    EXPECT_EQ(report.ram.installedGb, c.installed_gb) << c.what;
    EXPECT_EQ(report.ram.speedMhz, c.speed) << c.what;
    EXPECT_EQ(report.ram.ratedSpeedMhz, c.rated) << c.what;
    EXPECT_EQ(report.ram.runningBelowRated, c.below_rated) << c.what;
    EXPECT_EQ(report.ram.ratedSpeedSource, c.source) << c.what;
    EXPECT_EQ(report.ram.memoryOnBoard, c.on_board) << c.what;
  }
}

// The real Win32_PhysicalMemory answer of a DDR5-6000 kit with its profile off: Speed 4800 and
// ConfiguredClockSpeed 4800.
TEST(HardwareScanTest, TheRealDdr56000KitIsRatedFromItsPartNumber) {
  Json modules =
      testing::format_list_instances(read_fixture("cim-physicalmemory-ddr5-6000-kit-fl.txt"));
  ASSERT_EQ(modules.size(), 1u);
  Json output = to_json(testing::sample_report());
  output["memoryModules"] = modules;
  SystemReport report = scan_of(output);
  EXPECT_EQ(report.ram.speedMhz, 4800u);
  EXPECT_EQ(report.ram.ratedSpeedMhz, 6000u);
  EXPECT_EQ(report.ram.ratedSpeedSource, "Kingston FURY part number KF560C36-32");
  EXPECT_TRUE(report.ram.runningBelowRated);
  EXPECT_EQ(report.ram.installedGb, 32.0);
}

// The real Win32_VideoController answer of a laptop: the RTX 3050 Ti listed first drives no
// display and reads AdapterRAM at the 32-bit ceiling; Intel UHD drives the 144 Hz panel.
TEST(HardwareScanTest, TheDiscreteAdapterCountsAndTheDisplayComesFromTheOneThatDrivesIt) {
  Json adapters =
      testing::format_list_instances(read_fixture("cim-videocontroller-laptop-two-gpus-fl.txt"));
  ASSERT_EQ(adapters.size(), 2u);
  ASSERT_EQ(adapters[0]["AdapterRAM"], 4293918720u);
  struct Case {
    const char* what;
    bool intel_first;
    Json nvidia_memory_size;
    std::optional<uint32_t> vram;
  };
  const Case cases[] = {
      {"as WMI listed them, no registry size", false, Json(), std::nullopt},
      {"the integrated adapter listed first", true, Json(), std::nullopt},
      {"the registry's 64-bit size", false, Json(4294967296.0), 4096},
  };
  for (const Case& c : cases) {
    Json listed = adapters;
    listed[0]["MemorySize"] = c.nvidia_memory_size;
    listed[1]["MemorySize"] = nullptr;
    if (c.intel_first) std::swap(listed[0], listed[1]);
    Json output = to_json(testing::sample_report());
    output["gpu"] = {{"vendor", "Intel Corporation"},
                     {"model", "Intel(R) UHD Graphics"},
                     {"vramMb", 4095},
                     {"driverVersion", nullptr}};
    output["videoControllers"] = listed;
    SystemReport report = scan_of(output);
    EXPECT_EQ(report.gpu.model, "NVIDIA GeForce RTX 3050 Ti Laptop GPU") << c.what;
    EXPECT_EQ(report.gpu.vendor, "NVIDIA") << c.what;
    EXPECT_EQ(report.gpu.driverVersion, "32.0.15.6590") << c.what;
    EXPECT_EQ(report.gpu.vramMb, c.vram) << c.what;
    EXPECT_EQ(report.gpu.displayAdapter, "Intel(R) UHD Graphics") << c.what;
    ASSERT_EQ(report.monitors.size(), 1u) << c.what;
    EXPECT_EQ(report.monitors[0].refreshHz, 144u) << c.what;
    EXPECT_EQ(report.monitors[0].resolution, "1920x1080") << c.what;
    EXPECT_EQ(report.scoreBreakdown[1].note, "NVIDIA GeForce RTX 3050 Ti Laptop GPU") << c.what;
    EXPECT_EQ(report.scoreBreakdown[4].note, "144 Hz peak") << c.what;
  }
}

// Discrete before integrated, then more memory; list order only breaks ties. AdapterRAM at its
// ceiling is never a size.
TEST(HardwareScanTest, TheCountingAdapterIsChosenByVendorAndMemory) {
  struct Case {
    const char* what;
    const char* adapters;
    const char* model;
    std::optional<uint32_t> vram;
  };
  const Case cases[] = {
      {"Intel UHD before a Radeon RX",
       R"([{"Name": "Intel(R) UHD Graphics 770", "AdapterCompatibility": "Intel Corporation",
            "AdapterRAM": 2147479552},
           {"Name": "AMD Radeon RX 7800 XT", "AdapterCompatibility": "Advanced Micro Devices, Inc.",
            "AdapterRAM": 4293918720, "MemorySize": 17163091968}])",
       "AMD Radeon RX 7800 XT", 16368},
      {"a Ryzen's integrated Radeon beside an Arc A770",
       R"([{"Name": "AMD Radeon(TM) Graphics", "AdapterCompatibility": "Advanced Micro Devices, Inc.",
            "AdapterRAM": 536870912, "MemorySize": 536870912},
           {"Name": "Intel(R) Arc(TM) A770 Graphics", "AdapterCompatibility": "Intel Corporation",
            "AdapterRAM": 4293918720, "MemorySize": 17045651456}])",
       "Intel(R) Arc(TM) A770 Graphics", 16256},
      {"two integrated adapters: the one with more memory",
       R"([{"Name": "Intel(R) UHD Graphics", "AdapterCompatibility": "Intel Corporation",
            "AdapterRAM": 134217728},
           {"Name": "Intel(R) Iris(R) Xe Graphics", "AdapterCompatibility": "Intel Corporation",
            "AdapterRAM": 1073741824}])",
       "Intel(R) Iris(R) Xe Graphics", 1024},
      {"a card with 2 GiB reads its AdapterRAM",
       R"({"Name": "NVIDIA GeForce GT 1030", "AdapterCompatibility": "NVIDIA",
           "AdapterRAM": 2147483648})",
       "NVIDIA GeForce GT 1030", 2048},
      {"an older output without the adapters: the script's 4095 MiB is the ceiling", "[]",
       "NVIDIA GeForce RTX 4070", std::nullopt},
      {"the other ceiling, 4294967295, is no size either",
       R"({"Name": "NVIDIA GeForce RTX 4090", "AdapterCompatibility": "NVIDIA",
           "AdapterRAM": 4294967295})",
       "NVIDIA GeForce RTX 4090", std::nullopt},
  };
  for (const Case& c : cases) {
    Json output = to_json(testing::sample_report());
    output["gpu"]["vramMb"] = 4095;
    output["videoControllers"] = parse_json(c.adapters);
    SystemReport report = scan_of(output);
    EXPECT_EQ(report.gpu.model, c.model) << c.what;
    EXPECT_EQ(report.gpu.vramMb, c.vram) << c.what;
  }
}

TEST(HardwareScanTest, FractionalScanTimesKeepTheUtcOffset) {
  auto report =
      report_from_scan(to_json(sample_report()), kScanTime + std::chrono::milliseconds(250), false);
  ASSERT_TRUE(report.ok());
  EXPECT_EQ(report->scannedAt, "2026-12-13T14:00:00.250+00:00");
}

TEST(HardwareScanTest, EmptyListsGetThePlaceholderMonitorAndDisk) {
  Json output = to_json(sample_report());
  output["monitors"] = Json::array();
  output["storage"] = Json::array();
  SystemReport report = scan_of(output);

  ASSERT_EQ(report.monitors.size(), 1u);
  EXPECT_EQ(report.monitors[0].name, "Primary");
  EXPECT_FALSE(report.monitors[0].refreshHz.has_value());
  EXPECT_FALSE(report.monitors[0].resolution.has_value());
  ASSERT_EQ(report.storage.size(), 1u);
  EXPECT_EQ(report.storage[0].model, "Unknown");
  EXPECT_EQ(report.storage[0].kind, "SSD");
  EXPECT_EQ(report.storage[0].sizeGb, 512.0);
  EXPECT_FALSE(report.storage[0].freeGb.has_value());
  // The placeholder disk is not NVMe.
  EXPECT_EQ(report.scoreBreakdown[3].points, 10u);
}

TEST(HardwareScanTest, FailuresUseTheFixedTexts) {
  auto empty = report_from_scan(Json(nullptr), kScanTime, false);
  ASSERT_FALSE(empty.ok());
  EXPECT_EQ(empty.error().display(), "WMI hardware scan returned empty output");

  Json output = to_json(sample_report());
  output["cpu"]["vendor"] = nullptr;
  auto shape = report_from_scan(output, kScanTime, false);
  ASSERT_FALSE(shape.ok());
  EXPECT_EQ(shape.error().display(),
            "WMI hardware scan JSON: invalid type: null, expected a string at `cpu.vendor`");

  output = to_json(sample_report());
  output.erase("windows");
  auto missing = report_from_scan(output, kScanTime, false);
  ASSERT_FALSE(missing.ok());
  EXPECT_EQ(missing.error().display(), "WMI hardware scan JSON: missing field `windows`");
}

TEST(HardwareScanTest, GenerationHintComesFromTheModelNumber) {
  const std::pair<const char*, const char*> cases[] = {
      {"13th Gen Intel(R) Core(TM) i9-13900K", "13th Gen"},
      {"Intel(R) Core(TM) i9-14900KS", "14th Gen"},
      {"12th Gen Intel(R) Core(TM) i7-12700K", "12th Gen"},
      {"Intel(R) Core(TM) i7-10750H CPU @ 2.60GHz", "10th Gen"},
      {"11th Gen Intel(R) Core(TM) i5-1135G7 @ 2.40GHz", "11th Gen"},
      {"12th Gen Intel(R) Core(TM) i7-1260P", "12th Gen"},
      {"Intel(R) Core(TM) i5-9600K CPU @ 3.70GHz", "9th Gen"},
      {"Intel(R) Core(TM) i7-2600K CPU @ 3.40GHz", "2nd Gen"},
      {"Intel(R) Core(TM) i7 CPU 920 @ 2.67GHz", "Unknown"},
      {"Intel(R) Core(TM) Ultra 9 285K", "Core Ultra Series 2"},
      {"Intel(R) Core(TM) Ultra 7 155H", "Core Ultra Series 1"},
      {"Intel(R) Xeon(R) Gold 6338 CPU @ 2.00GHz", "Unknown"},
      {"AMD Ryzen 9 5950X 16-Core Processor", "Zen 3"},
      {"AMD Ryzen 7 7800X3D 8-Core Processor", "Zen 4"},
      {"AMD Ryzen 7 5800X3D 8-Core Processor", "Zen 3"},
      {"AMD Ryzen 9 9950X3D 16-Core Processor", "Zen 5"},
      {"amd ryzen 7 5700x", "Zen 3"},
      {"amd ryzen 9 7900x", "Zen 4"},
      {"AMD Ryzen 5 5600G with Radeon Graphics", "Zen 3"},
      {"AMD Ryzen 5 8600G w/ Radeon 760M Graphics", "Zen 4"},
      {"AMD Ryzen 7 7840HS w/ Radeon 780M Graphics", "Zen 4"},
      {"AMD Ryzen 5 7530U with Radeon Graphics", "Zen 3"},
      {"AMD Ryzen 7 3700X 8-Core Processor", "Zen 2"},
      {"AMD Ryzen 5 3400G with Radeon Vega Graphics", "Zen+"},
      {"AMD Ryzen 7 2700X Eight-Core Processor", "Zen+"},
      {"AMD Ryzen 7 1800X Eight-Core Processor", "Zen"},
      {"AMD Ryzen AI 9 HX 370 w/ Radeon 890M", "Zen 5"},
      {"AMD Ryzen Threadripper PRO 5995WX 64-Cores", "Zen 3"},
      {"AMD Ryzen 7 PRO", "Unknown"},
      {"", "Unknown"},
  };
  for (const auto& [model, hint] : cases) EXPECT_EQ(generation_hint(model), hint) << model;
}

TEST(HardwareScanTest, BlankVendorsAreFilledFromTheModels) {
  struct Case {
    const char* cpu_model;
    const char* cpu_vendor;
    const char* gpu_model;
    const char* gpu_vendor;
  };
  const Case cases[] = {
      {"AMD Ryzen 7 7800X3D", "AMD", "NVIDIA GeForce RTX 4070", "NVIDIA"},
      {"Intel(R) Core(TM) i5-9600K", "Intel", "AMD Radeon RX 7900 XTX", "AMD"},
      {"Unknown processor", "Intel", "Intel(R) UHD Graphics 770", "GPU"},
      {"amd ryzen 5 5600", "AMD", "nvidia geforce gtx 1060", "NVIDIA"},
  };
  for (const Case& c : cases) {
    Json output = to_json(sample_report());
    output["cpu"]["vendor"] = "";
    output["cpu"]["model"] = c.cpu_model;
    output["gpu"]["vendor"] = "";
    output["gpu"]["model"] = c.gpu_model;
    SystemReport report = scan_of(output);
    EXPECT_EQ(report.cpu.vendor, c.cpu_vendor) << c.cpu_model;
    EXPECT_EQ(report.gpu.vendor, c.gpu_vendor) << c.gpu_model;
  }
}

TEST(HardwareScanTest, ScriptIsOneFixedText) {
  std::string script = wmi_scan_script();
  EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), 81);
  EXPECT_EQ(script.rfind("\n$cpu = Get-CimInstance Win32_Processor | Select-Object -First 1\n", 0),
            0u);
  EXPECT_TRUE(script.ends_with("\n} | ConvertTo-Json -Compress -Depth 6\n"));
}

TEST(CpuVendorTest, RecognisesTheVendorTextAloneNeverTheModel) {
  struct Case {
    const char* vendor;
    const char* model;
    bool amd;
    bool intel;
  };
  const Case cases[] = {
      {"AuthenticAMD", "AMD Ryzen 7 7800X3D", true, false},
      {"AMD", "", true, false},
      {"Advanced Micro Devices, Inc.", "", true, false},
      {"GenuineIntel", "Intel(R) Core(TM) i9-13900K", false, true},
      {"Intel", "", false, true},
      {"intel corporation", "", false, true},
      {"HygonGenuine", "Hygon C86 3185", false, false},
      {"", "AMD Ryzen 5 5600", false, false},
      {"", "13th Gen Intel(R) Core(TM) i5-13600K", false, false},
      {"", "", false, false},
      {"Qualcomm", "Snapdragon X Elite", false, false},
  };
  for (const Case& c : cases) {
    CpuInfo cpu{c.vendor, c.model, 0, 0, "", std::nullopt};
    EXPECT_EQ(is_amd_cpu(cpu), c.amd) << c.vendor << " / " << c.model;
    EXPECT_EQ(is_intel_cpu(cpu), c.intel) << c.vendor << " / " << c.model;
  }
}

TEST(TextCaseTest, CaseMappingsThatReachAsciiAreApplied) {
  EXPECT_EQ(upper_for_search("Stra\xC3\x9F"
                             "e ryzen"),
            "STRASSE RYZEN");
  EXPECT_EQ(upper_for_search("\xC4\xB1ntel"), "INTEL");
  EXPECT_EQ(upper_for_search("caf\xC3\xA9"), "CAF\xC3\xA9");
  EXPECT_EQ(lower_for_search("RTX \xE2\x84\xAA"), "rtx k");
  EXPECT_EQ(lower_for_search("\xC4\xB0NTEL"), "i\xCC\x87ntel");
  EXPECT_EQ(upper_for_search(""), "");
  // A truncated multi-byte sequence is kept as it is.
  EXPECT_EQ(upper_for_search("a\xC4"), "A\xC4");
}

}  // namespace
}  // namespace kelvra
