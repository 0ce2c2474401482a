#pragma once

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "hardware/system_report.h"
#include "platform/registry_os.h"
#include "tweaks/detection.h"

namespace kelvra::testing {

// A report with only the vendor texts the engine looks at.
inline SystemReport report_for(const std::string& cpu_vendor, const std::string& gpu_vendor) {
  SystemReport report;
  report.cpu.vendor = cpu_vendor;
  report.gpu.vendor = gpu_vendor;
  return report;
}

// An entry's state as one-by-one detection reads it; a pass must read the same.
inline DetectedState detected(const TweakDefinition& definition) {
  DetectedState single = detect_tweak(definition);
  EXPECT_EQ(detected_state_text(detect_tweaks({definition}).front()), detected_state_text(single))
      << definition.id << " in a pass";
  return single;
}

// A value's type and bytes as stored, or nullopt when the key or value is missing.
inline std::optional<platform::RegistryData> raw_value(const std::string& hive,
                                                       const std::string& path,
                                                       const std::string& name) {
  std::string error;
  auto root =
      hive == "HKLM" ? platform::RegistryRoot::LocalMachine : platform::RegistryRoot::CurrentUser;
  auto key = platform::registry_open(root, path, platform::RegistryAccess::Read, false, error);
  if (!key) return std::nullopt;
  platform::RegistryData data;
  if (platform::registry_query(*key, name, data, error) != platform::RegistryQuery::Found) {
    return std::nullopt;
  }
  return data;
}

inline std::string utf16le(std::u16string_view units) {
  std::string bytes;
  for (char16_t unit : units) {
    bytes.push_back(static_cast<char>(unit & 0xFF));
    bytes.push_back(static_cast<char>(unit >> 8));
  }
  return bytes;
}

}  // namespace kelvra::testing
