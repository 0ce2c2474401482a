#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.h"

namespace kelvra {

// The step log of one competitive benchmark run (benchmark_pipeline_last.json holds the last).
struct BenchmarkPipelineLog {
  std::string runId;
  std::string startedAt;
  std::optional<std::string> finishedAt;  // null until the capture has finished
  std::string source;                     // empty until the capture has finished
  std::vector<std::string> steps;         // "[14:03:07.250] message"
};
KELVRA_RECORD(BenchmarkPipelineLog, runId, startedAt, finishedAt, source, steps)

// Appends "[{UTC time of day}] {message}".
void log_step(BenchmarkPipelineLog& log, std::string_view message);

}  // namespace kelvra
