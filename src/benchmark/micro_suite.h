#pragma once

#include <cstdint>
#include <filesystem>
#include <string>

#include "core/record.h"

namespace kelvra {

// The 0-100 scores of the micro-suite beside the headline figures ("details" of an entry).
struct SecondaryBenchmarkDetails {
  uint32_t cpuSingle = 0;
  uint32_t cpuMulti = 0;
  uint32_t memoryBandwidth = 0;
  uint32_t storageReadMbps = 0;   // a 0-100 score despite the name
  uint32_t storageWriteMbps = 0;  // the same
};
KELVRA_RECORD(SecondaryBenchmarkDetails, cpuSingle, cpuMulti, memoryBandwidth, storageReadMbps,
              storageWriteMbps)

struct MicroSuiteResult {
  double timerLatencyUs = 0;
  double memoryLatencyUs = 0;
  uint32_t systemLatencyScore = 0;
  uint32_t inputPathScore = 0;
  SecondaryBenchmarkDetails details;
};

// Runs the system micro-suite: sleep latencies, the CPU and memory workloads, the storage test
// in the temporary folder. Never fails.
MicroSuiteResult run_micro_suite();

// "System micro-suite: cpu1t={cpuSingle} cpuMt={cpuMulti} memLat={memoryLatencyUs}us"
std::string micro_suite_log_line(const MicroSuiteResult& result);

// The median real duration of 200 sleeps of 100 µs, in microseconds.
double measure_timer_latency_us();

uint32_t system_latency_score(double timer_latency_us, double memory_latency_us);
uint32_t input_path_score(double timer_latency_us);

struct StorageScores {
  uint32_t read = 50;
  uint32_t write = 50;
};

// Writes and reads back 64 MiB through kelvra_bench_suite.bin in `folder`, then deletes it;
// 50 and 50 when the file cannot be opened.
StorageScores measure_storage(const std::filesystem::path& folder);

}  // namespace kelvra
