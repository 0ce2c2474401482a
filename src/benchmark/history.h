#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "benchmark/micro_suite.h"
#include "benchmark/pipeline_log.h"
#include "core/event_bus.h"
#include "core/record.h"
#include "core/result.h"

namespace kelvra {

// The stage of tuning a competitive benchmark was taken at; only a first "baseline" run has a
// rule attached (it becomes the starting score).
enum class BenchmarkPhase { Baseline, AfterTweaks, AfterBios, Custom };

// "baseline", "afterTweaks", "afterBios", "custom"
Json json_value(const BenchmarkPhase& phase);
// Throws nlohmann::json::exception with the reader's message for any other value.
void read_json_value(const Json& value, const std::string& path, BenchmarkPhase& out);

// One competitive benchmark as stored in the history.
struct BenchmarkHistoryEntry {
  std::string id;
  std::string capturedAt;
  BenchmarkPhase phase = BenchmarkPhase::Custom;
  std::string label;
  std::string source;  // "cs2_live" or "cs2_microbench"
  float cs2AvgFps = 0;
  float cs2FpsP1 = 0;
  float cs2FpsP01 = 0;
  double frametimeJitterMs = 0;
  uint32_t systemLatencyScore = 0;
  double timerLatencyUs = 0;
  uint32_t inputPathScore = 0;
  uint32_t cpuSingleThreadScore = 0;
  double memoryLatencyUs = 0;
  std::vector<std::string> activeTweakIds;
  std::string biosSummary;
  SecondaryBenchmarkDetails details;
  uint32_t frameSampleCount = 0;
  float captureDurationSecs = 0;
  std::string runId;
};
KELVRA_RECORD(BenchmarkHistoryEntry, id, capturedAt, phase, label, source, cs2AvgFps, cs2FpsP1,
              cs2FpsP01, frametimeJitterMs, systemLatencyScore, timerLatencyUs, inputPathScore,
              cpuSingleThreadScore, memoryLatencyUs, activeTweakIds, biosSummary, details,
              frameSampleCount, captureDurationSecs, runId)

// benchmark_history.json: the last 100 entries, oldest first.
struct BenchmarkHistory {
  std::vector<BenchmarkHistoryEntry> entries;
};
KELVRA_RECORD(BenchmarkHistory, entries)

// The answer of a competitive run.
struct CompetitiveRunResult {
  BenchmarkHistoryEntry entry;
  BenchmarkHistory history;
  std::optional<float> deltaAvgFpsVsPrevious;
  std::optional<float> deltaP1FpsVsPrevious;
  std::optional<float> deltaAvgFpsVsStarting;
  std::optional<float> deltaP1FpsVsStarting;
  std::string summary;
  BenchmarkPipelineLog pipelineLog;  // as held in memory: it may hold one step more than the file
};
KELVRA_RECORD(CompetitiveRunResult, entry, history, deltaAvgFpsVsPrevious, deltaP1FpsVsPrevious,
              deltaAvgFpsVsStarting, deltaP1FpsVsStarting, summary, pipelineLog)

struct CompetitiveRunRequest {
  BenchmarkPhase phase = BenchmarkPhase::Custom;
  std::string label;
  std::vector<std::string> activeTweakIds;
  std::string biosSummary;
};

// The competitive benchmark: micro-suite, CS2 capture (or its fallback), the pipeline log, the
// new history entry, the starting score of a first baseline run, deltas and the summary line.
Result<CompetitiveRunResult> run_competitive_benchmark(const CompetitiveRunRequest& request,
                                                       const AppHandle* window);

// The stored history (empty when there is none), starting score and last pipeline log.
Result<BenchmarkHistory> read_benchmark_history();
Result<std::optional<BenchmarkHistoryEntry>> read_starting_score();
Result<std::optional<BenchmarkPipelineLog>> read_pipeline_log();

// Appends an entry, keeping the newest 100.
void append_to_history(BenchmarkHistory& history, BenchmarkHistoryEntry entry);

// The differences of the newer entry's average and 1% low to the older one's; null when the two
// were measured by different sources (a fallback's synthetic frames against the game's).
struct FpsDeltas {
  std::optional<float> avg;
  std::optional<float> p1;
};
FpsDeltas fps_deltas(const BenchmarkHistoryEntry& newer, const BenchmarkHistoryEntry* older);

// The summary line of a run: source, samples and duration; after a fallback its note, otherwise
// the comparison with the previous run when its deltas exist and one of them is notable.
std::string run_summary(const std::string& source, uint32_t sample_count, double seconds,
                        const std::optional<std::string>& note, const FpsDeltas& vs_previous);

}  // namespace kelvra
