/*
 * Tests the auto optimizer at three levels: the verdict rules of judge_trial, the filtering and
 * order of optimizer_candidates, and whole runs of AutoOptimizer. Most run tests give the
 * optimizer the OptimizerOperations of a FakeMachine, whose apply, revert, detect and benchmark
 * record each call and return scripted results. A FirstBenchmarkGate can park the run in its
 * baseline benchmark so a test can probe it mid-run. Each run test calls start, waits on RunEvents
 * for "auto-optimize-complete" or "auto-optimize-error", then calls wait_until_idle before
 * checking anything. The last two tests drive the real engine on a SandboxedMachine to check what
 * a cancel restores and how backup sessions are split.
 */
#include <algorithm>
#include <condition_variable>
#include <fstream>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/commands.h"
#include "backup/backup.h"
#include "benchmark/auto_optimizer.h"
#include "core/activity.h"
#include "core/data_store.h"
#include "platform/registry_os.h"
#include "run_events.h"
#include "support/temp_dir.h"
#include "tweaks/engine.h"
#include "tweaks/power_plan.h"

namespace kelvra {
namespace {

using testing::RunEvents;
using testing::SandboxedMachine;

// Variance defaults to 0, which the verdict cases below pair with the narrowest band. The last two
// fields are the same for every result built here.
BenchStats stats(float avg, float p1, double jitter, double variance = 0) {
  return BenchStats{avg, p1, jitter, variance, "mock", 2};
}

// Only the two vendor strings are set. Tests vary the CPU vendor to change which tweaks qualify,
// and the rest of the report stays default-constructed.
SystemReport report_for(const std::string& cpu_vendor) {
  SystemReport report;
  report.cpu.vendor = cpu_vendor;
  report.gpu.vendor = "NVIDIA";
  return report;
}

// The cases trace the rule order. A regression needs both avg and p1 strictly below minus the
// band: -0.6/-0.6 reverts, but -0.6/-0.4 with band 0.5 stays in noise. A gain in either figure
// alone is kept, as with p1 +0.6. Without a gain, jitter decides: -0.06 ms is kept as lower
// jitter, +0.16 ms reverts, and exactly +0.15 falls through to "Within noise".
TEST(VerdictRulesTest, TheFirstMatchingRuleDecidesAndEveryComparisonIsStrict) {
  struct Case {
    const char* what;
    BenchStats reference;
    BenchStats trial;
    const char* verdict;
    const char* detail;
  };
  const BenchStats quiet = stats(300, 250, 1.0);        // band 0.5
  const BenchStats noisy = stats(300, 250, 1.0, 16);    // band 2.0
  const BenchStats steady = stats(300, 250, 0.0);       // jitter deltas without rounding
  const BenchStats selftest = stats(300, 250, 1.0, 9);  // the self-test's reference
  // Each case gives the expected verdict and the exact detail text, including its one-decimal FPS
  // deltas and three-decimal jitter deltas.
  const Case cases[] = {
      {"both below the band", quiet, stats(299.4f, 249.4f, 1.0), "revert",
       "FPS regression avg -0.6 p1 -0.6"},
      {"only one below the band", quiet, stats(299.4f, 249.6f, 1.0), "keep",
       "Within noise \u2014 keeping (avg -0.6, p1 -0.4)"},
      {"a gain in the 1% low alone", quiet, stats(300, 250.6f, 1.0), "keep",
       "Measured gain avg +0.0 p1 +0.6"},
      {"variance 16 widens the band to 2", noisy, stats(298.1f, 248.1f, 1.0), "keep",
       "Within noise \u2014 keeping (avg -1.9, p1 -1.9)"},
      {"beyond the wide band", noisy, stats(297.9f, 247.9f, 1.0), "revert",
       "FPS regression avg -2.1 p1 -2.1"},
      {"lower jitter", quiet, stats(300.3f, 250.2f, 0.94), "keep",
       "Neutral FPS, lower jitter -0.060 ms"},
      {"higher jitter", steady, stats(300.3f, 250.2f, 0.16), "revert",
       "Higher frametime variance +0.160 ms"},
      {"jitter exactly +0.15", steady, stats(300.3f, 250.2f, 0.15), "keep",
       "Within noise \u2014 keeping (avg +0.3, p1 +0.2)"},
      {"the self-test's better bench", selftest, stats(310, 255, 0.95, 9), "keep",
       "Measured gain avg +10.0 p1 +5.0"},
      {"the self-test's worse bench", selftest, stats(280, 220, 1.2, 9), "revert",
       "FPS regression avg -20.0 p1 -30.0"},
  };
  // The deltas are compared with exact float equality, so judge_trial must report plain
  // trial-minus-reference differences with no rounding. Only the detail text is rounded.
  for (const auto& c : cases) {
    TweakTrialResult result = judge_trial(c.reference, c.trial);
    EXPECT_EQ(result.verdict, c.verdict) << c.what;
    EXPECT_EQ(result.detail, c.detail) << c.what;
    EXPECT_EQ(result.deltaAvgFps, c.trial.avgFps - c.reference.avgFps) << c.what;
    EXPECT_EQ(result.deltaP1Fps, c.trial.p1Fps - c.reference.p1Fps) << c.what;
    EXPECT_EQ(result.deltaJitterMs, c.trial.jitterMs - c.reference.jitterMs) << c.what;
  }
}

// The detector reports only game_bar_off as already on. Every id in the list must be absent from
// the candidates, whatever rule in optimizer_candidates excludes it.
TEST(OptimizerCandidatesTest, HighImpactFirstAndOnlyTweaksARevertTakesBack) {
  auto candidates = optimizer_candidates(report_for("GenuineIntel"), [](const TweakDefinition& d) {
    return d.id == "game_bar_off" ? DetectedState::On : DetectedState::Off;
  });
  std::vector<std::string> ids;
  for (const auto& c : candidates) ids.push_back(c.id);
  for (const char* left_out :
       {"cs2_preset", "net_tcp_autotun_normal", "net_tcp_rss_on", "game_bar_off",
        "amd_processor_boost", "nvidia_guidance", "standby_list_clean", "temp_cleanup"}) {
    EXPECT_EQ(std::count(ids.begin(), ids.end(), left_out), 0) << left_out;
  }
  // Without at least one candidate, the ordering loops below would pass without checking anything.
  ASSERT_FALSE(candidates.empty());
  // Adjacent pairs must have non-increasing impact, compared as integers, so the highest impact is
  // tried first.
  for (size_t i = 1; i < candidates.size(); ++i) {
    EXPECT_GE(static_cast<int>(candidates[i - 1].impact), static_cast<int>(candidates[i].impact))
        << candidates[i].id;
    EXPECT_TRUE(has_profile_tag(candidates[i], ProfileTag::Competitive)) << candidates[i].id;
  }
  // Catalog order among equal impacts.
  std::vector<std::string> catalog_order;
  for (const auto& d : tweak_catalog()) catalog_order.push_back(d.id);
  // Where two neighbours share an impact, the earlier one must also come earlier in tweak_catalog,
  // so ties keep their catalog order.
  for (size_t i = 1; i < candidates.size(); ++i) {
    if (candidates[i - 1].impact != candidates[i].impact) continue;
    auto at = [&](const std::string& id) {
      return std::find(catalog_order.begin(), catalog_order.end(), id) - catalog_order.begin();
    };
    EXPECT_LT(at(candidates[i - 1].id), at(candidates[i].id));
  }
}

// A machine of the test's own: applying turns a tweak on (and whatever shares its setting),
// reverting turns it off; benchmark results come from a script.
class FakeMachine {
 public:
  // Apply still records a failing id in applies_ but returns "no such key" and leaves it off. The
  // run reports such a trial as skipped.
  std::set<std::string> failing_applies;
  std::map<std::string, std::string> shared_settings;  // applying the key turns the value on
  // Receives the zero-based index of each benchmark call. Tests use it to cancel the run or to
  // hold it at a chosen call.
  std::function<void(int call)> during_benchmark = [](int) {};
  // Runs before mutex_ is taken, so a hook can call optimizer.cancel() or read this machine's
  // state without deadlocking on the lock.
  std::function<void(const std::string& id)> during_apply = [](const std::string&) {};
  std::vector<BenchStats> results;  // per benchmark call; the last one repeats

  // The lambdas capture this, so the FakeMachine must outlive every optimizer built from them.
  // Each call returns new copies that share the same recorded state.
  OptimizerOperations operations() {
    OptimizerOperations ops;
    ops.apply = [this](const std::string& id, const SystemReport&) -> Status {
      during_apply(id);
      std::lock_guard lock(mutex_);
      applies_.push_back(id);
      if (failing_applies.count(id)) return AppError::message("no such key");
      on_.insert(id);
      // A shared setting comes on together with its key, so a later detect of the partner reports
      // On. Revert erases only the id it is given.
      if (shared_settings.count(id)) on_.insert(shared_settings[id]);
      return ok_status();
    };
    ops.revert = [this](const std::string& id) -> Status {
      std::lock_guard lock(mutex_);
      reverts_.push_back(id);
      on_.erase(id);
      return ok_status();
    };
    ops.detect = [this](const TweakDefinition& d) {
      std::lock_guard lock(mutex_);
      return on_.count(d.id) ? DetectedState::On : DetectedState::Off;
    };
    ops.benchmark = [this](uint32_t, uint32_t, const AppHandle&,
                           const std::atomic<bool>& cancelled) -> Result<BenchStats> {
      // calls_ counts every benchmark call: call 0 is the baseline and later calls serve trials
      // and the final measurement.
      int call = calls_++;
      // Like the real benchmark: a cancel before its first run leaves no samples, one that
      // lands while it measures keeps what was measured.
      bool cancelled_before = cancelled.load();
      during_benchmark(call);
      if (cancelled_before) return AppError::message("No benchmark samples collected");
      // The index is clamped to the last entry, so a script of two results serves a run of any
      // length. For example, calls 1, 2 and 3 all get results[1].
      return results[std::min<size_t>(call, results.size() - 1)];
    };
    // Records the ids the run passes so a test can check the session was opened with every
    // candidate, and returns a fixed session name.
    ops.open_backup_session = [this](const std::vector<std::string>& ids) -> Result<std::string> {
      std::lock_guard lock(mutex_);
      session_ids_ = ids;
      return std::string("session");
    };
    return ops;
  }

  // These accessors return copies taken under the lock, so a test can read a snapshot while the
  // run's thread may still be writing.
  std::set<std::string> on() {
    std::lock_guard lock(mutex_);
    return on_;
  }
  std::vector<std::string> applies() {
    std::lock_guard lock(mutex_);
    return applies_;
  }
  std::vector<std::string> session_ids() {
    std::lock_guard lock(mutex_);
    return session_ids_;
  }

 private:
  // Guards the four recorded collections. calls_ is atomic and is updated outside this lock.
  std::mutex mutex_;
  std::set<std::string> on_;
  std::vector<std::string> applies_;
  std::vector<std::string> reverts_;
  std::vector<std::string> session_ids_;
  std::atomic<int> calls_{0};
};

// Holds a run inside its first benchmark until release(), so that a test can act while the run
// is measuring.
class FirstBenchmarkGate {
 public:
  // Only call 0, the baseline, is held. Later calls pass straight through, so the run continues
  // normally once released.
  void hold(int call) {
    if (call != 0) return;
    std::unique_lock lock(mutex_);
    measuring_ = true;
    changed_.notify_all();
    // Waiting on the predicate also covers a release() that happens before this wait starts, and
    // any spurious wakeups.
    changed_.wait(lock, [&] { return released_; });
  }
  void wait_until_measuring() {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return measuring_; });
  }
  // released_ is never reset, so the gate opens once for good. Notifying after the lock is dropped
  // lets the woken thread take it at once.
  void release() {
    {
      std::lock_guard lock(mutex_);
      released_ = true;
    }
    changed_.notify_all();
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool measuring_ = false;
  bool released_ = false;
};

class OptimizerRunTest : public ::testing::Test {
 protected:
  // wait_until_idle follows the completion event because the event can arrive while the worker is
  // still finishing. Only after that may running() be expected false.
  AutoOptimizeReport run_to_completion(AutoOptimizer& optimizer, const SystemReport& report) {
    EXPECT_TRUE(optimizer.start(report, events_.app()));
    Json complete = events_.wait_for("auto-optimize-complete");
    optimizer.wait_until_idle();
    EXPECT_FALSE(optimizer.running());
    return read_record<AutoOptimizeReport>(complete);
  }

  SandboxedMachine sandbox_;  // the data directory the report is stored in
  RunEvents events_;
  FakeMachine machine_;
};

// The reference moves only on a keep. Baseline 300/250; trial 1 gets 310/255 (+10/+5), a gain that
// is kept and becomes the reference. Trial 2 gets 305/252, which is -5/-3 against 310/255, so it
// reverts. Trial 3 gets 311/256, +1/+1, and is kept. Trial 4's apply fails, so it is skipped.
// Every later trial repeats 311/256 and stays in noise, which is kept.
TEST_F(OptimizerRunTest, EachTrialIsJudgedAgainstTheLastKeptResultAndTheReportIsStored) {
  const BenchStats baseline = stats(300, 250, 1.0);
  machine_.results = {baseline, stats(310, 255, 1.0),  // trial 1: a gain, kept
                      stats(305, 252, 1.0),   // trial 2: a gain on the baseline, a loss on trial 1
                      stats(311, 256, 1.0)};  // trial 3 and on: a gain on trial 1, then noise
  const SystemReport report = report_for("AuthenticAMD");
  // Nothing is on yet, so this detect sees the same state the run will see at its start, and the
  // list matches the run's own candidates.
  auto candidates = optimizer_candidates(report, machine_.operations().detect);
  ASSERT_GE(candidates.size(), 4u);
  machine_.failing_applies = {candidates[3].id};

  AutoOptimizer optimizer(machine_.operations());
  AutoOptimizeReport result = run_to_completion(optimizer, report);

  EXPECT_FALSE(result.cancelled);
  EXPECT_EQ(result.baseline.avgFps, 300);
  EXPECT_EQ(result.finalStats.avgFps, 311);
  // Every candidate yields exactly one trial, a skipped one included.
  ASSERT_EQ(result.trials.size(), candidates.size());
  EXPECT_EQ(result.trials[0].verdict, "keep");
  EXPECT_EQ(result.trials[1].verdict, "revert");
  EXPECT_EQ(result.trials[1].detail, "FPS regression avg -5.0 p1 -3.0");
  EXPECT_EQ(result.trials[2].verdict, "keep");
  EXPECT_EQ(result.trials[2].deltaAvgFps, 1);
  EXPECT_EQ(result.trials[3].verdict, "skip");
  EXPECT_EQ(result.trials[3].detail, "Apply failed: no such key");
  // A skipped trial carries zero deltas because no measurement is taken for it.
  EXPECT_EQ(result.trials[3].deltaAvgFps, 0);
  EXPECT_EQ(result.revertedTweakIds, std::vector<std::string>{candidates[1].id});
  EXPECT_EQ(result.skippedTweakIds, std::vector<std::string>{candidates[3].id});
  EXPECT_EQ(result.keptTweakIds.size(), candidates.size() - 2);
  EXPECT_EQ(result.keptTweakIds.front(), candidates[0].id);
  // The summary shows baseline and final avg and 1% low with one decimal, followed by the kept,
  // reverted and skipped counts.
  EXPECT_EQ(result.summary,
            fmt::format("Baseline 300.0 avg / 250.0 1% \u2192 Final 311.0 avg / 256.0 1% \u00b7 "
                        "kept {} \u00b7 reverted 1 \u00b7 skipped 1",
                        candidates.size() - 2));
  // The reverted tweak is off again on the fake machine, while the first kept tweak stays on.
  EXPECT_FALSE(machine_.on().count(candidates[1].id));
  EXPECT_TRUE(machine_.on().count(candidates[0].id));

  // The run asked for a backup session naming every candidate before its first trial.
  std::vector<std::string> ids;
  for (const auto& c : candidates) ids.push_back(c.id);
  EXPECT_EQ(machine_.session_ids(), ids);

  // The stored report must serialize identically to the one delivered in the completion event.
  auto stored = read_auto_optimize_report();
  ASSERT_TRUE(stored);
  EXPECT_EQ(to_json(*stored), to_json(result));
  auto names = events_.names();
  EXPECT_EQ(names.front(), "auto-optimize-progress");
  EXPECT_EQ(names.back(), "auto-optimize-complete");
}

TEST_F(OptimizerRunTest, ATweakThatAnEarlierTrialSwitchedOnIsSkippedAsAlreadyOn) {
  machine_.results = {stats(300, 250, 1.0), stats(310, 255, 1.0)};
  // Applying intel_core_parking_min also turns on intel_core_parking. The test expects the min
  // tweak to come earlier among the candidates, so that the run's detect finds the other already
  // on.
  machine_.shared_settings = {{"intel_core_parking_min", "intel_core_parking"}};
  AutoOptimizer optimizer(machine_.operations());
  AutoOptimizeReport result = run_to_completion(optimizer, report_for("GenuineIntel"));

  auto trial = std::find_if(result.trials.begin(), result.trials.end(),
                            [](const auto& t) { return t.tweakId == "intel_core_parking"; });
  ASSERT_NE(trial, result.trials.end());
  EXPECT_EQ(trial->verdict, "skip");
  EXPECT_EQ(trial->detail, "already on");
  auto applies = machine_.applies();
  // An already-on tweak is skipped without any apply call being made for it.
  EXPECT_EQ(std::count(applies.begin(), applies.end(), "intel_core_parking"), 0);
}

// Script: baseline 300, trial 1 310 is kept, trial 2 290 (-20) is reverted, trial 3 320 would be
// kept. In both cases the run still applies three tweaks, and after the cancel nothing is left on.
TEST_F(OptimizerRunTest, ACancelRevertsEveryTweakTheRunAppliedAndReportsTheBaseline) {
  struct Case {
    const char* when;
    bool during_apply;  // else during the trial's benchmark, which still measures trial 3
  };
  for (const Case c :
       {Case{"during trial 3's benchmark", false}, Case{"while trial 3 is applying", true}}) {
    SCOPED_TRACE(c.when);
    // Each case gets a fresh machine, because the scripted call count and the recorded state must
    // start again from zero.
    FakeMachine machine;
    machine.results = {stats(300, 250, 1.0), stats(310, 255, 1.0), stats(290, 240, 1.0),
                       stats(320, 260, 1.0)};
    AutoOptimizer optimizer(machine.operations());
    const SystemReport report = report_for("AuthenticAMD");
    auto candidates = optimizer_candidates(report, machine.operations().detect);
    if (c.during_apply) {
      machine.during_apply = [&](const std::string& id) {
        if (id == candidates[2].id) optimizer.cancel();
      };
    } else {
      // The cancel lands on call 3, trial 3's benchmark. The fake read the flag before calling
      // this hook, so the call still returns 320 and trial 3 is counted as kept before the run
      // unwinds.
      machine.during_benchmark = [&](int call) {
        if (call == 3) optimizer.cancel();
      };
    }
    RunEvents events;
    EXPECT_TRUE(optimizer.start(report, events.app()));
    auto result = read_record<AutoOptimizeReport>(events.wait_for("auto-optimize-complete"));
    optimizer.wait_until_idle();

    EXPECT_TRUE(result.cancelled);
    // After a cancel everything is reverted, so the final stats are the baseline rather than a new
    // measurement.
    EXPECT_EQ(to_json(result.finalStats), to_json(result.baseline));
    EXPECT_EQ(machine.applies().size(), 3u);
    EXPECT_TRUE(machine.on().empty());
    std::vector<std::string> kept = {candidates[0].id};
    // A cancel during apply ends the run before trial 3 is judged, so that trial is absent from
    // the report: two trials instead of three.
    if (!c.during_apply) kept.push_back(candidates[2].id);
    EXPECT_EQ(result.keptTweakIds, kept);
    EXPECT_EQ(result.revertedTweakIds, std::vector<std::string>{candidates[1].id});
    EXPECT_EQ(result.trials.size(), kept.size() + 1);
  }
}

TEST_F(OptimizerRunTest, ACancelDuringTheFinalBenchmarkEndsCancelledWithNothingLeftOn) {
  // The first trial is a gain, and every later one repeats 310/255 and falls in noise, so all of
  // them are kept.
  machine_.results = {stats(300, 250, 1.0), stats(310, 255, 1.0)};  // every trial a gain, kept
  const SystemReport report = report_for("AuthenticAMD");
  const auto candidates = optimizer_candidates(report, machine_.operations().detect);
  AutoOptimizer optimizer(machine_.operations());
  // The final benchmark is the call after the baseline and one per trial.
  machine_.during_benchmark = [&](int call) {
    if (call == static_cast<int>(candidates.size()) + 1) optimizer.cancel();
  };
  AutoOptimizeReport result = run_to_completion(optimizer, report);
  EXPECT_TRUE(result.cancelled);
  EXPECT_EQ(to_json(result.finalStats), to_json(result.baseline));
  // Each candidate was applied exactly once before the final benchmark. The cancel there must
  // still revert them all.
  EXPECT_EQ(machine_.applies().size(), candidates.size());
  EXPECT_TRUE(machine_.on().empty());
}

TEST_F(OptimizerRunTest, ACancelBeforeTheBaselineIsTheBenchmarksOwnErrorAndTheRunIsIdleAfter) {
  machine_.results = {stats(300, 250, 1.0)};
  OptimizerOperations operations = machine_.operations();
  AutoOptimizer* running = nullptr;
  // The wrapper copies the fake's benchmark and cancels before delegating to it, so the fake sees
  // the flag already set at the baseline. The running pointer is filled in after construction, and
  // it is not used before start runs the first benchmark.
  operations.benchmark = [&, measure = operations.benchmark](uint32_t runs, uint32_t seconds,
                                                             const AppHandle& app,
                                                             const std::atomic<bool>& cancelled) {
    running->cancel();
    return measure(runs, seconds, app, cancelled);
  };
  AutoOptimizer optimizer(operations);
  running = &optimizer;
  EXPECT_TRUE(optimizer.start(report_for("AuthenticAMD"), events_.app()));
  // The benchmark's own error text is passed on as the error event's payload.
  EXPECT_EQ(events_.wait_for("auto-optimize-error"), Json("No benchmark samples collected"));
  optimizer.wait_until_idle();
  // Idle means finished: the run no longer holds Kelvra open.
  EXPECT_EQ(active_activities(), 0);
  // The baseline failed, so the run never reached its first trial.
  EXPECT_TRUE(machine_.applies().empty());
}

TEST_F(OptimizerRunTest, ASecondStartWhileRunningIsRefusedAsAnEvent) {
  FirstBenchmarkGate gate;
  machine_.results = {stats(300, 250, 1.0)};
  machine_.during_benchmark = [&](int call) { gate.hold(call); };
  AutoOptimizer optimizer(machine_.operations());
  // The gate keeps the first run inside its baseline benchmark, so it is still running when the
  // second start is made.
  EXPECT_TRUE(optimizer.start(report_for("AuthenticAMD"), events_.app()));
  gate.wait_until_measuring();
  EXPECT_TRUE(optimizer.running());
  // A second start returns success as a call but is refused through an "auto-optimize-error"
  // event.
  EXPECT_TRUE(optimizer.start(report_for("AuthenticAMD"), events_.app()));
  EXPECT_EQ(events_.wait_for("auto-optimize-error"), Json("Auto Optimize is already running"));
  gate.release();
  AutoOptimizeReport result =
      read_record<AutoOptimizeReport>(events_.wait_for("auto-optimize-complete"));
  // The refused start did not disturb the first run, which completes without being cancelled.
  EXPECT_FALSE(result.cancelled);
  optimizer.wait_until_idle();
  EXPECT_FALSE(optimizer.running());
}

// One measurement at a time: while the run measures, a benchmark cannot claim the PC and the
// run's state tells where it is; a benchmark that holds the PC keeps a run from starting.
TEST_F(OptimizerRunTest, ARunAndABenchmarkNeverMeasureTogether) {
  FirstBenchmarkGate gate;
  machine_.results = {stats(300, 250, 1.0)};
  machine_.during_benchmark = [&](int call) { gate.hold(call); };
  AutoOptimizer optimizer(machine_.operations());
  EXPECT_EQ(optimizer.state(),
            Json::parse(R"({"running": false, "mode": null, "progress": null, "stage": null})"));
  EXPECT_TRUE(optimizer.start(report_for("AuthenticAMD"), events_.app()));
  gate.wait_until_measuring();
  // While the run measures its baseline, it holds the measurement claim, so a benchmark claim
  // fails with the AutoOptimize busy message.
  auto refused = optimizer.measurements().claim(MeasurementKind::Benchmark);
  EXPECT_FALSE(refused);
  if (!refused) {
    EXPECT_EQ(refused.error().display(), measurement_busy_message(MeasurementKind::AutoOptimize));
  }
  Json state = optimizer.state();
  EXPECT_TRUE(state["running"].get<bool>());
  // start without an explicit mode reports "quick", and while the run is held its stage is the
  // baseline phase, with progress mirroring stage.
  EXPECT_EQ(state["mode"], "quick");
  EXPECT_EQ(state["stage"]["phase"], "baseline");
  EXPECT_EQ(state["progress"], state["stage"]);
  gate.release();
  events_.wait_for("auto-optimize-complete");
  optimizer.wait_until_idle();
  EXPECT_FALSE(optimizer.state()["running"].get<bool>());
  EXPECT_TRUE(optimizer.state()["progress"].is_null());

  // The claim is kept in a local for the rest of the test, so the PC stays held by a benchmark
  // during the start below.
  auto benchmark = optimizer.measurements().claim(MeasurementKind::Benchmark);
  ASSERT_TRUE(benchmark);
  Status start = optimizer.start(report_for("AuthenticAMD"), events_.app());
  ASSERT_FALSE(start);
  // Here start fails directly with a status, unlike the already-running case, which answers
  // through an event.
  EXPECT_EQ(start.error().display(), measurement_busy_message(MeasurementKind::Benchmark));
  EXPECT_FALSE(optimizer.running());
}

TEST_F(OptimizerRunTest, ABenchmarkFailureEndsTheRunWithItsTextAndNoReport) {
  machine_.results = {stats(300, 250, 1.0)};
  OptimizerOperations ops = machine_.operations();
  ops.benchmark = [](uint32_t, uint32_t, const AppHandle&,
                     const std::atomic<bool>&) -> Result<BenchStats> {
    return AppError::message("microbench too few samples");
  };
  AutoOptimizer optimizer(ops);
  EXPECT_TRUE(optimizer.start(report_for("AuthenticAMD"), events_.app()));
  EXPECT_EQ(events_.wait_for("auto-optimize-error"), Json("microbench too few samples"));
  optimizer.wait_until_idle();
  EXPECT_FALSE(optimizer.running());
  // The sandbox starts empty and the run failed, so there is still no stored report.
  EXPECT_FALSE(read_auto_optimize_report());
}

TEST(StoredOptimizeReportTest, AMissingOrBrokenDocumentReadsAsNone) {
  SandboxedMachine sandbox;
  EXPECT_FALSE(read_auto_optimize_report());
  // The texts are malformed JSON, an object of the wrong shape, and an array. Each must read as
  // none rather than as a report.
  for (const char* text : {"{not json", "{\"id\": 5}", "[]"}) {
    auto path = document_path(kAutoOptimizeDocument);
    ASSERT_TRUE(path);
    // The temporary stream truncates the file and closes at the end of the statement, before the
    // read below.
    std::ofstream(*path) << text;
    EXPECT_FALSE(read_auto_optimize_report()) << text;
  }
}

// The real engine on a simulated PC: what a cancelled run applied is gone from the registry and
// the power plan.
TEST(OptimizerOnSimulatedPcTest, ACancelledRunLeavesTheMachineAsItFoundIt) {
  SandboxedMachine sandbox;
  const SystemReport report = report_for("AuthenticAMD");
  // At least three candidates are needed so that the cancel at call 3 falls on the third trial.
  auto candidates = optimizer_candidates(report, detect_tweak);
  ASSERT_GE(candidates.size(), 3u);

  std::map<std::string, DetectedState> states_before;
  for (const auto& d : tweak_catalog()) states_before[d.id] = detect_tweak(d);
  auto scheme_before = get_active_scheme();
  auto min_before = query_ac_setting(kMinProcessorState);
  auto boost_before = query_ac_setting(kProcessorBoost);

  OptimizerOperations ops = engine_operations();
  std::atomic<int> calls{0};
  AutoOptimizer* running = nullptr;
  // Call n returns 300+10n / 250+5n, so each trial is a +10/+5 gain over the last kept result. The
  // benchmark ignores the cancel flag, so after the cancel at call 3 the third trial is still
  // measured and kept.
  ops.benchmark = [&](uint32_t, uint32_t, const AppHandle&,
                      const std::atomic<bool>&) -> Result<BenchStats> {
    int call = calls++;
    if (call == 3) running->cancel();
    return stats(300.0f + 10.0f * call, 250.0f + 5.0f * call, 1.0);  // every trial kept
  };
  AutoOptimizer optimizer(ops);
  running = &optimizer;
  RunEvents events;
  EXPECT_TRUE(optimizer.start(report, events.app()));
  auto result = read_record<AutoOptimizeReport>(events.wait_for("auto-optimize-complete"));
  optimizer.wait_until_idle();

  EXPECT_TRUE(result.cancelled);
  ASSERT_EQ(result.keptTweakIds.size(), 3u);
  // Every catalog tweak must detect as it did before the run, including those tweaks that neither
  // changed nor reverted.
  for (const auto& d : tweak_catalog()) {
    EXPECT_EQ(detect_tweak(d), states_before[d.id]) << d.id;
  }
  EXPECT_EQ(*get_active_scheme(), *scheme_before);
  EXPECT_EQ(*query_ac_setting(kMinProcessorState), *min_before);
  EXPECT_EQ(*query_ac_setting(kProcessorBoost), *boost_before);

  // The trials' registry values are in a session of their own, so "Revert all" finds them.
  auto manifest = read_backup_manifest();
  ASSERT_TRUE(manifest);
  ASSERT_EQ(manifest->sessions.size(), 1u);
  EXPECT_EQ(manifest->sessions[0].note, "auto-optimize");
  EXPECT_EQ(manifest->sessions[0].tweakIds.size(), candidates.size());
}

// The page applies a profile of its own between two trials (on its own thread, as the command
// executor would): its session gets only its own values, and the trials after it keep backing up
// into the run's session, so reverting either one restores what it changed.
TEST(OptimizerOnSimulatedPcTest, APageProfileBetweenTrialsKeepsEachSessionsValuesApart) {
  SandboxedMachine sandbox;
  const SystemReport report = report_for("AuthenticAMD");
  const std::vector<TweakDefinition> catalog = tweak_catalog();
  // The page's tweak must be applicable and not Competitive-tagged, so the run itself never
  // applies it, and it must have both registry and revert writes to back up.
  auto page_tweak = std::find_if(catalog.begin(), catalog.end(), [&](auto& d) {
    return is_applicable(d, report) && !has_profile_tag(d, ProfileTag::Competitive) &&
           !d.registryWrites.empty() && !d.revertWrites.empty();
  });
  ASSERT_NE(page_tweak, catalog.end());

  EventBus page_events;
  CommandRouter router(page_events);
  bind_record_readers(router);
  bind_tweak_commands(router);
  Json saved =
      router.invoke("save_custom_profile", {{"name", "Page"}, {"tweakIds", {page_tweak->id}}})
          .to_json();
  Json page_answer;

  OptimizerOperations ops = engine_operations();
  std::atomic<int> calls{0};
  ops.benchmark = [&](uint32_t, uint32_t, const AppHandle&,
                      const std::atomic<bool>&) -> Result<BenchStats> {
    int call = calls++;
    // Call 1 is the first trial's benchmark, so the page's profile is applied after one trial and
    // before the rest. join makes the page's answer visible to this test before the benchmark
    // returns.
    if (call == 1) {
      std::thread page([&] {
        page_answer = router
                          .invoke("apply_custom_profile_cmd",
                                  {{"profileId", saved["ok"]["id"]}, {"report", to_json(report)}})
                          .to_json();
      });
      page.join();
    }
    return stats(300.0f + 10.0f * call, 250.0f + 5.0f * call, 1.0);  // every trial kept
  };
  AutoOptimizer optimizer(ops);
  RunEvents events;
  EXPECT_TRUE(optimizer.start(report, events.app()));
  auto result = read_record<AutoOptimizeReport>(events.wait_for("auto-optimize-complete"));
  optimizer.wait_until_idle();
  ASSERT_EQ(page_answer["ok"]["applied"], Json::array({page_tweak->id})) << page_answer;

  auto manifest = read_backup_manifest();
  ASSERT_TRUE(manifest);
  ASSERT_EQ(manifest->sessions.size(), 2u);
  // The run's session comes first because it is opened before the first trial. The page's session
  // is second.
  const BackupSession& run = manifest->sessions[0];
  const BackupSession& page = manifest->sessions[1];
  EXPECT_EQ(run.note, "auto-optimize");
  std::vector<std::string> page_values, expected_page_values;
  for (const auto& entry : page.registryEntries) page_values.push_back(entry.valueName);
  for (const auto& write : page_tweak->registryWrites)
    expected_page_values.push_back(write.valueName);
  // The page's session must hold exactly its own tweak's value names, in its write order, and none
  // of the trials' values.
  EXPECT_EQ(page_values, expected_page_values);

  // Every registry value a kept trial wrote, before or after the page's profile, is in the run's
  // session.
  size_t trial_values = 0;
  for (const auto& d : tweak_catalog()) {
    if (std::find(result.keptTweakIds.begin(), result.keptTweakIds.end(), d.id) ==
        result.keptTweakIds.end()) {
      continue;
    }
    for (const auto& write : d.registryWrites) {
      ++trial_values;
      EXPECT_TRUE(std::any_of(run.registryEntries.begin(), run.registryEntries.end(),
                              [&](const auto& e) { return e.valueName == write.valueName; }))
          << d.id << " " << write.valueName;
    }
  }
  // A positive count shows the loop above found kept tweaks with registry writes, so its checks
  // were not empty.
  EXPECT_GT(trial_values, 0u);
}

}  // namespace
}  // namespace kelvra
