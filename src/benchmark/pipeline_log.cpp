#include "benchmark/pipeline_log.h"

#include <chrono>

#include <fmt/format.h>

#include "core/time.h"

namespace kelvra {

void log_step(BenchmarkPipelineLog& log, std::string_view message) {
  log.steps.push_back(
      fmt::format("[{}] {}", format_step_time(std::chrono::system_clock::now()), message));
}

}  // namespace kelvra
