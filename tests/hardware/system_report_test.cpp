#include <gtest/gtest.h>

#include "hardware/system_report.h"
#include "report_fixtures.h"

namespace kelvra {
namespace {

using testing::sample_report;

std::vector<std::string> keys_of(const Json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

std::string reader_error(const Json& json) {
  try {
    system_report_from_json(json);
  } catch (const nlohmann::json::exception& e) {
    return json_error_text(e);
  }
  return "accepted";
}

TEST(SystemReportJsonTest, WritesKeysInDeclaredOrderWithAbsentOptionalsAsNull) {
  SystemReport report = sample_report();
  report.scoreBreakdown = {{"CPU throughput", 22, 25, "16 logical CPUs"}};
  Json json = to_json(report);

  EXPECT_EQ(keys_of(json),
            (std::vector<std::string>{"cpu", "gpu", "ram", "storage", "motherboard", "monitors",
                                      "windows", "performanceScore", "scoreBreakdown", "scannedAt",
                                      "isDemoData", "scanMethod", "scanWarnings"}));
  EXPECT_EQ(keys_of(json["cpu"]),
            (std::vector<std::string>{"vendor", "model", "cores", "logicalProcessors",
                                      "generationHint", "baseClockMhz"}));
  // Fields added later come after the ones the page and stored reports have always had.
  EXPECT_EQ(keys_of(json["gpu"]), (std::vector<std::string>{"vendor", "model", "vramMb",
                                                            "driverVersion", "displayAdapter"}));
  EXPECT_EQ(keys_of(json["ram"]),
            (std::vector<std::string>{"totalGb", "speedMhz", "ratedSpeedMhz", "xmpProfileDetected",
                                      "runningBelowRated", "installedGb", "ratedSpeedSource",
                                      "memoryOnBoard"}));
  EXPECT_EQ(keys_of(json["scoreBreakdown"][0]),
            (std::vector<std::string>{"label", "points", "maxPoints", "note"}));
  EXPECT_TRUE(json["ram"]["ratedSpeedMhz"].is_null());
  EXPECT_TRUE(json["storage"][0]["freeGb"].is_null());
  EXPECT_TRUE(json["monitors"][0]["refreshHz"].is_null());
  EXPECT_TRUE(json["monitors"][0]["resolution"].is_null());
  EXPECT_EQ(json["storage"][0]["sizeGb"].dump(), "1863.0");
}

TEST(SystemReportJsonTest, ReadsBackWhatItWrites) {
  SystemReport report = sample_report();
  report.ram.ratedSpeedMhz = 6000;
  report.storage.push_back({"WDC WD20EZBX", "HDD", 1863.25, 120.5});
  report.monitors.push_back({"DELL", 144, "2560x1440"});
  report.performanceScore = 86;
  report.scoreBreakdown = {{"Storage", 16, 15, "Samsung"}};
  report.isDemoData = true;
  report.scanWarnings = {"monitor query failed"};

  Json json = to_json(report);
  EXPECT_EQ(to_json(system_report_from_json(json)), json);
}

TEST(SystemReportJsonTest, ScanFieldsMayBeMissingOrNullAndTakeTheirDefaults) {
  Json json = to_json(sample_report());
  for (const char* key : {"performanceScore", "scoreBreakdown", "scannedAt", "isDemoData",
                          "scanMethod", "scanWarnings"}) {
    json.erase(key);
  }
  json["ram"].erase("ratedSpeedMhz");
  json["gpu"]["driverVersion"] = nullptr;

  SystemReport read = system_report_from_json(json);
  EXPECT_EQ(read.performanceScore, 0u);
  EXPECT_TRUE(read.scoreBreakdown.empty());
  EXPECT_EQ(read.scannedAt, "");
  EXPECT_FALSE(read.isDemoData);
  EXPECT_EQ(read.scanMethod, "");
  EXPECT_TRUE(read.scanWarnings.empty());
  EXPECT_FALSE(read.ram.ratedSpeedMhz.has_value());
  EXPECT_FALSE(read.gpu.driverVersion.has_value());

  json["isDemoData"] = nullptr;
  EXPECT_FALSE(system_report_from_json(json).isDemoData);
}

TEST(SystemReportJsonTest, ASingleObjectWhereAListIsExpectedIsAListOfOne) {
  Json json = to_json(sample_report());
  json["storage"] = json["storage"][0];
  json["monitors"] = json["monitors"][0];
  SystemReport read = system_report_from_json(json);
  ASSERT_EQ(read.storage.size(), 1u);
  EXPECT_EQ(read.storage[0].model, "Samsung SSD 990 PRO 2TB");
  ASSERT_EQ(read.monitors.size(), 1u);
  EXPECT_EQ(read.monitors[0].name, "VG27AQML1A");
}

TEST(SystemReportJsonTest, ShapeErrorsNameTheMember) {
  const Json good = to_json(sample_report());
  struct Case {
    const char* what;
    std::function<void(Json&)> change;
    std::string error;
  };
  const Case cases[] = {
      {"windows missing", [](Json& j) { j.erase("windows"); }, "missing field `windows`"},
      {"cpu vendor missing", [](Json& j) { j["cpu"].erase("vendor"); },
       "missing field `cpu.vendor`"},
      {"null text", [](Json& j) { j["cpu"]["model"] = nullptr; },
       "invalid type: null, expected a string at `cpu.model`"},
      {"number as text", [](Json& j) { j["windows"]["build"] = 22631; },
       "invalid type: integer `22631`, expected a string at `windows.build`"},
      {"negative count", [](Json& j) { j["cpu"]["cores"] = -1; },
       "invalid value: integer `-1`, expected u32 at `cpu.cores`"},
      {"count too large", [](Json& j) { j["cpu"]["cores"] = 4294967296ull; },
       "invalid value: integer `4294967296`, expected u32 at `cpu.cores`"},
      {"fraction as count", [](Json& j) { j["gpu"]["vramMb"] = 1.5; },
       "invalid type: floating point `1.5`, expected u32 at `gpu.vramMb`"},
      {"text as size", [](Json& j) { j["ram"]["totalGb"] = "32"; },
       "invalid type: string \"32\", expected f64 at `ram.totalGb`"},
      {"list element", [](Json& j) { j["storage"][0]["kind"] = false; },
       "invalid type: boolean `false`, expected a string at `storage[0].kind`"},
      {"text as list", [](Json& j) { j["monitors"] = "Primary"; },
       "invalid type: string \"Primary\", expected a sequence at `monitors`"},
      {"defaulted key of the wrong type", [](Json& j) { j["performanceScore"] = "86"; },
       "invalid type: string \"86\", expected u32 at `performanceScore`"},
      {"not an object", [](Json& j) { j = Json::array(); },
       "invalid type: sequence, expected a map"},
  };
  for (const Case& c : cases) {
    Json json = good;
    c.change(json);
    EXPECT_EQ(reader_error(json), c.error) << c.what;
  }
}

TEST(SystemReportJsonTest, EmptyAndVeryLongTextsAreKept) {
  Json json = to_json(sample_report());
  std::string long_text(1 << 20, 'x');
  json["cpu"]["model"] = long_text;
  json["motherboard"]["manufacturer"] = "";
  SystemReport read = system_report_from_json(json);
  EXPECT_EQ(read.cpu.model, long_text);
  EXPECT_EQ(read.motherboard.manufacturer, "");
}

// Reports stored or sent by the page before these fields existed still read.
TEST(SystemReportJsonTest, AReportWithoutTheLaterFieldsReadsWithTheirDefaults) {
  Json json = to_json(sample_report());
  json["gpu"].erase("displayAdapter");
  json["ram"].erase("ratedSpeedSource");
  json["ram"].erase("memoryOnBoard");
  SystemReport report = system_report_from_json(json);
  EXPECT_FALSE(report.gpu.displayAdapter.has_value());
  EXPECT_EQ(report.ram.ratedSpeedSource, "unknown");
  EXPECT_FALSE(report.ram.memoryOnBoard);
  json["ram"]["memoryOnBoard"] = "yes";
  EXPECT_THROW(system_report_from_json(json), nlohmann::json::exception);
}

}  // namespace
}  // namespace kelvra
