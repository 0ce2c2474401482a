#include <gtest/gtest.h>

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
  EXPECT_EQ(report.cpu.generationHint, "Zen 3");
  EXPECT_EQ(report.cpu.baseClockMhz, 4201u);
  EXPECT_EQ(report.gpu.vramMb, 4095u);
  EXPECT_DOUBLE_EQ(report.ram.totalGb, 31.863399505615234);
  EXPECT_EQ(report.ram.speedMhz, 4800u);
  ASSERT_EQ(report.storage.size(), 2u);
  EXPECT_EQ(report.storage[1].model, "WDC WD20EZBX-00AYRA0");
  EXPECT_EQ(report.motherboard.biosVersion, "2611");
  EXPECT_EQ(report.windows.build, "22631");
  EXPECT_EQ(report.scannedAt, "2026-12-13T14:00:00+00:00");
  EXPECT_EQ(report.scanMethod, "WMI");
  EXPECT_FALSE(report.isDemoData);
  // 16 threads, RTX, 31.86 GiB, NVMe, 60 Hz: 22 + 22 + 14 + 16 + 8.
  EXPECT_EQ(report.performanceScore, 82u);
  ASSERT_EQ(report.scoreBreakdown.size(), 5u);
  EXPECT_EQ(report.scoreBreakdown[2].note, "32 GB");
}

TEST(HardwareScanTest, PrettyPowerShell51OutputWithSingleObjectsForListsIsRead) {
  SystemReport report = scan_of(parse_json(read_fixture("wmi-scan-intel-laptop-ps51.json")));
  ASSERT_EQ(report.storage.size(), 1u);
  EXPECT_EQ(report.storage[0].model, "SAMSUNG MZVLQ512HBLU-00B00");
  ASSERT_EQ(report.monitors.size(), 1u);
  EXPECT_EQ(report.monitors[0].name, "Primary");
  EXPECT_FALSE(report.motherboard.biosVersion.has_value());
  EXPECT_EQ(report.gpu.vendor, "Intel Corporation");
  EXPECT_EQ(report.cpu.generationHint, "Unknown");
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
  EXPECT_EQ(report->performanceScore, 82u);
  EXPECT_EQ(report->scannedAt, "2026-12-13T14:00:00+00:00");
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

TEST(HardwareScanTest, GenerationHintFollowsTheTableTopToBottom) {
  const std::pair<const char*, const char*> cases[] = {
      {"13th Gen Intel(R) Core(TM) i9-13900K", "14th/13th Gen"},
      {"Intel(R) Core(TM) i9-14900KS", "14th/13th Gen"},
      {"12th Gen Intel(R) Core(TM) i7-12700K", "12th/13th Gen"},
      {"13th Gen Intel(R) Core(TM) i7-13700F", "12th/13th Gen"},
      {"AMD Ryzen 9 5950X 16-Core Processor", "Zen 4"},
      {"AMD Ryzen 5 7950 engineering sample", "Zen 4"},
      {"AMD Ryzen 7 7800X3D 8-Core Processor", "Zen 3"},
      {"amd ryzen 7 5700x", "Zen 3"},
      {"AMD Ryzen 5 5800 OEM", "Zen 3"},
      {"Intel(R) Core(TM) i5-9600K CPU @ 3.70GHz", "Unknown"},
      {"", "Unknown"},
      {"amd ryzen 9 7900x", "Zen 4"},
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

TEST(HardwareScanTest, ScriptIsTheFixedSixtyFiveLineText) {
  std::string script = wmi_scan_script();
  EXPECT_EQ(std::count(script.begin(), script.end(), '\n'), 66);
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
