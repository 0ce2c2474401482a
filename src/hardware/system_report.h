#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/record.h"

namespace kelvra {

struct CpuInfo {
  std::string vendor;  // the WMI manufacturer text, such as AuthenticAMD
  std::string model;
  uint32_t cores = 0;
  uint32_t logicalProcessors = 0;
  std::string generationHint;
  std::optional<uint32_t> baseClockMhz;
};
KELVRA_RECORD(CpuInfo, vendor, model, cores, logicalProcessors, generationHint, baseClockMhz)

// The graphics adapter that counts: the discrete one where there is one.
struct GpuInfo {
  std::string vendor;
  std::string model;
  std::optional<uint32_t> vramMb;  // null when Windows does not state the size
  std::optional<std::string> driverVersion;
  std::optional<std::string> displayAdapter;  // the adapter that drives the display, when another
};
KELVRA_RECORD(GpuInfo, vendor, model, vramMb, driverVersion, displayAdapter)

struct RamInfo {
  double totalGb = 0.0;                   // the memory Windows can use, in GiB
  std::optional<uint32_t> speedMhz;       // the speed the modules run at
  std::optional<uint32_t> ratedSpeedMhz;  // the kit's rating, where a part number states it
  bool xmpProfileDetected = false;
  bool runningBelowRated = false;
  std::optional<double> installedGb;  // the sum of the modules' capacities, in GiB
  // Where the rating came from ("Kingston FURY part number KF560C36-32"), or "unknown".
  std::string ratedSpeedSource = "unknown";
  bool memoryOnBoard = false;  // soldered memory (laptop LPDDR): it has no profile to load
};
constexpr auto record_fields(const RamInfo*) {
  using R = RamInfo;
  return std::make_tuple(field("totalGb", &R::totalGb), field("speedMhz", &R::speedMhz),
                         field("ratedSpeedMhz", &R::ratedSpeedMhz),
                         field("xmpProfileDetected", &R::xmpProfileDetected),
                         field("runningBelowRated", &R::runningBelowRated),
                         field("installedGb", &R::installedGb),
                         field("ratedSpeedSource", &R::ratedSpeedSource, kDefaulted),
                         field("memoryOnBoard", &R::memoryOnBoard, kDefaulted));
}

struct StorageInfo {
  std::string model;
  // "NVMe", "SSD", "HDD", "Removable" (USB, card readers) or "Unknown" from the scan
  std::string kind;
  double sizeGb = 0.0;
  std::optional<double> freeGb;
};
KELVRA_RECORD(StorageInfo, model, kind, sizeGb, freeGb)

struct MotherboardInfo {
  std::string manufacturer;
  std::string model;
  std::optional<std::string> biosVersion;
  std::optional<std::string> biosVendor;
};
KELVRA_RECORD(MotherboardInfo, manufacturer, model, biosVersion, biosVendor)

struct MonitorInfo {
  std::string name;
  std::optional<uint32_t> refreshHz;
  std::optional<std::string> resolution;
};
KELVRA_RECORD(MonitorInfo, name, refreshHz, resolution)

struct WindowsInfo {
  std::string version;
  std::string build;
  std::string edition;
};
KELVRA_RECORD(WindowsInfo, version, build, edition)

struct ScoreFactor {
  std::string label;
  uint32_t points = 0;
  uint32_t maxPoints = 0;
  std::string note;
};
KELVRA_RECORD(ScoreFactor, label, points, maxPoints, note)

// The machine in one record: produced by the hardware scan and sent back by the page as the
// `report` argument of every command that depends on the hardware.
struct SystemReport {
  CpuInfo cpu;
  GpuInfo gpu;
  RamInfo ram;
  std::vector<StorageInfo> storage;
  MotherboardInfo motherboard;
  std::vector<MonitorInfo> monitors;
  WindowsInfo windows;
  uint32_t performanceScore = 0;
  std::vector<ScoreFactor> scoreBreakdown;
  std::string scannedAt;
  bool isDemoData = false;
  std::string scanMethod;
  std::vector<std::string> scanWarnings;
};

// cpu, gpu, ram, storage, motherboard, monitors and windows are required; the score and scan
// fields are the scan's own and default (0, empty, false) when a page leaves them out or null.
// A single object where a list is expected counts as a list of one (that is how ConvertTo-Json
// writes a one-element array).
constexpr auto record_fields(const SystemReport*) {
  using R = SystemReport;
  return std::make_tuple(
      field("cpu", &R::cpu), field("gpu", &R::gpu), field("ram", &R::ram),
      field("storage", &R::storage, kObjectAsList), field("motherboard", &R::motherboard),
      field("monitors", &R::monitors, kObjectAsList), field("windows", &R::windows),
      field("performanceScore", &R::performanceScore, kDefaulted),
      field("scoreBreakdown", &R::scoreBreakdown, kDefaulted | kObjectAsList),
      field("scannedAt", &R::scannedAt, kDefaulted),
      field("isDemoData", &R::isDemoData, kDefaulted),
      field("scanMethod", &R::scanMethod, kDefaulted),
      field("scanWarnings", &R::scanWarnings, kDefaulted | kObjectAsList));
}

// The refresh rate assumed for a display that reports none: the rate every monitor runs.
inline constexpr uint32_t kAssumedRefreshHz = 60;

// The fastest monitor that reports its rate; nullptr when none does.
const MonitorInfo* fastest_monitor(const std::vector<MonitorInfo>& monitors);

// Reads a report as its fields declare; throws nlohmann::json::exception whose message names the
// offending member on a missing member or a wrong type.
SystemReport system_report_from_json(const Json& json);

}  // namespace kelvra
