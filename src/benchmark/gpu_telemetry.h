#pragma once

#include <chrono>
#include <optional>
#include <string_view>

#include "core/record.h"
#include "core/result.h"

namespace kelvra {

// One nvidia-smi reading of the first NVIDIA GPU; each value null when absent or unreadable.
struct GpuTelemetrySample {
  std::optional<float> usagePct;
  std::optional<float> tempC;
  std::optional<float> powerWatts;
};
KELVRA_RECORD(GpuTelemetrySample, usagePct, tempC, powerWatts)

// The first line of `nvidia-smi --query-gpu=utilization.gpu,temperature.gpu,power.draw
// --format=csv,noheader,nounits`: comma-separated pieces, each parsed on its own.
GpuTelemetrySample parse_gpu_telemetry(std::string_view output);

// How long one nvidia-smi reading may take: a hung driver must not hold a benchmark.
inline constexpr std::chrono::milliseconds kTelemetryLimit{5000};

// Runs nvidia-smi; its start failure, time-out or non-zero exit is the runner's error text.
Result<GpuTelemetrySample> sample_gpu_telemetry();

}  // namespace kelvra
