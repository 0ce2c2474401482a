#pragma once

#include "hardware/system_report.h"

namespace kelvra {

// The processor vendor as every subsystem decides it: the report's vendor text only (the WMI
// manufacturer such as AuthenticAMD or GenuineIntel, or "AMD"/"Intel" as the scan derives them)
// tested case-insensitively for "amd" (or "Advanced Micro Devices") or "intel". An empty vendor
// text is neither, whatever the model says. A processor is never both.
bool is_amd_cpu(const CpuInfo& cpu);
bool is_intel_cpu(const CpuInfo& cpu);

}  // namespace kelvra
