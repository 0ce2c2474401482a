#include "benchmark/gpu_telemetry.h"

#include <charconv>
#include <string>

#include "core/text.h"
#include "platform/process_runner.h"

namespace kelvra {
namespace {

std::optional<float> parse_f32(std::string_view text) {
  text = trim_ascii(text);
  if (!text.empty() && text.front() == '+') text.remove_prefix(1);
  float value = 0;
  const char* end = text.data() + text.size();
  auto [stop, ec] = std::from_chars(text.data(), end, value);
  if (ec != std::errc() || stop != end || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

GpuTelemetrySample parse_gpu_telemetry(std::string_view output) {
  std::string_view line = output.substr(0, output.find('\n'));
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  GpuTelemetrySample sample;
  if (line.empty()) return sample;
  std::optional<float>* values[] = {&sample.usagePct, &sample.tempC, &sample.powerWatts};
  for (std::optional<float>* value : values) {
    size_t comma = line.find(',');
    *value = parse_f32(line.substr(0, comma));
    if (comma == std::string_view::npos) break;
    line.remove_prefix(comma + 1);
  }
  return sample;
}

Result<GpuTelemetrySample> sample_gpu_telemetry() {
  auto output = run_text(
      "nvidia-smi",
      {"--query-gpu=utilization.gpu,temperature.gpu,power.draw", "--format=csv,noheader,nounits"},
      kTelemetryLimit);
  if (!output) return output.error();
  return parse_gpu_telemetry(*output);
}

}  // namespace kelvra
