#include "benchmark/micro_suite.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <fstream>
#include <memory>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "platform/atomic_file.h"
#include "platform/system.h"

namespace kelvra {
namespace {

using Clock = std::chrono::steady_clock;

// Sized so that a current desktop processor scores about 60-90: the chain takes some 70 ms on
// one core of it, the memory passes some 250 ms.
constexpr uint64_t kSingleThreadRounds = 45'000'000;
// Each of the four threads runs one and a half times the single-thread work, so four free cores
// of the same processor land in the same band of the multi-thread formula.
constexpr uint64_t kMultiThreadRounds = kSingleThreadRounds * 3 / 2;
constexpr int kMultiThreadCount = 4;
// Far beyond any processor cache, so every pass streams through memory.
constexpr size_t kMemoryBufferBytes = size_t{64} << 20;
constexpr int kMemoryPasses = 28;

constexpr size_t kStorageBlockBytes = 512 * 1024;
constexpr int kStorageBlocks = 128;
constexpr const char* kStorageFileName = "kelvra_bench_suite.bin";

// max(1, whole milliseconds) of a duration, as the score formulas divide by it.
double score_ms(Clock::time_point start, Clock::time_point end) {
  auto whole = std::chrono::duration_cast<std::chrono::milliseconds>(end - start).count();
  return static_cast<double>(std::max<int64_t>(1, whole));
}

uint32_t score(double numerator, double ms) {
  return static_cast<uint32_t>(std::min(100.0, numerator / ms));
}

double median_sleep_us(int count, std::chrono::microseconds sleep, size_t index) {
  std::vector<double> samples;
  samples.reserve(static_cast<size_t>(count));
  for (int i = 0; i < count; ++i) {
    auto start = Clock::now();
    std::this_thread::sleep_for(sleep);
    samples.push_back(std::chrono::duration<double, std::micro>(Clock::now() - start).count());
  }
  std::sort(samples.begin(), samples.end());
  return samples[index];
}

// A dependent chain of 64-bit mixing steps: each round needs the previous one, so the time is
// the latency of multiply, shift and xor on one core, not something a compiler can fold.
uint64_t hash_chain(uint64_t seed, uint64_t rounds) {
  uint64_t x = seed;
  for (uint64_t i = 0; i < rounds; ++i) {
    x ^= x >> 31;
    x *= 0x7FB5D329728EA185ull;
    x ^= x >> 27;
    x += i;
  }
  return x;
}

// Writes, scans and copies a buffer far larger than the caches. memset, memchr and memcpy are
// the streaming loops of the C library, at full speed in every build.
uint64_t memory_passes(unsigned char* buffer) {
  uint64_t misses = 0;
  const size_t half = kMemoryBufferBytes / 2;
  for (int pass = 0; pass < kMemoryPasses; ++pass) {
    auto fill = static_cast<unsigned char>(pass * 2 + 1);
    std::memset(buffer, fill, kMemoryBufferBytes);
    if (!std::memchr(buffer, fill + 1, kMemoryBufferBytes)) ++misses;
    std::memcpy(buffer + half, buffer, half);
  }
  return misses + buffer[kMemoryBufferBytes - 1];
}

// Keeps a workload's result observable so that the work cannot be optimised away.
volatile uint64_t g_workload_sink;

uint32_t memory_bandwidth_score() {
  std::unique_ptr<unsigned char[]> buffer(new unsigned char[kMemoryBufferBytes]);
  // The first touch of each page costs a fault that depends on the operating system, not on
  // the memory: it happens before the clock starts.
  std::memset(buffer.get(), 0, kMemoryBufferBytes);
  auto start = Clock::now();
  g_workload_sink = memory_passes(buffer.get());
  return score(20000.0, score_ms(start, Clock::now()));
}

uint32_t cpu_single_score() {
  auto start = Clock::now();
  g_workload_sink = hash_chain(1, kSingleThreadRounds);
  return score(5000.0, score_ms(start, Clock::now()));
}

uint32_t cpu_multi_score() {
  std::vector<uint64_t> results(kMultiThreadCount);
  std::vector<std::thread> threads;
  auto start = Clock::now();
  for (int t = 0; t < kMultiThreadCount; ++t) {
    threads.emplace_back([&results, t] {
      results[static_cast<size_t>(t)] =
          hash_chain(static_cast<uint64_t>(t) + 2, kMultiThreadRounds);
    });
  }
  for (auto& thread : threads) thread.join();
  auto end = Clock::now();
  uint64_t combined = 0;
  for (uint64_t result : results) combined ^= result;
  g_workload_sink = combined;
  return score(8000.0, score_ms(start, end));
}

}  // namespace

double measure_timer_latency_us() {
  return median_sleep_us(200, std::chrono::microseconds(100), 100);
}

uint32_t system_latency_score(double timer_latency_us, double memory_latency_us) {
  double value = 100.0 - timer_latency_us / 25.0 - memory_latency_us / 80.0;
  return static_cast<uint32_t>(std::clamp(value, 10.0, 100.0));
}

uint32_t input_path_score(double timer_latency_us) {
  return static_cast<uint32_t>(std::clamp(120.0 - timer_latency_us / 15.0, 10.0, 100.0));
}

StorageScores measure_storage(const std::filesystem::path& folder) {
  const std::filesystem::path file = folder / kStorageFileName;
  std::vector<char> block(kStorageBlockBytes, 0);
  auto write_start = Clock::now();
  // The temporary folder is shared: a file or link planted at the fixed name is removed, never
  // written through.
  std::string error;
  platform::NewFile out = platform::create_new_file(file, error);
  if (out.handle == 0) return {};
  for (int i = 0; i < kStorageBlocks; ++i) {
    // A failed block is abandoned; the next one is tried.
    (void)platform::write_new_file_bytes(out, std::string_view(block.data(), block.size()));
  }
  auto write_end = Clock::now();
  platform::close_new_file(out);

  StorageScores scores;
  std::ifstream in(file, std::ios::binary);
  if (in) {
    auto read_start = Clock::now();
    for (int i = 0; i < kStorageBlocks; ++i) {
      in.read(block.data(), static_cast<std::streamsize>(block.size()));
      in.clear();
    }
    auto read_end = Clock::now();
    scores.read = score(8000.0, score_ms(read_start, read_end));
    scores.write = score(8000.0, score_ms(write_start, write_end));
    in.close();
  }
  std::error_code ignored;
  std::filesystem::remove(file, ignored);
  return scores;
}

MicroSuiteResult run_micro_suite() {
  MicroSuiteResult result;
  result.timerLatencyUs = measure_timer_latency_us();
  result.memoryLatencyUs = median_sleep_us(100, std::chrono::microseconds(50), 50);
  result.details.memoryBandwidth = memory_bandwidth_score();
  result.details.cpuSingle = cpu_single_score();
  result.details.cpuMulti = cpu_multi_score();
  StorageScores storage = measure_storage(platform::temp_folder());
  result.details.storageReadMbps = storage.read;
  result.details.storageWriteMbps = storage.write;
  result.systemLatencyScore = system_latency_score(result.timerLatencyUs, result.memoryLatencyUs);
  result.inputPathScore = input_path_score(result.timerLatencyUs);
  return result;
}

std::string micro_suite_log_line(const MicroSuiteResult& result) {
  return fmt::format("System micro-suite: cpu1t={} cpuMt={} memLat={:.1f}us",
                     result.details.cpuSingle, result.details.cpuMulti, result.memoryLatencyUs);
}

}  // namespace kelvra
