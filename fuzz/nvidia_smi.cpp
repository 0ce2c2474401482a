// nvidia-smi's power-limit query and its telemetry query (csv, noheader, nounits).
#include <cmath>

#include "benchmark/gpu_telemetry.h"
#include "fuzz/check.h"
#include "hardware/gpu_boost.h"

using namespace kelvra;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view output = fuzz::input_text(data, size);
  if (auto limits = parse_gpu_power_limits(output); limits && limits->maxWatts) {
    // A card that states no limit gets no target; one that states its range gets one inside it.
    if (auto target = gpu_boost_target(*limits, *limits->maxWatts)) {
      fuzz::check(limits->minWatts && *target >= *limits->minWatts && *target <= *limits->maxWatts,
                  "a boost target lies within the card's range");
    }
  }
  (void)parse_power_watts(output);
  GpuTelemetrySample sample = parse_gpu_telemetry(output);
  (void)to_json(sample).dump();
  return 0;
}
