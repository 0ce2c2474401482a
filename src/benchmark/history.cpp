#include "benchmark/history.h"

#include <chrono>

#include <fmt/format.h>

#include "benchmark/cs2_capture.h"
#include "core/data_store.h"
#include "core/ids.h"
#include "core/time.h"

namespace kelvra {
namespace {

constexpr const char* kHistoryDocument = "benchmark_history.json";
constexpr const char* kStartingScoreDocument = "starting_score.json";
constexpr const char* kPipelineLogDocument = "benchmark_pipeline_last.json";
constexpr size_t kHistoryLimit = 100;

constexpr std::pair<BenchmarkPhase, const char*> kPhaseNames[] = {
    {BenchmarkPhase::Baseline, "baseline"},
    {BenchmarkPhase::AfterTweaks, "afterTweaks"},
    {BenchmarkPhase::AfterBios, "afterBios"},
    {BenchmarkPhase::Custom, "custom"},
};

template <typename T>
Result<std::optional<T>> read_optional_document(const char* name) {
  return read_document<std::optional<T>>(
      name, std::nullopt, [](const Json& json) { return std::optional<T>(read_record<T>(json)); });
}

std::string source_display(const std::string& source) {
  if (source == "cs2_live") return "CS2 live (PresentMon)";
  if (source == "cs2_microbench") return "Micro-benchmark fallback (NOT in-game)";
  return source;
}

}  // namespace

Json json_value(const BenchmarkPhase& phase) {
  for (auto [value, name] : kPhaseNames) {
    if (value == phase) return name;
  }
  return nullptr;
}

void read_json_value(const Json& value, const std::string& path, BenchmarkPhase& out) {
  if (!value.is_string()) throw JsonObjectReader::wrong_type(value, path, "variant identifier");
  for (auto [phase, name] : kPhaseNames) {
    if (value.get_ref<const std::string&>() == name) {
      out = phase;
      return;
    }
  }
  std::string text = fmt::format(
      "unknown variant `{}`, expected one of `baseline`, `afterTweaks`, `afterBios`, `custom`",
      value.get_ref<const std::string&>());
  if (!path.empty()) text += fmt::format(" at `{}`", path);
  throw nlohmann::json::type_error::create(302, text, &value);
}

Result<BenchmarkHistory> read_benchmark_history() {
  return read_document<BenchmarkHistory>(
      kHistoryDocument, {}, [](const Json& json) { return read_record<BenchmarkHistory>(json); });
}

Result<std::optional<BenchmarkHistoryEntry>> read_starting_score() {
  return read_optional_document<BenchmarkHistoryEntry>(kStartingScoreDocument);
}

Result<std::optional<BenchmarkPipelineLog>> read_pipeline_log() {
  return read_optional_document<BenchmarkPipelineLog>(kPipelineLogDocument);
}

void append_to_history(BenchmarkHistory& history, BenchmarkHistoryEntry entry) {
  history.entries.push_back(std::move(entry));
  if (history.entries.size() > kHistoryLimit) {
    history.entries.erase(history.entries.begin(),
                          history.entries.end() - static_cast<std::ptrdiff_t>(kHistoryLimit));
  }
}

FpsDeltas fps_deltas(const BenchmarkHistoryEntry& newer, const BenchmarkHistoryEntry* older) {
  if (!older || older->source != newer.source) return {};
  return {newer.cs2AvgFps - older->cs2AvgFps, newer.cs2FpsP1 - older->cs2FpsP1};
}

std::string run_summary(const std::string& source, uint32_t sample_count, double seconds,
                        const std::optional<std::string>& note, const FpsDeltas& vs_previous) {
  if (note) {
    return fmt::format("{} · {} samples · {:.1f}s · {}", source_display(source), sample_count,
                       seconds, *note);
  }
  std::string summary = fmt::format("{} · {} frametime samples · {:.1f}s capture",
                                    source_display(source), sample_count, seconds);
  if (!vs_previous.avg || !vs_previous.p1) return summary;
  float avg = *vs_previous.avg, p1 = *vs_previous.p1;
  if (avg > 2.0f || p1 > 2.0f) {
    return fmt::format("{} · vs previous run: avg {:+.1f}, 1% {:+.1f}", summary, avg, p1);
  }
  if (avg < -3.0f || p1 < -3.0f) {
    return fmt::format("{} · regression vs previous: avg {:+.1f}, 1% {:+.1f}", summary, avg, p1);
  }
  return summary;
}

Result<CompetitiveRunResult> run_competitive_benchmark(const CompetitiveRunRequest& request,
                                                       const AppHandle* window) {
  BenchmarkPipelineLog log{new_uuid_v4(), now_rfc3339(), std::nullopt, "", {}};
  log_step(log, "Benchmark run started \xE2\x80\x94 fresh capture (no cached FPS reuse)");
  MicroSuiteResult suite = run_micro_suite();
  log_step(log, micro_suite_log_line(suite));

  auto capture = run_cs2_capture(log.runId, log, window);
  if (!capture) return capture.error();
  log.source = capture->source;
  log.finishedAt = now_rfc3339();
  if (Status saved = write_document(kPipelineLogDocument, to_json(log)); !saved) {
    return saved.error();
  }

  BenchmarkHistoryEntry entry{new_uuid_v4(),
                              now_rfc3339(),
                              request.phase,
                              request.label,
                              capture->source,
                              capture->stats.avgFps,
                              capture->stats.p1Fps,
                              capture->stats.p01Fps,
                              capture->stats.jitterMs,
                              suite.systemLatencyScore,
                              suite.timerLatencyUs,
                              suite.inputPathScore,
                              suite.details.cpuSingle,
                              suite.memoryLatencyUs,
                              request.activeTweakIds,
                              request.biosSummary,
                              suite.details,
                              capture->frameSampleCount,
                              static_cast<float>(capture->captureDurationSecs),
                              log.runId};

  auto history = read_benchmark_history();
  if (!history) return history.error();
  const bool first_run = history->entries.empty();
  FpsDeltas vs_previous = fps_deltas(entry, first_run ? nullptr : &history->entries.back());

  auto starting = read_starting_score();
  if (!starting) return starting.error();
  FpsDeltas vs_starting = fps_deltas(entry, starting->has_value() ? &**starting : nullptr);

  if (request.phase == BenchmarkPhase::Baseline && first_run) {
    if (Status saved = write_document(kStartingScoreDocument, to_json(entry)); !saved) {
      return saved.error();
    }
    log_step(log, "Saved first-run starting score reference (not reused as capture)");
  }

  append_to_history(*history, entry);
  if (Status saved = write_document(kHistoryDocument, to_json(*history)); !saved) {
    return saved.error();
  }

  std::string summary = run_summary(capture->source, capture->frameSampleCount,
                                    capture->captureDurationSecs, capture->note, vs_previous);
  return CompetitiveRunResult{std::move(entry),   std::move(*history), vs_previous.avg,
                              vs_previous.p1,     vs_starting.avg,     vs_starting.p1,
                              std::move(summary), std::move(log)};
}

}  // namespace kelvra
