#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.h"

namespace kelvra {

struct CpuInfo {
  std::string vendor;  // the WMI manufacturer text, such as AuthenticAMD
  std::string model;
  uint32_t cores = 0;
  uint32_t logicalProcessors = 0;
  std::string generationHint;
  std::optional<uint32_t> baseClockMhz;
};

struct GpuInfo {
  std::string vendor;
  std::string model;
  std::optional<uint32_t> vramMb;
  std::optional<std::string> driverVersion;
};

struct RamInfo {
  double totalGb = 0.0;
  std::optional<uint32_t> speedMhz;
  std::optional<uint32_t> ratedSpeedMhz;
  bool xmpProfileDetected = false;
  bool runningBelowRated = false;
};

struct StorageInfo {
  std::string model;
  std::string kind;  // "SSD/NVMe" or "HDD" from the scan
  double sizeGb = 0.0;
  std::optional<double> freeGb;
};

struct MotherboardInfo {
  std::string manufacturer;
  std::string model;
  std::optional<std::string> biosVersion;
  std::optional<std::string> biosVendor;
};

struct MonitorInfo {
  std::string name;
  std::optional<uint32_t> refreshHz;
  std::optional<std::string> resolution;
};

struct WindowsInfo {
  std::string version;
  std::string build;
  std::string edition;
};

struct ScoreFactor {
  std::string label;
  uint32_t points = 0;
  uint32_t maxPoints = 0;
  std::string note;
};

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

// Records as JSON objects: keys in declaration order, absent optionals as null.
Json to_json(const CpuInfo& cpu);
Json to_json(const GpuInfo& gpu);
Json to_json(const RamInfo& ram);
Json to_json(const StorageInfo& storage);
Json to_json(const MotherboardInfo& motherboard);
Json to_json(const MonitorInfo& monitor);
Json to_json(const WindowsInfo& windows);
Json to_json(const ScoreFactor& factor);
Json to_json(const SystemReport& report);

// Reads a report: cpu, gpu, ram, storage, motherboard, monitors and windows are required; the
// score and scan fields default (0, empty, false) when missing or null; optional fields may be
// missing or null. A single object where a list is expected counts as a list of one (that is how
// ConvertTo-Json writes a one-element array). Throws nlohmann::json::exception whose message
// names the offending member on a missing member or a wrong type.
SystemReport system_report_from_json(const Json& json);

}  // namespace kelvra
