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

ScoreFactor ram_factor(const RamInfo& ram) {
  // Comparisons are false for NaN, which therefore gets the lowest points.
  uint32_t points = ram.totalGb >= 32.0 ? 18 : ram.totalGb >= 16.0 ? 14 : 8;
  return {"System RAM", points, 20, fmt::format("{:.0f} GB", ram.totalGb)};
}

ScoreFactor storage_factor(const std::vector<StorageInfo>& storage) {
  bool nvme = std::any_of(storage.begin(), storage.end(), [](const StorageInfo& device) {
    return contains(lower_for_search(device.kind), "nvme");
  });
  // NVMe earns 16 of a nominal 15 points.
  return {"Storage", nvme ? 16u : 10u, 15, storage.empty() ? "Unknown" : storage.front().model};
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
  for (const ScoreFactor& factor : result.breakdown) sum += factor.points;
  result.score = std::min<uint32_t>(sum, 100);
  return result;
}

}  // namespace kelvra
