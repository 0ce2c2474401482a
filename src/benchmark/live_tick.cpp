#include "benchmark/live_tick.h"

#include <charconv>
#include <future>

#include "benchmark/gpu_telemetry.h"
#include "platform/process_runner.h"

namespace kelvra {
namespace {

constexpr auto kSampleInterval = std::chrono::seconds(1);

std::optional<float> cpu_usage() {
  auto run = run_powershell(cpu_counter_script(), kCounterLimit);
  if (!run || run->exit_code != 0) return std::nullopt;
  std::string text = trim_unicode(decode_lossy_utf8(run->stdout_bytes));
  float value = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size() || text.empty()) return std::nullopt;
  return value;
}

}  // namespace

std::string cpu_counter_script() {
  return "(Get-Counter '\\Processor(_Total)\\% Processor Time' -SampleInterval 1 -MaxSamples "
         "1).CounterSamples.CookedValue";
}

UsageSample take_usage_sample() {
  // Both readings at once: a sample takes as long as the slower one, at most its limit.
  auto gpu_reading = std::async(std::launch::async, [] { return sample_gpu_telemetry(); });
  UsageSample sample;
  sample.cpuUsagePct = cpu_usage();
  if (auto gpu = gpu_reading.get()) {
    sample.gpuUsagePct = gpu->usagePct;
    sample.gpuTempC = gpu->tempC;
  }
  return sample;
}

UsageSampler::UsageSampler(std::function<UsageSample()> take)
    : worker_([this, take = std::move(take)] { run(take); }) {}

UsageSampler::~UsageSampler() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  worker_.join();
}

UsageSample UsageSampler::latest() const {
  std::lock_guard lock(mutex_);
  return latest_;
}

void UsageSampler::run(std::function<UsageSample()> take) {
  for (;;) {
    auto started = std::chrono::steady_clock::now();
    UsageSample sample = take();
    std::unique_lock lock(mutex_);
    latest_ = sample;
    // The counter itself waits a second on Windows; elsewhere it may answer at once, and the
    // sampler must not keep a core busy starting programs.
    if (wake_.wait_until(lock, started + kSampleInterval, [this] { return stopping_; })) return;
  }
}

LiveTick make_live_tick(uint64_t elapsed_ms, double frame_ms, double spike_ms,
                        const std::optional<UsageSample>& usage) {
  LiveTick tick{elapsed_ms, static_cast<float>(1000.0 / frame_ms), static_cast<float>(frame_ms),
                frame_ms > spike_ms};
  if (usage) {
    tick.cpuUsagePct = usage->cpuUsagePct;
    tick.gpuUsagePct = usage->gpuUsagePct;
    tick.gpuTempC = usage->gpuTempC;
  }
  return tick;
}

LiveTicks::LiveTicks(const AppHandle* window, TickCadence cadence, Clock::time_point start)
    : window_(window), cadence_(cadence), start_(start) {
  if (window_ && cadence_.usage_every > 0) sampler_ = std::make_unique<UsageSampler>();
}

void LiveTicks::frame(uint64_t frame, double frame_ms) {
  if (!window_ || frame % cadence_.tick_every != 0) return;
  std::optional<UsageSample> usage;
  if (sampler_ && frame % cadence_.usage_every == 0) usage = sampler_->latest();
  auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start_);
  window_->emit("benchmark-live-tick",
                to_json(make_live_tick(static_cast<uint64_t>(elapsed.count()), frame_ms,
                                       cadence_.spike_ms, usage)));
}

}  // namespace kelvra
