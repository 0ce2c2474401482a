#pragma once

#include <cstdint>
#include <vector>

#include "hardware/system_report.h"

namespace kelvra {

struct PerformanceScore {
  uint32_t score = 0;                  // sum of the points, at most 100
  std::vector<ScoreFactor> breakdown;  // always the five factors, in fixed order
};

// Rates a report from 0 to 100 from its own fields only: processor threads, graphics class,
// memory size, storage type and display refresh.
PerformanceScore score_report(const SystemReport& report);

}  // namespace kelvra
