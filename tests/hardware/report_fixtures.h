#pragma once

#include <fstream>
#include <iterator>
#include <string>

#include "core/json.h"
#include "hardware/system_report.h"
#include "support/fixtures.h"

namespace kelvra::testing {

// A complete report as a scan writes it, for tests that change one field.
inline SystemReport sample_report() {
  SystemReport report;
  report.cpu = {"AuthenticAMD", "AMD Ryzen 7 7800X3D 8-Core Processor", 8, 16, "Zen 3", 4201};
  report.gpu = {"NVIDIA", "NVIDIA GeForce RTX 4070", 4095, "32.0.15.6094"};
  report.ram = {32.0, 4800, std::nullopt, false, false};
  report.storage = {{"Samsung SSD 990 PRO 2TB", "SSD/NVMe", 1863.0, std::nullopt}};
  report.motherboard = {"ASUSTeK COMPUTER INC.", "ROG STRIX B650E-F GAMING WIFI", "2611",
                        "American Megatrends Inc."};
  report.monitors = {{"VG27AQML1A", std::nullopt, std::nullopt}};
  report.windows = {"Microsoft Windows 11 Pro", "22631", "64-bit"};
  report.scannedAt = "2026-12-13T10:00:00+00:00";
  report.scanMethod = "WMI";
  return report;
}

}  // namespace kelvra::testing
