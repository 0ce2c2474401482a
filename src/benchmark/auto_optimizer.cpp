#include "benchmark/auto_optimizer.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>

#include <fmt/format.h>

#include "backup/backup.h"
#include "benchmark/cs2_capture.h"
#include "benchmark/in_game_trial.h"
#include "benchmark/micro_benchmark.h"
#include "core/data_store.h"
#include "core/ids.h"
#include "core/time.h"

namespace kelvra {
namespace {

constexpr uint32_t kRuns = 3;
constexpr uint32_t kSecondsPerRun = 8;
constexpr uint32_t kMockRuns = 2;
constexpr uint32_t kMockSecondsPerRun = 2;

constexpr const char* kCompleteEvent = "auto-optimize-complete";
constexpr const char* kErrorEvent = "auto-optimize-error";
constexpr const char* kProgressEvent = "auto-optimize-progress";
// The phase of the progress that a single benchmark run inside a stage emits.
constexpr const char* kBenchmarkRunPhase = "benchmark";
constexpr const char* kInGameSource = "cs2_live";

struct RunParameters {
  uint32_t runs;
  uint32_t seconds;
};

RunParameters run_parameters() {
  if (mock_benchmark_enabled()) return {kMockRuns, kMockSecondsPerRun};
  return {kRuns, kSecondsPerRun};
}

int impact_rank(TweakLevel impact) {
  switch (impact) {
    case TweakLevel::High:
      return 0;
    case TweakLevel::Medium:
      return 1;
    case TweakLevel::Low:
      return 2;
  }
  return 2;
}

void emit_phase(const AppHandle& app, std::string phase, std::string message, uint32_t current,
                uint32_t total, uint32_t eta_secs, const BenchStats& live) {
  emit_progress(&app, AutoOptimizeProgress{std::move(phase), std::move(message), current, total,
                                           eta_secs, live.avgFps, live.jitterMs});
}

TweakTrialResult skipped_trial(const TweakDefinition& d, std::string detail) {
  TweakTrialResult trial;
  trial.tweakId = d.id;
  trial.tweakName = d.name;
  trial.verdict = "skip";
  trial.detail = std::move(detail);
  return trial;
}

void skip(AutoOptimizeReport& report, const TweakDefinition& d, std::string detail) {
  report.trials.push_back(skipped_trial(d, std::move(detail)));
  report.skippedTweakIds.push_back(d.id);
}

// Records every registry value the trials change, so "Revert all" can undo them too.
Status open_backups(const OptimizerOperations& operations,
                    const std::vector<TweakDefinition>& candidates,
                    std::optional<BackupSessionScope>& backups) {
  if (candidates.empty()) return ok_status();
  std::vector<std::string> ids;
  for (const auto& c : candidates) ids.push_back(c.id);
  auto session = operations.open_backup_session(ids);
  if (!session) return session.error();
  backups.emplace(*session);
  return ok_status();
}

// The reference captures that open and close an in-game run.
constexpr uint32_t kInGameReferenceCaptures = 3;
// What a capture costs beyond its length: starting PresentMon, reading its file, switching the
// tweak.
constexpr uint32_t kInGameCaptureOverheadSecs = 3;
constexpr uint32_t kInGameCaptureCostSecs = kInGameCaptureSeconds + kInGameCaptureOverheadSecs;

// Ends the game however the run ends.
struct GameSessionScope {
  OptimizerOperations::GameSession session;
  ~GameSessionScope() { session.close(); }
};

}  // namespace

TweakTrialResult judge_trial(const BenchStats& reference, const BenchStats& trial) {
  TweakTrialResult result;
  float d_avg = trial.avgFps - reference.avgFps;
  float d_p1 = trial.p1Fps - reference.p1Fps;
  double d_jit = trial.jitterMs - reference.jitterMs;
  float band = static_cast<float>(std::max(std::sqrt(reference.varianceFps), 1.0)) * 0.5f;
  result.deltaAvgFps = d_avg;
  result.deltaP1Fps = d_p1;
  result.deltaJitterMs = d_jit;
  if (d_avg < -band && d_p1 < -band) {
    result.verdict = "revert";
    result.detail = fmt::format("FPS regression avg {:+.1f} p1 {:+.1f}", d_avg, d_p1);
  } else if (d_avg > band || d_p1 > band) {
    result.verdict = "keep";
    result.detail = fmt::format("Measured gain avg {:+.1f} p1 {:+.1f}", d_avg, d_p1);
  } else if (d_jit < -0.05) {
    result.verdict = "keep";
    result.detail = fmt::format("Neutral FPS, lower jitter {:+.3f} ms", d_jit);
  } else if (d_jit > 0.15) {
    result.verdict = "revert";
    result.detail = fmt::format("Higher frametime variance {:+.3f} ms", d_jit);
  } else {
    result.verdict = "keep";
    result.detail =
        fmt::format("Within noise \u2014 keeping (avg {:+.1f}, p1 {:+.1f})", d_avg, d_p1);
  }
  return result;
}

std::vector<TweakDefinition> optimizer_candidates(
    const SystemReport& report,
    const std::function<DetectedState(const TweakDefinition&)>& detect) {
  std::vector<TweakDefinition> candidates;
  for (auto& d : tweak_catalog()) {
    if (!is_applicable(d, report) || d.guidanceOnly ||
        !has_profile_tag(d, ProfileTag::Competitive) || !revert_undoes(d)) {
      continue;
    }
    DetectedState state = detect(d);
    if (state == DetectedState::On || state == DetectedState::NotApplicable) continue;
    candidates.push_back(std::move(d));
  }
  std::stable_sort(candidates.begin(), candidates.end(), [](const auto& a, const auto& b) {
    return impact_rank(a.impact) < impact_rank(b.impact);
  });
  return candidates;
}

std::string optimizer_summary(const AutoOptimizeReport& report) {
  return fmt::format(
      "Baseline {:.1f} avg / {:.1f} 1% \u2192 Final {:.1f} avg / {:.1f} 1% \u00b7 kept {} \u00b7 "
      "reverted {} \u00b7 skipped {}",
      report.baseline.avgFps, report.baseline.p1Fps, report.finalStats.avgFps,
      report.finalStats.p1Fps, report.keptTweakIds.size(), report.revertedTweakIds.size(),
      report.skippedTweakIds.size());
}

std::optional<AutoOptimizeReport> read_auto_optimize_report() {
  auto json = read_document_json(kAutoOptimizeDocument);
  if (!json || !json->has_value()) return std::nullopt;
  try {
    return read_record<AutoOptimizeReport>(**json);
  } catch (const nlohmann::json::exception&) {
    return std::nullopt;
  }
}

OptimizerOperations engine_operations() {
  // Each step holds the engine for itself only, so the page's commands go on between them.
  OptimizerOperations operations;
  operations.apply = [](const std::string& id, const SystemReport& report) {
    auto engine = lock_tweak_engine();
    return apply_tweak(id, report);
  };
  operations.revert = [](const std::string& id) {
    auto engine = lock_tweak_engine();
    return revert_tweak(id);
  };
  operations.detect = [](const TweakDefinition& d) {
    auto engine = lock_tweak_engine();
    return detect_tweak(d);
  };
  operations.benchmark = [](uint32_t runs, uint32_t seconds, const AppHandle& app,
                            const std::atomic<bool>& cancelled) {
    return run_optimizer_benchmark(&app, runs, seconds, cancelled);
  };
  operations.open_backup_session = [](const std::vector<std::string>& ids) -> Result<std::string> {
    auto engine = lock_tweak_engine();
    auto session = create_backup_session(ids, "auto-optimize");
    if (!session) return session.error();
    return session->id;
  };
  operations.open_game = [](const std::string& run_id) -> Result<OptimizerOperations::GameSession> {
    auto log = std::make_shared<BenchmarkPipelineLog>();
    log->runId = run_id;
    log->startedAt = now_rfc3339();
    auto capture_file = document_path(fmt::format("cs2_pm_{}.csv", run_id));
    if (!capture_file) return capture_file.error();
    auto session = start_cs2_session(*log);
    if (!session) {
      end_cs2_session(*log);
      return session.error();
    }
    return OptimizerOperations::GameSession{[log, session = *session, file = *capture_file] {
                                              return capture_cs2_session(
                                                  session, kInGameCaptureSeconds, file, *log);
                                            },
                                            [log, file = *capture_file] {
                                              end_cs2_session(*log);
                                              std::error_code ignored;
                                              std::filesystem::remove(file, ignored);
                                            }};
  };
  return operations;
}

AutoOptimizer::AutoOptimizer(OptimizerOperations operations)
    : operations_(std::move(operations)), worker_([this] { work(); }) {}

AutoOptimizer::~AutoOptimizer() {
  {
    std::lock_guard lock(worker_mutex_);
    stopping_ = true;
  }
  worker_wake_.notify_all();
  worker_.join();
}

Status AutoOptimizer::start(SystemReport report, AppHandle app, OptimizeOptions options) {
  if (running_.exchange(true)) {
    app.emit(kErrorEvent, Json("Auto Optimize is already running"));
    return ok_status();
  }
  auto measurement = measurements_.claim(MeasurementKind::AutoOptimize);
  if (!measurement) {
    running_.store(false);
    return measurement.error();
  }
  cancelled_.store(false);
  {
    std::lock_guard lock(state_mutex_);
    run_mode_ = options.mode;
    last_progress_ = nullptr;
    last_stage_ = nullptr;
  }
  {
    std::lock_guard lock(worker_mutex_);
    pending_ =
        Request{std::move(report), app, options, std::make_shared<ActivityGuard>(), *measurement};
    working_ = true;
  }
  worker_wake_.notify_all();
  return ok_status();
}

Json AutoOptimizer::state() const {
  std::lock_guard lock(state_mutex_);
  const bool running = running_.load();
  Json mode = run_mode_ == OptimizeMode::InGame ? "inGame" : "quick";
  return Json{{"running", running},
              {"mode", running ? mode : Json(nullptr)},
              {"progress", running ? last_progress_ : Json(nullptr)},
              {"stage", running ? last_stage_ : Json(nullptr)}};
}

void AutoOptimizer::remember_progress(const Json& progress) {
  std::lock_guard lock(state_mutex_);
  last_progress_ = progress;
  if (progress.value("phase", "") != kBenchmarkRunPhase) last_stage_ = progress;
}

void AutoOptimizer::cancel() {
  cancelled_.store(true);
}

void AutoOptimizer::wait_until_idle() {
  std::unique_lock lock(worker_mutex_);
  worker_wake_.wait(lock, [this] { return !working_; });
}

void AutoOptimizer::work() {
  for (;;) {
    std::optional<Request> request;
    {
      std::unique_lock lock(worker_mutex_);
      worker_wake_.wait(lock, [this] { return pending_ || (stopping_ && !working_); });
      if (!pending_) return;
      request = std::move(pending_);
      pending_.reset();
    }
    run(*request);
    // The run's activity and handle end before the worker counts as idle.
    request.reset();
    {
      std::lock_guard lock(worker_mutex_);
      working_ = false;
    }
    worker_wake_.notify_all();
  }
}

void AutoOptimizer::run(Request& request) {
  // The run's events pass through here, so that its latest progress can be told again.
  EventBus relay;
  relay.subscribe([this, &request](const std::string& name, const Json& payload) {
    if (name == kProgressEvent) remember_progress(payload);
    request.app.emit(name, payload);
  });
  Request relayed{request.report, AppHandle(&relay), request.options, request.activity,
                  request.measurement};
  auto report =
      relayed.options.mode == OptimizeMode::InGame ? optimize_in_game(relayed) : optimize(relayed);
  {
    std::lock_guard lock(state_mutex_);
    state_.reset();
  }
  relayed.measurement.reset();
  request.measurement.reset();
  running_.store(false);
  if (report) {
    request.app.emit(kCompleteEvent, to_json(*report));
  } else {
    request.app.emit(kErrorEvent, Json(report.error().display()));
  }
}

void AutoOptimizer::remember_applied(const std::string& id) {
  std::lock_guard lock(state_mutex_);
  state_->applied.push_back(id);
}

void AutoOptimizer::forget_applied(const std::string& id) {
  std::lock_guard lock(state_mutex_);
  std::erase(state_->applied, id);
}

AutoOptimizeReport AutoOptimizer::cancelled_report(AutoOptimizeReport report) {
  std::vector<std::string> applied;
  {
    std::lock_guard lock(state_mutex_);
    applied = state_->applied;
  }
  for (const auto& id : applied) (void)operations_.revert(id);
  report.putBackTweakIds = applied;
  report.cancelled = true;
  report.finalStats = report.baseline;
  return report;
}

Result<AutoOptimizeReport> AutoOptimizer::optimize(const Request& request) {
  const AppHandle& app = request.app;
  const RunParameters parameters = run_parameters();
  const uint32_t R = parameters.runs, D = parameters.seconds;

  AutoOptimizeReport report = begin_report();

  emit_phase(app, "baseline", "Running baseline benchmarks\u2026", 0, 0, R * D, BenchStats{});
  auto baseline = operations_.benchmark(R, D, app, cancelled_);
  if (!baseline) return baseline.error();
  report.baseline = *baseline;
  if (cancel_requested()) return finish(cancelled_report(std::move(report)));

  std::vector<TweakDefinition> candidates = candidates_for(request.report);
  const auto total = static_cast<uint32_t>(candidates.size());
  std::optional<BackupSessionScope> backups;
  if (Status opened = open_backups(operations_, candidates, backups); !opened) {
    return opened.error();
  }

  BenchStats reference = *baseline;
  for (uint32_t k = 1; k <= total; ++k) {
    const TweakDefinition& c = candidates[k - 1];
    if (cancel_requested()) break;
    // An earlier trial may have switched this one on through a setting they share.
    if (operations_.detect(c) == DetectedState::On) {
      skip(report, c, "already on");
      continue;
    }
    emit_phase(app, "tweak", "Testing: " + c.name, k, total, R * (total - k + 1) * D,
               report.baseline);
    auto applied = operations_.apply(c.id, request.report);
    if (!applied) {
      skip(report, c, "Apply failed: " + applied.error().display());
      continue;
    }
    remember_applied(c.id);

    auto measured = operations_.benchmark(R, D, app, cancelled_);
    if (!measured) {
      if (cancel_requested()) return finish(cancelled_report(std::move(report)));
      return measured.error();
    }
    TweakTrialResult trial = judge_trial(reference, *measured);
    trial.tweakId = c.id;
    trial.tweakName = c.name;
    report.trials.push_back(trial);
    if (trial.verdict == "revert") {
      (void)operations_.revert(c.id);
      forget_applied(c.id);
      report.revertedTweakIds.push_back(c.id);
    } else {
      report.keptTweakIds.push_back(c.id);
      reference = *measured;
    }
  }
  if (cancel_requested()) return finish(cancelled_report(std::move(report)));

  emit_phase(app, "final", "Final verification benchmark\u2026", total, total, R * D,
             report.baseline);
  auto final_stats = operations_.benchmark(R, D, app, cancelled_);
  if (cancel_requested()) return finish(cancelled_report(std::move(report)));
  if (!final_stats) return final_stats.error();
  report.finalStats = *final_stats;
  return finish(std::move(report));
}

std::vector<TweakDefinition> AutoOptimizer::candidates_for(const SystemReport& report) const {
  if (operations_.candidates) return operations_.candidates(report);
  return optimizer_candidates(report, operations_.detect);
}

AutoOptimizeReport AutoOptimizer::begin_report() {
  AutoOptimizeReport report;
  report.id = new_uuid_v4();
  report.startedAt = now_rfc3339();
  std::lock_guard lock(state_mutex_);
  state_ = RunState{report.id, {}};
  return report;
}

Result<BenchStats> AutoOptimizer::measure_reference(const AppHandle& app,
                                                    const OptimizerOperations::GameSession& game,
                                                    const char* phase, const std::string& message,
                                                    uint32_t current, uint32_t total,
                                                    uint32_t later_secs) {
  std::vector<RunStats> runs;
  FrameStats live;
  for (uint32_t i = 1; i <= kInGameReferenceCaptures; ++i) {
    const uint32_t eta = (kInGameReferenceCaptures - i + 1) * kInGameCaptureCostSecs + later_secs;
    emit_progress(
        &app, AutoOptimizeProgress{
                  phase, fmt::format("{} (capture {} of {})", message, i, kInGameReferenceCaptures),
                  current, total, eta, live.avgFps, live.jitterMs});
    auto measured = game.capture();
    if (!measured) return measured.error();
    live = *measured;
    runs.push_back(RunStats{live.avgFps, live.p1Fps, live.jitterMs, kInGameSource});
    if (cancel_requested()) return AppError::message("Auto Optimize cancelled");
  }
  return aggregate_runs(runs, kInGameReferenceCaptures);
}

Result<AutoOptimizeReport> AutoOptimizer::optimize_in_game(const Request& request) {
  const AppHandle& app = request.app;
  AutoOptimizeReport report = begin_report();

  std::vector<TweakDefinition> candidates = candidates_for(request.report);
  std::vector<TweakDefinition> measurable;
  for (const auto& c : candidates) {
    if (!c.requiresReboot) measurable.push_back(c);
  }
  const auto total = static_cast<uint32_t>(measurable.size());
  const SequentialDesign design = sequential_design(total, request.options.maxPairs);
  const uint32_t max_captures = 2 * design.maxPairs;
  // The longest the rest of the run can take: the trials still to come at their cap, then the
  // final reference captures.
  auto eta_after = [&](uint32_t trials_left, uint32_t captures_left) {
    return (captures_left + trials_left * max_captures + kInGameReferenceCaptures) *
           kInGameCaptureCostSecs;
  };

  emit_phase(app, "baseline", "Starting CS2 for in-game measurement\u2026", 0, total,
             eta_after(total, kInGameReferenceCaptures), BenchStats{});
  auto opened = operations_.open_game(report.id);
  if (!opened) return opened.error();
  GameSessionScope game{std::move(*opened)};

  auto baseline =
      measure_reference(app, game.session, "baseline", "Measuring the game before any change", 0,
                        total, eta_after(total, 0));
  if (!baseline) {
    if (cancel_requested()) {
      return AppError::message("Auto Optimize cancelled before the baseline was measured");
    }
    return baseline.error();
  }
  report.baseline = *baseline;

  std::optional<BackupSessionScope> backups;
  if (Status opened_backups = open_backups(operations_, measurable, backups); !opened_backups) {
    return opened_backups.error();
  }

  uint32_t k = 0;
  for (const TweakDefinition& c : candidates) {
    if (cancel_requested()) break;
    if (c.requiresReboot) {
      skip(report, c, "needs a restart to measure");
      continue;
    }
    ++k;
    if (operations_.detect(c) == DetectedState::On) {
      skip(report, c, "already on");
      continue;
    }
    bool applied = false;
    std::optional<std::string> apply_failure;
    FrameStats live;
    live.avgFps = report.baseline.avgFps;
    live.jitterMs = report.baseline.jitterMs;
    auto capture = [&](const TrialStep& step) -> Result<FrameStats> {
      AutoOptimizeProgress progress{
          "tweak",
          fmt::format("Testing: {} \u2014 pair {}, capture {} of at most {}, {} the tweak", c.name,
                      step.pair, step.capture, max_captures,
                      step.withCandidate ? "with" : "without"),
          k,
          total,
          eta_after(total - k, max_captures - step.capture + 1),
          live.avgFps,
          live.jitterMs};
      progress.tweakId = c.id;
      progress.pair = step.pair;
      progress.maxPairs = design.maxPairs;
      progress.capture = step.capture;
      progress.maxCaptures = max_captures;
      if (step.estimate) {
        progress.gainAvgFps = static_cast<float>(step.estimate->mean);
        progress.gainAvgFpsCiLow = static_cast<float>(step.estimate->ciLow);
        progress.gainAvgFpsCiHigh = static_cast<float>(step.estimate->ciHigh);
      }
      emit_progress(&app, progress);
      if (step.withCandidate != applied) {
        if (step.withCandidate) {
          auto done = operations_.apply(c.id, request.report);
          if (!done) {
            apply_failure = done.error().display();
            return done.error();
          }
          remember_applied(c.id);
        } else {
          // A state that cannot be left again cannot be measured against.
          auto done = operations_.revert(c.id);
          if (!done) return done.error();
          forget_applied(c.id);
        }
        applied = step.withCandidate;
      }
      auto measured = game.session.capture();
      if (!measured) return measured.error();
      live = *measured;
      if (cancel_requested()) return AppError::message("Auto Optimize cancelled");
      return measured;
    };
    auto outcome = run_paired_trial(design, capture);
    if (!outcome) {
      if (cancel_requested()) return finish(cancelled_report(std::move(report)));
      if (apply_failure) {
        skip(report, c, "Apply failed: " + *apply_failure);
        continue;
      }
      return outcome.error();
    }
    TweakTrialResult trial = judge_paired_trial(*outcome, design, kInGameCaptureSeconds);
    trial.tweakId = c.id;
    trial.tweakName = c.name;
    if (trial.verdict == "keep") {
      if (!applied) {
        auto done = operations_.apply(c.id, request.report);
        if (!done) {
          skip(report, c, "Apply failed: " + done.error().display());
          continue;
        }
        remember_applied(c.id);
      }
      report.keptTweakIds.push_back(c.id);
    } else {
      if (applied) {
        (void)operations_.revert(c.id);
        forget_applied(c.id);
      }
      report.revertedTweakIds.push_back(c.id);
    }
    report.trials.push_back(std::move(trial));
  }
  if (cancel_requested()) return finish(cancelled_report(std::move(report)));

  auto final_stats =
      measure_reference(app, game.session, "final", "Final verification in game", total, total, 0);
  if (cancel_requested()) return finish(cancelled_report(std::move(report)));
  if (!final_stats) return final_stats.error();
  report.finalStats = *final_stats;
  return finish(std::move(report));
}

Result<AutoOptimizeReport> AutoOptimizer::finish(AutoOptimizeReport report) {
  report.finishedAt = now_rfc3339();
  report.summary = optimizer_summary(report);
  auto written = write_document(kAutoOptimizeDocument, to_json(report));
  if (!written) return written.error();
  return report;
}

}  // namespace kelvra
