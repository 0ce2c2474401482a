#include "hardware/score.h"

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "core/text_case.h"

namespace kelvra {
namespace {

// Visible memory that is a hair above a whole GiB (rounding in WMI's byte count) is that GiB.
constexpr double kVisibleMemorySlack = 0.001;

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
// the memory, so 32 GB installed is 31.9 visible. Without the modules' sizes the visible memory is
// rounded up to whole GiB, since Windows never sees more than is installed.
ScoreFactor ram_factor(const RamInfo& ram) {
  double gb = ram.installedGb.value_or(std::ceil(ram.totalGb - kVisibleMemorySlack));
  // Comparisons are false for NaN, which therefore gets the lowest points.
  uint32_t points = gb >= 32.0 ? 18 : gb >= 16.0 ? 14 : 8;
  return {"System RAM", points, 20, fmt::format("{:.0f} GB", gb)};
}

// Disks of unknown media (virtual disks) and removable ones (USB sticks, card readers) are not the
// system's storage: they neither earn nor cost points.
bool is_system_storage(const StorageInfo& device) {
  std::string kind = lower_for_search(device.kind);
  return kind != "unknown" && kind != "removable";
}

ScoreFactor storage_factor(const std::vector<StorageInfo>& storage) {
  auto named = std::find_if(storage.begin(), storage.end(), is_system_storage);
  if (named == storage.end()) named = storage.begin();
  bool nvme = std::any_of(storage.begin(), storage.end(), [](const StorageInfo& device) {
    return is_system_storage(device) && contains(lower_for_search(device.kind), "nvme");
  });
  return {"Storage", nvme ? 15u : 10u, 15, named == storage.end() ? "Unknown" : named->model};
}

ScoreFactor display_factor(const std::vector<MonitorInfo>& monitors) {
  const MonitorInfo* fastest = fastest_monitor(monitors);
  uint32_t peak = fastest ? *fastest->refreshHz : kAssumedRefreshHz;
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
