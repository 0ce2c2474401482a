#include "benchmark/auto_optimizer.h"

#include <algorithm>
#include <cmath>
#include <filesystem>
#include <memory>

#include <fmt/format.h>
#include <fmt/ranges.h>

#include "backup/backup.h"
#include "benchmark/cs2_capture.h"
#include "benchmark/in_game_trial.h"
#include "benchmark/micro_benchmark.h"
#include "benchmark/screening.h"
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

// What a capture costs beyond its length: starting PresentMon, reading its file, switching the
// tweak.
constexpr uint32_t kInGameCaptureOverheadSecs = 3;
constexpr uint32_t kInGameCaptureCostSecs = kInGameCaptureSeconds + kInGameCaptureOverheadSecs;

// Ends the game however the run ends.
struct GameSessionScope {
  OptimizerOperations::GameSession session;
  ~GameSessionScope() { session.close(); }
};

// What the screening found for one tweak, in the terms of its test: the interval at the level the
// tweak was tested at lies above zero exactly when the finding is a significant gain.
TweakTrialResult screened_trial(const FactorEffect& effect, bool kept, const std::string& result) {
  TweakTrialResult trial;
  trial.verdict = kept ? "keep" : "revert";
  trial.deltaAvgFps = static_cast<float>(effect.fps);
  trial.deltaP1Fps = static_cast<float>(effect.p1Fps);
  trial.gainAvgFps = static_cast<float>(effect.fps);
  trial.gainAvgFpsCiLow = static_cast<float>(effect.ciLow);
  trial.gainAvgFpsCiHigh = static_cast<float>(effect.ciHigh);
  trial.gainAvgPercent = static_cast<float>(effect.percent);
  trial.gainP1Fps = static_cast<float>(effect.p1Fps);
  trial.gainP1FpsCiLow = static_cast<float>(effect.p1CiLow);
  trial.gainP1FpsCiHigh = static_cast<float>(effect.p1CiHigh);
  trial.alpha = effect.alpha;
  const char* finding = effect.decision == EffectDecision::Gain   ? "Significant gain"
                        : effect.decision == EffectDecision::Loss ? "Significant loss"
                                                                  : "No proven gain";
  const double level = 100.0 * (1.0 - 2.0 * effect.alpha);
  trial.detail = fmt::format(
      "{}: {:+.1f} FPS ({:+.1f} %, {:.4g} % CI {:+.1f} to {:+.1f}), 1% low {:+.1f} FPS ({:.4g} % "
      "CI {:+.1f} to {:+.1f}) in screening over {} replicates, tested at {:.2g} % for this tweak "
      "(5 % for the run) \u2014 {}",
      finding, effect.fps, effect.percent, level, effect.ciLow, effect.ciHigh, effect.p1Fps, level,
      effect.p1CiLow, effect.p1CiHigh, effect.replicates, effect.alpha * 100.0, result);
  return trial;
}

std::string plural(size_t count, const char* word) {
  return fmt::format("{} {}{}", count, word, count == 1 ? "" : "s");
}

// The run's design in words a player can follow.
std::string design_text(const WarmUp& warm, const ScreeningPlan& plan,
                        const ScreeningOutcome& outcome, uint32_t factors, size_t gains,
                        const SequentialDesign& confirmation, uint32_t confirmation_pairs) {
  std::string text = fmt::format(
      "Warm-up: {} discarded{}. Screening: {} measured at once in a {}-run two-level design, "
      "each run a different half of them on; run {} ({} captures of {} s: the design and its "
      "mirror image{}, in random order). ",
      plural(warm.captures, "capture"),
      warm.settled ? " until two in a row agreed" : ", the game never settled",
      plural(factors, "tweak"), plan.design.runs, plural(outcome.replicates / 2, "time"),
      outcome.captures, kInGameCaptureSeconds, outcome.replicates > 2 ? ", repeated" : "");
  if (gains == 0) return text + "Confirmation: none needed, no tweak gained in screening.";
  if (confirmation.looks.size() == 1) {
    return text + fmt::format(
                      "Confirmation: the {} that gained, all on against all off in {} pairs of "
                      "captures (A B B A), tested at {:g} %.",
                      plural(gains, "tweak"), confirmation_pairs, 100 * confirmation.alpha);
  }
  return text + fmt::format(
                    "Confirmation: the {} that gained, all on against all off in {} pairs of "
                    "captures (A B B A) of at most {}, looked at after {} and {} pairs, each look "
                    "tested at {:g} % ({:g} % for both).",
                    plural(gains, "tweak"), confirmation_pairs, confirmation.maxPairs,
                    confirmation.looks.front(), confirmation.maxPairs, 100 * confirmation.alpha / 2,
                    100 * confirmation.alpha);
}

// The report's headline: the kept set against all off from the confirmation's pairs.
std::string headline(const std::optional<PairedTrialOutcome>& confirmed, bool kept, size_t gains,
                     uint32_t factors, size_t skipped) {
  const size_t kept_count = kept ? gains : 0;
  const std::string counts = fmt::format("kept {} \u00b7 reverted {} \u00b7 skipped {}", kept_count,
                                         factors - kept_count, skipped);
  if (!confirmed) return "No tweak kept: none gained in screening \u00b7 " + counts;
  const PairedEstimate& gain = confirmed->frameRateFps;
  const double percent =
      confirmed->referenceAvgFps > 0 ? 100.0 * gain.mean / confirmed->referenceAvgFps : 0.0;
  const std::string estimate =
      fmt::format("{:+.1f} FPS ({:+.1f} %, 95 % CI {:+.1f} to {:+.1f}) against all off over {}",
                  gain.mean, percent, gain.ciLow, gain.ciHigh, plural(gain.pairs, "pair"));
  if (kept) return fmt::format("Kept {}: {} \u00b7 {}", plural(gains, "tweak"), estimate, counts);
  return fmt::format("No tweak kept: the screening's gains did not confirm together, {} \u00b7 {}",
                     estimate, counts);
}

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
    return OptimizerOperations::GameSession{
        [log, session = *session, file = *capture_file](uint32_t settle_seconds) {
          return capture_cs2_session(session, kInGameCaptureSeconds, settle_seconds, file, *log);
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
  PutBack put_back = put_back_applied();
  report.putBackTweakIds = std::move(put_back.reverted);
  if (!put_back.failed.empty()) {
    report.stillAppliedTweakIds.emplace();
    for (const auto& failed : put_back.failed) report.stillAppliedTweakIds->push_back(failed.first);
  }
  report.cancelled = true;
  report.finalStats = report.baseline;
  report.summary.clear();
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

InGameBudget in_game_budget(uint32_t factors, uint32_t pairs) {
  const uint32_t runs = plackett_burman(factors).runs;
  const SequentialDesign confirmation = confirmation_design(pairs);
  return {2 + 2 * runs + 2 * confirmation.looks.front(),
          kWarmUpMaxCaptures + kInGameScreeningMaxReplicates * runs + 2 * confirmation.maxPairs};
}

AutoOptimizer::PutBack AutoOptimizer::put_back_applied() {
  std::vector<std::string> applied;
  {
    std::lock_guard lock(state_mutex_);
    applied = state_->applied;
  }
  PutBack put_back;
  for (const auto& id : applied) {
    auto reverted = operations_.revert(id);
    if (reverted) {
      put_back.reverted.push_back(id);
      forget_applied(id);
    } else {
      put_back.failed.emplace_back(id, reverted.error().display());
    }
  }
  return put_back;
}

Result<AutoOptimizeReport> AutoOptimizer::optimize_in_game(const Request& request) {
  AutoOptimizeReport report = begin_report();
  std::vector<TweakDefinition> candidates = candidates_for(request.report);
  // Each candidate's trial in candidate order; the screened ones are filled in by the screening.
  std::vector<std::optional<TweakTrialResult>> trials(candidates.size());
  std::vector<TweakDefinition> factors;
  std::vector<size_t> factor_slots;
  for (size_t i = 0; i < candidates.size(); ++i) {
    const TweakDefinition& c = candidates[i];
    auto same = std::find_if(factors.begin(), factors.end(),
                             [&](const TweakDefinition& f) { return acts_on_same_settings(f, c); });
    std::string why;
    if (c.requiresReboot) {
      why = "needs a restart to measure";
    } else if (operations_.detect(c) == DetectedState::On) {
      why = "already on";
    } else if (same != factors.end()) {
      why = fmt::format(
          "Not screened: it sets the same power settings as {0}, so the two cannot be measured as "
          "separate tweaks; {0} is screened",
          same->name);
    } else {
      factors.push_back(c);
      factor_slots.push_back(i);
      continue;
    }
    trials[i] = skipped_trial(c, std::move(why));
  }

  std::vector<TweakTrialResult> screened;
  Status done =
      screen_and_confirm(request, factors, candidates.size() - factors.size(), report, screened);
  for (size_t f = 0; f < screened.size(); ++f) trials[factor_slots[f]] = std::move(screened[f]);
  for (auto& trial : trials) {
    if (!trial) continue;
    auto& ids = trial->verdict == "keep"     ? report.keptTweakIds
                : trial->verdict == "revert" ? report.revertedTweakIds
                                             : report.skippedTweakIds;
    ids.push_back(trial->tweakId);
    report.trials.push_back(std::move(*trial));
  }
  if (cancel_requested()) return finish(cancelled_report(std::move(report)));
  if (!done) {
    // A failed capture or a game that closed: put back what the run applied, as Cancel does.
    const PutBack put_back = put_back_applied();
    std::string text = done.error().display();
    if (!put_back.reverted.empty()) {
      text += fmt::format(". Put back: {}", fmt::join(put_back.reverted, ", "));
    }
    for (const auto& [id, failure] : put_back.failed) {
      text += fmt::format(". Still applied, its revert failed: {} ({})", id, failure);
    }
    return AppError::message(text);
  }
  return finish(std::move(report));
}

Status AutoOptimizer::screen_and_confirm(const Request& request,
                                         const std::vector<TweakDefinition>& factors,
                                         size_t skipped, AutoOptimizeReport& report,
                                         std::vector<TweakTrialResult>& trials) {
  const AppHandle& app = request.app;
  const auto k = static_cast<uint32_t>(factors.size());
  report.captures = 0;
  if (k == 0) {
    report.design = "Nothing to measure: no tweak left that the game could show without a restart.";
    report.summary = fmt::format(
        "No tweak to measure \u00b7 kept 0 \u00b7 reverted 0 \u00b7 skipped {}", skipped);
    return ok_status();
  }
  const ScreeningPlan plan = screening_plan(k, kInGameScreeningMaxReplicates);
  const SequentialDesign confirmation = confirmation_design(request.options.maxPairs);
  const InGameBudget budget = in_game_budget(k, confirmation.maxPairs);
  uint32_t captures = 0;
  FrameStats live;
  auto eta = [&] {
    return (budget.maxCaptures > captures ? budget.maxCaptures - captures : 0) *
           kInGameCaptureCostSecs;
  };

  emit_phase(app, "warmup", "Starting CS2 for in-game measurement\u2026", 0, 0, eta(),
             BenchStats{});
  auto opened = operations_.open_game(report.id);
  if (!opened) return opened.error();
  GameSessionScope game{std::move(*opened)};
  std::optional<BackupSessionScope> backups;
  if (Status opened_backups = open_backups(operations_, factors, backups); !opened_backups) {
    return opened_backups.error();
  }

  // One capture after `settle` seconds, with the progress that says what it is for.
  auto measure = [&](AutoOptimizeProgress progress, uint32_t settle) -> Result<FrameStats> {
    progress.etaSecs = eta();
    progress.liveFps = live.avgFps;
    progress.liveJitterMs = live.jitterMs;
    progress.capture = captures + 1;
    progress.maxCaptures = budget.maxCaptures;
    emit_progress(&app, progress);
    auto measured = game.session.capture(settle);
    if (!measured) return measured.error();
    ++captures;
    report.captures = captures;
    live = *measured;
    if (cancel_requested()) return AppError::message("Auto Optimize cancelled");
    return measured;
  };
  // Switches every factor to its level (reverts first); the seconds the changes need to settle.
  std::vector<int8_t> levels(k, -1);
  auto set_levels = [&](const std::vector<int8_t>& wanted) -> Result<uint32_t> {
    uint32_t settle = 0;
    for (int pass = 0; pass < 2; ++pass) {
      const int8_t target = pass == 0 ? -1 : 1;
      for (uint32_t j = 0; j < k; ++j) {
        if (wanted[j] != target || levels[j] == target) continue;
        const TweakDefinition& f = factors[j];
        if (target > 0) {
          auto applied = operations_.apply(f.id, request.report);
          if (!applied) {
            return AppError::message(
                fmt::format("Apply failed: {}: {}", f.name, applied.error().display()));
          }
          remember_applied(f.id);
        } else {
          auto reverted = operations_.revert(f.id);
          if (!reverted) {
            return AppError::message(
                fmt::format("Revert failed: {}: {}", f.name, reverted.error().display()));
          }
          forget_applied(f.id);
        }
        levels[j] = target;
        settle = std::max(settle, settling_seconds(f));
      }
    }
    return settle;
  };

  auto warm = warm_up([&] {
    return measure(
        {"warmup", fmt::format("Warming up: capture {} of at most {}, until two in a row agree "
                               "within {:g} %",
                               captures + 1, kWarmUpMaxCaptures, kWarmUpAgreement * 100)},
        0);
  });
  if (!warm) return warm.error();

  const uint64_t seed = request.options.seed.value_or(std::hash<std::string>{}(report.id));
  const uint32_t max_replicates = plan.looks.back();
  auto outcome = run_screening(plan, seed, [&](const ScreeningStep& step) -> Result<FrameStats> {
    auto settle = set_levels(step.levels);
    if (!settle) return settle.error();
    return measure(
        {"screening", fmt::format("Screening {} tweaks at once \u2014 replicate {} of at most {}, "
                                  "run {} of {}",
                                  k, step.replicate, max_replicates, step.run, plan.design.runs)},
        *settle);
  });
  if (!outcome) return outcome.error();

  std::vector<uint32_t> gains;
  for (uint32_t j = 0; j < k; ++j) {
    if (outcome->effects[j].decision == EffectDecision::Gain) gains.push_back(j);
  }
  std::vector<int8_t> all_off(k, -1), set_on(k, -1);
  for (uint32_t j : gains) set_on[j] = 1;
  auto off = set_levels(all_off);
  if (!off) return off.error();

  std::vector<RunStats> off_runs, on_runs;
  std::optional<PairedTrialOutcome> confirmed;
  std::string set_names;
  for (uint32_t j : gains) set_names += (set_names.empty() ? "" : ", ") + factors[j].name;
  if (!gains.empty()) {
    auto paired = run_paired_trial(confirmation, [&](const TrialStep& step) -> Result<FrameStats> {
      auto settle = set_levels(step.withCandidate ? set_on : all_off);
      if (!settle) return settle.error();
      AutoOptimizeProgress progress{
          "confirmation",
          fmt::format("Confirming {} together \u2014 pair {} of {}{}, {} {}", set_names, step.pair,
                      confirmation.looks.size() > 1 ? "at most " : "", confirmation.maxPairs,
                      step.withCandidate ? "with" : "without", gains.size() == 1 ? "it" : "them")};
      progress.pair = step.pair;
      progress.maxPairs = confirmation.maxPairs;
      if (step.estimate) {
        progress.gainAvgFps = static_cast<float>(step.estimate->mean);
        progress.gainAvgFpsCiLow = static_cast<float>(step.estimate->ciLow);
        progress.gainAvgFpsCiHigh = static_cast<float>(step.estimate->ciHigh);
      }
      auto measured = measure(std::move(progress), *settle);
      if (!measured) return measured.error();
      (step.withCandidate ? on_runs : off_runs)
          .push_back(
              RunStats{measured->avgFps, measured->p1Fps, measured->jitterMs, kInGameSource});
      return measured;
    });
    if (!paired) return paired.error();
    confirmed = *paired;
  }
  const bool kept = confirmed && confirmed->decision == SequentialDecision::Gain;
  auto final_levels = set_levels(kept ? set_on : all_off);
  if (!final_levels) return final_levels.error();

  // What the screening cannot tell apart: tweaks of the set that act together differently than
  // their effects add up.
  double screened_sum = 0;
  for (uint32_t j : gains) screened_sum += outcome->effects[j].fps;
  const bool set_fell_short =
      confirmed && gains.size() > 1 && confirmed->frameRateFps.ciHigh < screened_sum;
  for (uint32_t j = 0; j < k; ++j) {
    const FactorEffect& effect = outcome->effects[j];
    const bool in_set = set_on[j] > 0;
    std::string result;
    if (in_set && kept) {
      result = "kept: confirmed with the set";
    } else if (in_set) {
      result = fmt::format("reverted: the set ({}) did not confirm", set_names);
    } else if (effect.decision == EffectDecision::Loss) {
      result = "reverted";
    } else {
      result = "reverted: an unproven change is not left on the machine";
    }
    if (in_set && set_fell_short) {
      result += fmt::format(
          "; together the set gained less than its screening effects add up to ({:+.1f} FPS): "
          "its tweaks interact",
          screened_sum);
    }
    TweakTrialResult trial = screened_trial(effect, in_set && kept, result);
    trial.tweakId = factors[j].id;
    trial.tweakName = factors[j].name;
    trials.push_back(std::move(trial));
  }

  if (!off_runs.empty() && !on_runs.empty()) {
    report.baseline = aggregate_runs(off_runs, static_cast<uint32_t>(off_runs.size()));
    report.finalStats =
        kept ? aggregate_runs(on_runs, static_cast<uint32_t>(on_runs.size())) : report.baseline;
  } else {
    std::vector<RunStats> settled;
    for (const auto& stats : warm->lastTwo) {
      settled.push_back(RunStats{stats.avgFps, stats.p1Fps, stats.jitterMs, kInGameSource});
    }
    report.baseline = aggregate_runs(settled, static_cast<uint32_t>(settled.size()));
    report.finalStats = report.baseline;
  }
  report.design = design_text(*warm, plan, *outcome, k, gains.size(), confirmation,
                              confirmed ? confirmed->frameRateFps.pairs : 0);
  report.summary = headline(confirmed, kept, gains.size(), k, skipped);
  return ok_status();
}
Result<AutoOptimizeReport> AutoOptimizer::finish(AutoOptimizeReport report) {
  report.finishedAt = now_rfc3339();
  // An in-game run states its own headline, from the confirmation's pairs.
  if (report.summary.empty()) report.summary = optimizer_summary(report);
  auto written = write_document(kAutoOptimizeDocument, to_json(report));
  if (!written) return written.error();
  return report;
}

}  // namespace kelvra
