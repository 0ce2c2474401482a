#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "benchmark/frame_stats.h"
#include "benchmark/measurement.h"
#include "core/activity.h"
#include "core/event_bus.h"
#include "core/record.h"
#include "core/result.h"
#include "hardware/system_report.h"
#include "tweaks/catalog.h"
#include "tweaks/engine.h"

namespace kelvra {

// One trial: the tweak applied, measured and judged against the reference.
struct TweakTrialResult {
  std::string tweakId;
  std::string tweakName;
  std::string verdict;  // "keep", "revert" or "skip"
  float deltaAvgFps = 0;
  float deltaP1Fps = 0;
  double deltaJitterMs = 0;
  std::string detail;
  // In-game trials only (null otherwise): the pairs of captures measured, the mean gain of the
  // candidate over the reference per pair with its 95 % confidence interval, and the level this
  // tweak was tested at (its share of the run's 5 %).
  std::optional<uint32_t> pairs;
  std::optional<float> gainAvgFps;
  std::optional<float> gainAvgFpsCiLow;
  std::optional<float> gainAvgFpsCiHigh;
  std::optional<float> gainAvgPercent;
  std::optional<float> gainP1Fps;
  std::optional<float> gainP1FpsCiLow;
  std::optional<float> gainP1FpsCiHigh;
  std::optional<double> alpha;
};
KELVRA_RECORD(TweakTrialResult, tweakId, tweakName, verdict, deltaAvgFps, deltaP1Fps, deltaJitterMs,
              detail, pairs, gainAvgFps, gainAvgFpsCiLow, gainAvgFpsCiHigh, gainAvgPercent,
              gainP1Fps, gainP1FpsCiLow, gainP1FpsCiHigh, alpha)

// auto_optimize_last.json and the payload of "auto-optimize-complete".
struct AutoOptimizeReport {
  std::string id;
  std::string startedAt;
  std::string finishedAt;
  bool cancelled = false;
  BenchStats baseline;
  BenchStats finalStats;  // a copy of the baseline when cancelled
  std::vector<std::string> keptTweakIds;
  std::vector<std::string> revertedTweakIds;
  std::vector<std::string> skippedTweakIds;
  std::vector<TweakTrialResult> trials;
  std::string summary;
  // A cancelled run: the tweaks it had applied and took back. Absent in older reports.
  std::optional<std::vector<std::string>> putBackTweakIds;
  // A cancelled run: the tweaks whose revert failed, still applied. Absent in older reports.
  std::optional<std::vector<std::string>> stillAppliedTweakIds;
  // An in-game run: its design in words (the screening's runs and replicates, the confirmation's
  // pairs) and the captures it took, warm-up included.
  std::optional<std::string> design;
  std::optional<uint32_t> captures;
};
KELVRA_RECORD(AutoOptimizeReport, id, startedAt, finishedAt, cancelled, baseline, finalStats,
              keptTweakIds, revertedTweakIds, skippedTweakIds, trials, summary, putBackTweakIds,
              stillAppliedTweakIds, design, captures)

inline constexpr const char* kAutoOptimizeDocument = "auto_optimize_last.json";

// How a run measures: "quick" times the optimizer benchmark and needs no game; "inGame" measures
// the running CS2 with PresentMon, every candidate at once in a screening design, then the ones
// that gain together against all off.
enum class OptimizeMode { Quick, InGame };

// Each in-game measurement is a PresentMon capture of this length.
inline constexpr uint32_t kInGameCaptureSeconds = 15;
// Pairs of captures of the confirmation: at least the minimum, at most the cap the request may set.
// The default gives a gain of 2 % about 95 % power at a spread of 1.5 % between captures; a clear
// gain stops at half of it.
inline constexpr uint32_t kInGameMinPairs = 4;
inline constexpr uint32_t kInGameDefaultMaxPairs = 20;
inline constexpr uint32_t kInGameMaxPairsLimit = 40;
// The screening runs its design and the fold-over, and both again, up to twice, while effects are
// undecided.
inline constexpr uint32_t kInGameScreeningMaxReplicates = 6;

// The captures an in-game run of `factors` tweaks is expected to take (warm-up settled at once, one
// design and its fold-over decide, a confirmation of at most `pairs` pairs that stops at its first
// look) and the most it may take.
struct InGameBudget {
  uint32_t expectedCaptures = 0;
  uint32_t maxCaptures = 0;
};
InGameBudget in_game_budget(uint32_t factors, uint32_t pairs);

struct OptimizeOptions {
  OptimizeMode mode = OptimizeMode::Quick;
  uint32_t maxPairs = kInGameDefaultMaxPairs;
  // The seed of the screening's run order; unset, it is drawn from the run's id.
  std::optional<uint64_t> seed;
};

// The trial's deltas against the reference, its verdict ("keep" or "revert") and the detail that
// explains it; the tweak's id and name are left for the caller.
TweakTrialResult judge_trial(const BenchStats& reference, const BenchStats& trial);

// The tweaks worth a trial: competitive, applicable to the report, not guidance, not already
// "on" or "notApplicable", and undone by their revert (a trial the run cannot take back would be
// reported "reverted" while it stays applied); high impact first, catalog order among equals.
std::vector<TweakDefinition> optimizer_candidates(
    const SystemReport& report, const std::function<DetectedState(const TweakDefinition&)>& detect);

// "Baseline {avg} avg / {p1} 1% → Final {avg} avg / {p1} 1% · kept {n} · reverted {n} · skipped
// {n}"
std::string optimizer_summary(const AutoOptimizeReport& report);

// The stored report; nullopt when the file is missing or is not a report.
std::optional<AutoOptimizeReport> read_auto_optimize_report();

// What a run does to the machine; tests replace single steps.
struct OptimizerOperations {
  std::function<Status(const std::string& id, const SystemReport& report)> apply;
  std::function<Status(const std::string& id)> revert;
  std::function<DetectedState(const TweakDefinition& definition)> detect;
  // The optimizer's benchmark: runs, seconds per run, the handle for progress events, and the
  // cancellation flag it reads before each run.
  std::function<Result<BenchStats>(uint32_t runs, uint32_t seconds, const AppHandle& app,
                                   const std::atomic<bool>& cancelled)>
      benchmark;
  std::function<Result<std::string>(const std::vector<std::string>& tweak_ids)> open_backup_session;
  // The tweaks to trial; when unset, optimizer_candidates with `detect`.
  std::function<std::vector<TweakDefinition>(const SystemReport& report)> candidates;
  // The in-game mode: starts CS2 once and finds PresentMon; `capture` waits the seconds a change
  // needs to settle, then measures the running game for kInGameCaptureSeconds; `close` ends the
  // game.
  struct GameSession {
    std::function<Result<FrameStats>(uint32_t settle_seconds)> capture;
    std::function<void()> close;
  };
  std::function<Result<GameSession>(const std::string& run_id)> open_game;
};

// The tweak engine, the auto-optimizer benchmark and the backup sessions.
OptimizerOperations engine_operations();

// The auto-optimizer: one run at a time on a worker thread it owns. The running flag, the
// cancellation flag and the run state live here and nowhere else.
class AutoOptimizer {
 public:
  explicit AutoOptimizer(OptimizerOperations operations = engine_operations());
  // Waits for a run that is still working, then stops the worker.
  ~AutoOptimizer();
  AutoOptimizer(const AutoOptimizer&) = delete;
  AutoOptimizer& operator=(const AutoOptimizer&) = delete;

  // Hands a run to the worker and returns at once. While a run is working, emits
  // "auto-optimize-error" with "Auto Optimize is already running" instead; while a benchmark
  // measures, refuses with the slot's message.
  Status start(SystemReport report, AppHandle app, OptimizeOptions options = {});
  // Asks the run to stop before its next trial or benchmark run; it reverts what it applied.
  void cancel();
  bool cancel_requested() const { return cancelled_.load(); }
  bool running() const { return running_.load(); }
  // Blocks until no run is working.
  void wait_until_idle();
  // Whether a run is working, its mode ("quick" or "inGame"), its latest "auto-optimize-progress"
  // payload, and the latest one of its stage (baseline, a tweak's trial, final) rather than of a
  // single benchmark run inside it: a page that comes back during a run shows where it is.
  Json state() const;
  // The one measurement at a time; benchmarks claim it too.
  MeasurementSlot& measurements() { return measurements_; }

 private:
  struct Request {
    SystemReport report;
    AppHandle app;
    OptimizeOptions options;
    // Kelvra does not end while the run is working.
    std::shared_ptr<ActivityGuard> activity;
    // Released as the run ends, before its last event.
    std::shared_ptr<MeasurementSlot::Claim> measurement;
  };
  struct RunState {
    std::string id;
    std::vector<std::string> applied;  // still applied, in the order they were applied
  };

  void work();
  void run(Request& request);
  void remember_progress(const Json& progress);
  Result<AutoOptimizeReport> optimize(const Request& request);
  Result<AutoOptimizeReport> optimize_in_game(const Request& request);
  // Measures every factor at once in a screening design, then confirms the gains together.
  // Fills in the report's statistics, design, captures and headline and each factor's trial (in
  // the factors' order); `skipped` counts the candidates that are not factors.
  Status screen_and_confirm(const Request& request, const std::vector<TweakDefinition>& factors,
                            size_t skipped, AutoOptimizeReport& report,
                            std::vector<TweakTrialResult>& trials);
  AutoOptimizeReport begin_report();
  std::vector<TweakDefinition> candidates_for(const SystemReport& report) const;
  Result<AutoOptimizeReport> finish(AutoOptimizeReport report);
  AutoOptimizeReport cancelled_report(AutoOptimizeReport report);
  // Reverts what the run still has applied, newest last as Cancel does; the ids put back and the
  // ids whose revert failed, with the failure.
  struct PutBack {
    std::vector<std::string> reverted;
    std::vector<std::pair<std::string, std::string>> failed;
  };
  PutBack put_back_applied();

  void remember_applied(const std::string& id);
  void forget_applied(const std::string& id);

  OptimizerOperations operations_;
  MeasurementSlot measurements_;
  std::atomic<bool> running_{false};
  std::atomic<bool> cancelled_{false};

  mutable std::mutex state_mutex_;
  std::optional<RunState> state_;
  OptimizeMode run_mode_ = OptimizeMode::Quick;
  Json last_progress_;
  Json last_stage_;

  std::mutex worker_mutex_;
  std::condition_variable worker_wake_;
  std::optional<Request> pending_;
  bool working_ = false;
  bool stopping_ = false;
  std::thread worker_;
};

}  // namespace kelvra
