#include "hardware/score.h"

#include <algorithm>

#include <fmt/format.h>

#include "core/text_case.h"

namespace kelvra {
namespace {

// A monitor that does not report its rate counts as a 60 Hz panel.
constexpr uint32_t kAssumedRefreshHz = 60;

ScoreFactor cpu_factor(const CpuInfo& cpu) {
  uint32_t threads = cpu.logicalProcessors;
  uint32_t points = threads >= 16 ? 22 : threads >= 8 ? 18 : 12;
  return {"CPU throughput", points, 25, fmt::format("{} logical CPUs", threads)};
}

ScoreFactor gpu_factor(const GpuInfo& gpu) {
  std::string model = lower_for_search(gpu.model);
  uint32_t points = contains(model, "rtx") ? 22 : contains(model, "rx") ? 18 : 12;
  return {"GPU class", points, 25, gpu.model};
}

// The installed modules' sum, not what Windows can see: firmware and graphics reserve a part of
// the memory, so 32 GB installed is 31.9 visible.
ScoreFactor ram_factor(const RamInfo& ram) {
  double gb = ram.installedGb.value_or(ram.totalGb);
  // Comparisons are false for NaN, which therefore gets the lowest points.
  uint32_t points = gb >= 32.0 ? 18 : gb >= 16.0 ? 14 : 8;
  return {"System RAM", points, 20, fmt::format("{:.0f} GB", gb)};
}

ScoreFactor storage_factor(const std::vector<StorageInfo>& storage) {
  bool nvme = std::any_of(storage.begin(), storage.end(), [](const StorageInfo& device) {
    return contains(lower_for_search(device.kind), "nvme");
  });
  return {"Storage", nvme ? 15u : 10u, 15, storage.empty() ? "Unknown" : storage.front().model};
}

ScoreFactor display_factor(const std::vector<MonitorInfo>& monitors) {
  uint32_t peak = kAssumedRefreshHz;
  if (!monitors.empty()) {
    peak = 0;
    for (const MonitorInfo& monitor : monitors) {
      peak = std::max(peak, monitor.refreshHz.value_or(kAssumedRefreshHz));
    }
  }
  uint32_t points = peak >= 240 ? 15 : peak >= 144 ? 12 : 8;
  return {"Display refresh", points, 15, fmt::format("{} Hz peak", peak)};
}

}  // namespace

PerformanceScore score_report(const SystemReport& report) {
  PerformanceScore result;
  result.breakdown = {cpu_factor(report.cpu), gpu_factor(report.gpu), ram_factor(report.ram),
                      storage_factor(report.storage), display_factor(report.monitors)};
  uint32_t sum = 0;
  for (ScoreFactor& factor : result.breakdown) {
    // No factor gives more than its maximum, so the sum stays within 100.
    factor.points = std::min(factor.points, factor.maxPoints);
    sum += factor.points;
  }
  result.score = std::min<uint32_t>(sum, 100);
  return result;
}

}  // namespace kelvra
