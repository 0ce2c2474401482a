#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/event_bus.h"
#include "core/record.h"

namespace kelvra {

// CPU and GPU load while a measurement runs; a value is null when it could not be read.
struct UsageSample {
  std::optional<float> cpuUsagePct;
  std::optional<float> gpuUsagePct;
  std::optional<float> gpuTempC;
};

// One frame of a running measurement, as the page plots it ("benchmark-live-tick").
struct LiveTick {
  uint64_t elapsedMs = 0;
  float instantFps = 0;
  float frametimeMs = 0;
  bool isSpike = false;
  std::optional<float> cpuUsagePct;
  std::optional<float> gpuUsagePct;
  std::optional<float> gpuTempC;
};
KELVRA_RECORD(LiveTick, elapsedMs, instantFps, frametimeMs, isSpike, cpuUsagePct, gpuUsagePct,
              gpuTempC)

// The PowerShell script that prints the processor's load over one second, in percent.
std::string cpu_counter_script();

// How long the CPU counter's PowerShell run may take (the counter itself waits a second).
inline constexpr std::chrono::milliseconds kCounterLimit{5000};

// Reads the CPU counter (PowerShell waits a second for it) and the GPU through nvidia-smi, each
// within its limit. Never fails: whatever cannot be read in time is null.
UsageSample take_usage_sample();

// Takes usage samples on its own thread, one at most every second, from construction until
// destruction, so that measuring never waits for one.
class UsageSampler {
 public:
  explicit UsageSampler(std::function<UsageSample()> take = take_usage_sample);
  ~UsageSampler();
  UsageSampler(const UsageSampler&) = delete;
  UsageSampler& operator=(const UsageSampler&) = delete;

  // The newest sample; all null until the first one has arrived.
  UsageSample latest() const;

 private:
  void run(std::function<UsageSample()> take);

  mutable std::mutex mutex_;
  std::condition_variable wake_;
  bool stopping_ = false;
  UsageSample latest_;
  std::thread worker_;
};

// How a producer streams its frames: a tick for every `tick_every`-th frame, carrying the latest
// usage sample on every `usage_every`-th (0: never), spikes strictly above `spike_ms`.
struct TickCadence {
  uint64_t tick_every = 1;
  uint64_t usage_every = 0;
  double spike_ms = 25.0;
};

// The live ticks of one measurement. Without a window nothing is emitted and no usage sample is
// taken.
class LiveTicks {
 public:
  using Clock = std::chrono::steady_clock;

  LiveTicks(const AppHandle* window, TickCadence cadence, Clock::time_point start);

  // Frame number `frame` (as the producer counts them) took `frame_ms`.
  void frame(uint64_t frame, double frame_ms);

 private:
  const AppHandle* window_;
  TickCadence cadence_;
  Clock::time_point start_;
  std::unique_ptr<UsageSampler> sampler_;
};

LiveTick make_live_tick(uint64_t elapsed_ms, double frame_ms, double spike_ms,
                        const std::optional<UsageSample>& usage);

}  // namespace kelvra
