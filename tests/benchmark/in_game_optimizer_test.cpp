#include <algorithm>
#include <atomic>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/commands.h"
#include "benchmark/auto_optimizer.h"
#include "benchmark/in_game_trial.h"
#include "run_events.h"
#include "sim/machine_state.h"
#include "sim/processes.h"
#include "sim/tools/frame_model.h"
#include "support/model_game.h"
#include "support/temp_dir.h"
#include "tweaks/engine.h"

namespace kelvra {
namespace {

using sim::CaptureVariation;
using testing::RunEvents;
using testing::SandboxedMachine;

SystemReport amd_nvidia_report() {
  SystemReport report;
  report.cpu.vendor = "AuthenticAMD";
  report.gpu.vendor = "NVIDIA";
  return report;
}

TweakDefinition catalog_entry(const std::string& id) {
  for (auto& d : tweak_catalog()) {
    if (d.id == id) return d;
  }
  ADD_FAILURE() << id;
  return {};
}

// ---------------------------------------------------------------------------------------------
// The simulation study: the decision procedure, run trial after trial against the simulated
// game's frame-rate model (its spread between captures and its drift, as the shipped profiles set
// them), with fixed seeds.

constexpr double kBaseFps = 340;

struct StudyResult {
  uint32_t trials = 0;
  uint32_t kept = 0;
  uint32_t runsWithAKeep = 0;
  uint64_t captures = 0;
};

// `runs` runs of `candidates` trials each, every candidate changing the frame rate by `effect`.
StudyResult simulate_runs(CaptureVariation variation, double effect, uint32_t runs,
                          uint32_t candidates) {
  // Today's one-at-a-time rule, at its cap of 10 pairs.
  const SequentialDesign design = sequential_design(candidates, 10);
  StudyResult result;
  for (uint32_t run = 0; run < runs; ++run) {
    variation.seed = 1000 + run;
    testing::ModelGame game(variation, kBaseFps);
    bool kept_any = false;
    for (uint32_t c = 0; c < candidates; ++c) {
      auto outcome = run_paired_trial(design, [&](const TrialStep& step) {
        return Result<FrameStats>(game.capture(step.withCandidate, effect));
      });
      if (!outcome) {
        ADD_FAILURE() << outcome.error().display();
        return result;
      }
      ++result.trials;
      if (judge_paired_trial(*outcome, design, kInGameCaptureSeconds).verdict == "keep") {
        ++result.kept;
        kept_any = true;
      }
    }
    result.captures += game.captures();
    if (kept_any) ++result.runsWithAKeep;
  }
  return result;
}

CaptureVariation profile_variation(const std::string& profile) {
  SandboxedMachine machine(profile);
  return sim::capture_variation(sim::read_machine_state());
}

TEST(InGameStudyTest, TheShippedProfilesVaryByOneToTwoPercentAndDriftSlowly) {
  for (const char* profile : {"amd-nvidia", "intel-nvidia", "amd-radeon", "no-steam"}) {
    CaptureVariation variation = profile_variation(profile);
    EXPECT_GE(variation.captureSpread, 0.01) << profile;
    EXPECT_LE(variation.captureSpread, 0.02) << profile;
    EXPECT_NE(variation.driftPerHour, 0.0) << profile;
    // Seeded: the same capture gets the same factor, the next one another.
    EXPECT_EQ(sim::capture_fps_factor(variation, 7, 0.1),
              sim::capture_fps_factor(variation, 7, 0.1));
    EXPECT_NE(sim::capture_fps_factor(variation, 7, 0.1),
              sim::capture_fps_factor(variation, 8, 0.1));
  }
  // The spread the model draws is the profile's.
  CaptureVariation variation = profile_variation("amd-radeon");
  double sum = 0, squares = 0;
  const int n = 4000;
  for (int i = 0; i < n; ++i) {
    double f = sim::capture_fps_factor(variation, i, 0);
    sum += f;
    squares += f * f;
  }
  const double mean = sum / n;
  EXPECT_NEAR(mean, 1.0, 0.002);
  EXPECT_NEAR(std::sqrt(squares / n - mean * mean), variation.captureSpread, 0.002);
}

TEST(InGameStudyTest, WithoutAnEffectAtMostFivePercentOfRunsKeepAnything) {
  const StudyResult study = simulate_runs(profile_variation("amd-radeon"), 0.0, 200, 10);
  EXPECT_LE(study.runsWithAKeep, 10u) << study.kept << " of " << study.trials;
  EXPECT_LE(study.kept * 20, study.trials);
}

TEST(InGameStudyTest, AFivePercentGainIsKeptAtLeastFourTimesInFive) {
  for (const char* profile : {"amd-radeon", "amd-nvidia"}) {
    const StudyResult study = simulate_runs(profile_variation(profile), 0.05, 40, 10);
    EXPECT_GE(study.kept * 5, study.trials * 4)
        << profile << ": " << study.kept << " of " << study.trials;
  }
}

TEST(InGameStudyTest, ADriftOfThreePercentOverTheRunKeepsNothingMoreOftenThanTheStatedRate) {
  // A full-length run of 10 candidates lasts at most 10 × 20 captures; the drift spreads 3 %
  // (up or down) over the captures such a run takes on average here.
  CaptureVariation variation = profile_variation("amd-radeon");
  const StudyResult calm = simulate_runs(variation, 0.0, 20, 10);
  const double run_hours =
      static_cast<double>(calm.captures) / 20 * testing::ModelGame::kCaptureHours;
  for (double direction : {-1.0, 1.0}) {
    variation.driftPerHour = direction * 0.03 / run_hours;
    const StudyResult study = simulate_runs(variation, 0.0, 200, 10);
    EXPECT_LE(study.runsWithAKeep, 10u) << direction << ": " << study.kept;
  }
}

// ---------------------------------------------------------------------------------------------
// The optimizer's in-game run against a machine and a game of the test's own.

class FakeGame {
 public:
  std::map<std::string, double> effects;  // frame-rate change while the tweak is on
  std::vector<TweakDefinition> candidates;
  std::function<void(uint64_t capture)> after_capture = [](uint64_t) {};
  bool fail_open = false;
  // A capture taken with exactly these tweaks on fails, and from then on so do these reverts.
  std::optional<std::set<std::string>> fail_when_on;
  std::set<std::string> reverts_failing_after_it;
  std::set<std::string> failing_reverts;

  OptimizerOperations operations() {
    OptimizerOperations ops;
    ops.apply = [this](const std::string& id, const SystemReport&) -> Status {
      std::lock_guard lock(mutex_);
      on_.insert(id);
      ++applies_[id];
      return ok_status();
    };
    ops.revert = [this](const std::string& id) -> Status {
      std::lock_guard lock(mutex_);
      if (failing_reverts.count(id)) return AppError::message("Access is denied.");
      on_.erase(id);
      ++reverts_[id];
      return ok_status();
    };
    ops.detect = [this](const TweakDefinition& d) {
      std::lock_guard lock(mutex_);
      return on_.count(d.id) ? DetectedState::On : DetectedState::Off;
    };
    ops.candidates = [this](const SystemReport&) { return candidates; };
    ops.benchmark = [](uint32_t, uint32_t, const AppHandle&,
                       const std::atomic<bool>&) -> Result<BenchStats> {
      return AppError::message("no quick benchmark on this machine");
    };
    ops.open_backup_session = [](const std::vector<std::string>&) -> Result<std::string> {
      return std::string("session");
    };
    ops.open_game = [this](const std::string&) -> Result<OptimizerOperations::GameSession> {
      if (fail_open) return AppError::message("PresentMon download failed");
      std::lock_guard lock(mutex_);
      ++opened_;
      return OptimizerOperations::GameSession{[this](uint32_t settle) { return capture(settle); },
                                              [this] {
                                                std::lock_guard lock(mutex_);
                                                ++closed_;
                                              }};
    };
    return ops;
  }

  std::set<std::string> on() {
    std::lock_guard lock(mutex_);
    return on_;
  }
  int applies(const std::string& id) { return applies_[id]; }
  int reverts(const std::string& id) { return reverts_[id]; }
  int opened() const { return opened_; }
  int closed() const { return closed_; }
  uint64_t captures() const { return captures_; }
  std::vector<uint32_t> settles() {
    std::lock_guard lock(mutex_);
    return settles_;
  }

 private:
  Result<FrameStats> capture(uint32_t settle) {
    double fps = 300;
    uint64_t number = 0;
    {
      std::lock_guard lock(mutex_);
      if (fail_when_on && on_ == *fail_when_on) {
        failing_reverts = reverts_failing_after_it;
        return AppError::message("PresentMon did not produce output file");
      }
      for (const auto& id : on_) fps *= 1 + effects[id];
      number = captures_++;
      settles_.push_back(settle);
    }
    fps *= sim::capture_fps_factor({0.01, 0, 99}, number, 0);
    after_capture(number + 1);
    const auto rate = static_cast<float>(fps);
    return FrameStats{rate, rate * 0.7f, 0, 0.5, 4000, rate};
  }

  std::mutex mutex_;
  std::set<std::string> on_;
  std::map<std::string, int> applies_, reverts_;
  int opened_ = 0, closed_ = 0;
  uint64_t captures_ = 0;
  std::vector<uint32_t> settles_;
};

AutoOptimizeReport run_in_game(FakeGame& game, RunEvents& events) {
  AutoOptimizer optimizer(game.operations());
  EXPECT_TRUE(optimizer.start(amd_nvidia_report(), events.app(), {OptimizeMode::InGame, 12, 17}));
  auto report = read_record<AutoOptimizeReport>(events.wait_for("auto-optimize-complete"));
  optimizer.wait_until_idle();
  return report;
}

TEST(InGameOptimizerTest, ScreensEveryTweakAtOnceAndKeepsTheConfirmedGainOnly) {
  SandboxedMachine machine;
  FakeGame game;
  game.candidates = {catalog_entry("power_min_processor_100"), catalog_entry("hpet_bcdedit"),
                     catalog_entry("net_tcp_ecn_off"), catalog_entry("mouse_accel_off"),
                     catalog_entry("power_ultimate")};
  game.effects["power_min_processor_100"] = 0.08;
  RunEvents events;
  AutoOptimizeReport report = run_in_game(game, events);

  EXPECT_FALSE(report.cancelled);
  EXPECT_EQ(report.keptTweakIds, std::vector<std::string>{"power_min_processor_100"});
  EXPECT_EQ(report.revertedTweakIds,
            (std::vector<std::string>{"net_tcp_ecn_off", "mouse_accel_off"}));
  EXPECT_EQ(report.skippedTweakIds, (std::vector<std::string>{"hpet_bcdedit", "power_ultimate"}));
  ASSERT_EQ(report.trials.size(), 5u);
  EXPECT_EQ(report.trials[1].detail, "needs a restart to measure");
  // A power plan brings its own processor settings: it is never a factor beside one of them.
  EXPECT_EQ(report.trials[4].detail,
            "Not screened: it sets the same power settings as Minimum processor state 100%, so "
            "the two cannot be measured as separate tweaks; Minimum processor state 100% is "
            "screened");
  for (const auto& trial : report.trials) {
    if (trial.verdict == "skip") continue;
    // Each verdict follows from its interval at the level it was tested at: three tweaks, three
    // looks, one-sided.
    EXPECT_NEAR(*trial.alpha, 0.05 / 9, 1e-12);
    EXPECT_EQ(*trial.gainAvgFpsCiLow > 0, trial.verdict == "keep") << trial.detail;
    EXPECT_EQ(
        trial.detail.rfind(trial.verdict == "keep" ? "Significant gain: +" : "No proven gain", 0),
        0u)
        << trial.detail;
    EXPECT_NE(trial.detail.find("98.89 % CI"), std::string::npos) << trial.detail;
  }
  EXPECT_NE(report.trials[0].detail.find("kept: confirmed with the set"), std::string::npos);
  EXPECT_EQ(game.on(), std::set<std::string>{"power_min_processor_100"});
  EXPECT_EQ(game.opened(), 1);
  EXPECT_EQ(game.closed(), 1);

  // The headline is the kept set against all off, from the confirmation's pairs: a gain of 8 %
  // is clear at the first of its two looks, after 6 of at most 12 pairs.
  EXPECT_EQ(report.summary.rfind("Kept 1 tweak: +", 0), 0u) << report.summary;
  EXPECT_NE(report.summary.find("against all off over 6 pairs \u00b7 kept 1 \u00b7 reverted 2 "
                                "\u00b7 skipped 2"),
            std::string::npos)
      << report.summary;
  EXPECT_GT(report.finalStats.avgFps, report.baseline.avgFps);
  EXPECT_EQ(report.finalStats.runs, 6u);
  ASSERT_TRUE(report.captures);
  EXPECT_EQ(*report.captures, game.captures());
  // Warm-up (2 agreeing captures), the 4-run design and its fold-over, 6 pairs.
  EXPECT_EQ(game.captures(), 2u + 8 + 12);
  ASSERT_TRUE(report.design);
  EXPECT_NE(report.design->find("Screening: 3 tweaks measured at once in a 4-run two-level design"),
            std::string::npos)
      << *report.design;
  EXPECT_NE(report.design->find("Confirmation: the 1 tweak that gained, all on against all off in "
                                "6 pairs of captures (A B B A) of at most 12, looked at after 6 "
                                "and 12 pairs, each look tested at 2.5 % (5 % for both)."),
            std::string::npos)
      << *report.design;

  // A capture right after a change waits for it to settle; one without a change does not.
  const auto settles = game.settles();
  EXPECT_EQ(settles[0], 0u);
  EXPECT_EQ(*std::max_element(settles.begin(), settles.end()), 5u);

  std::set<std::string> phases;
  uint32_t last_eta = UINT32_MAX;
  for (const Json& progress : events.payloads("auto-optimize-progress")) {
    phases.insert(progress["phase"].get<std::string>());
    const auto eta = progress["etaSecs"].get<uint32_t>();
    EXPECT_LE(eta, last_eta) << progress;
    last_eta = eta;
    if (progress["phase"] == "confirmation") {
      EXPECT_EQ(progress["maxPairs"], 12) << progress;
      const std::string message = progress["message"];
      EXPECT_NE(message.find(
                    fmt::format("pair {} of at most 12, with", progress["pair"].get<uint32_t>())),
                std::string::npos)
          << message;
    }
  }
  EXPECT_EQ(phases, (std::set<std::string>{"warmup", "screening", "confirmation"}));
}

TEST(InGameOptimizerTest, TheBudgetIsTheFirstLooksAndTheMostEveryStageMayTake) {
  struct Case {
    uint32_t factors, pairs, expected, most;
  };
  // Expected: 2 warm-up captures, the design and its fold-over, the confirmation's first look.
  // At most: 6 warm-up captures, the design and its fold-over three times, every pair.
  const Case cases[] = {
      {3, 12, 2 + 2 * 4 + 2 * 6, 6 + 6 * 4 + 2 * 12},
      {10, 20, 2 + 2 * 12 + 2 * 10, 6 + 6 * 12 + 2 * 20},
      {18, 20, 2 + 2 * 20 + 2 * 10, 6 + 6 * 20 + 2 * 20},
      {18, 6, 2 + 2 * 20 + 2 * 6, 6 + 6 * 20 + 2 * 6},
  };
  for (const auto& c : cases) {
    const InGameBudget budget = in_game_budget(c.factors, c.pairs);
    EXPECT_EQ(budget.expectedCaptures, c.expected) << c.factors << " " << c.pairs;
    EXPECT_EQ(budget.maxCaptures, c.most) << c.factors << " " << c.pairs;
  }
}

TEST(InGameOptimizerTest, ACancelRevertsEverythingAndAFailedRevertIsReportedStillApplied) {
  SandboxedMachine machine;
  FakeGame game;
  game.candidates = {catalog_entry("power_min_processor_100"), catalog_entry("net_tcp_ecn_off")};
  game.effects["power_min_processor_100"] = 0.08;
  AutoOptimizer* optimizer = nullptr;
  const std::set<std::string> both = {"power_min_processor_100", "net_tcp_ecn_off"};
  uint64_t cancelled_at = 0;
  Json mode_while_running;
  // Cancelled in the screening's run with both tweaks on; one of them then cannot be reverted.
  game.after_capture = [&](uint64_t capture) {
    if (capture == 1) mode_while_running = optimizer->state()["mode"];
    if (cancelled_at == 0 && game.on() == both) {
      cancelled_at = capture;
      game.failing_reverts = {"net_tcp_ecn_off"};
      optimizer->cancel();
    }
  };
  AutoOptimizer running(game.operations());
  optimizer = &running;
  RunEvents events;
  EXPECT_TRUE(running.start(amd_nvidia_report(), events.app(), {OptimizeMode::InGame, 12, 17}));
  auto report = read_record<AutoOptimizeReport>(events.wait_for("auto-optimize-complete"));
  running.wait_until_idle();

  EXPECT_TRUE(report.cancelled);
  EXPECT_EQ(mode_while_running, "inGame");
  EXPECT_EQ(game.captures(), cancelled_at);
  EXPECT_EQ(game.on(), std::set<std::string>{"net_tcp_ecn_off"});
  EXPECT_EQ(report.putBackTweakIds, std::vector<std::string>{"power_min_processor_100"});
  EXPECT_EQ(report.stillAppliedTweakIds, std::vector<std::string>{"net_tcp_ecn_off"});
  EXPECT_EQ(to_json(report.finalStats), to_json(report.baseline));
  EXPECT_EQ(game.closed(), 1);
}

TEST(InGameOptimizerTest, ACaptureThatFailsPutsBackWhatTheRunAppliedAsCancelDoes) {
  struct Case {
    std::set<std::string> failing_reverts;
    const char* error;
  };
  const Case cases[] = {
      {{}, "PresentMon did not produce output file. Put back: power_min_processor_100"},
      {{"power_min_processor_100"},
       "PresentMon did not produce output file. Still applied, its revert failed: "
       "power_min_processor_100 (Access is denied.)"},
  };
  for (const auto& c : cases) {
    SandboxedMachine machine;
    FakeGame game;
    game.candidates = {catalog_entry("power_min_processor_100"), catalog_entry("net_tcp_ecn_off")};
    // The capture of the screening's run with only the first tweak on fails.
    game.fail_when_on = std::set<std::string>{"power_min_processor_100"};
    game.reverts_failing_after_it = c.failing_reverts;
    AutoOptimizer optimizer(game.operations());
    RunEvents events;
    EXPECT_TRUE(optimizer.start(amd_nvidia_report(), events.app(), {OptimizeMode::InGame, 12, 17}));
    const Json error = events.wait_for("auto-optimize-error");
    optimizer.wait_until_idle();
    EXPECT_EQ(error, Json(c.error));
    EXPECT_EQ(game.on(), c.failing_reverts);
    EXPECT_EQ(game.closed(), 1);
    EXPECT_FALSE(read_auto_optimize_report());
  }
}

TEST(InGameOptimizerTest, AGameThatCannotBeMeasuredEndsTheRunAtOnce) {
  SandboxedMachine machine;
  FakeGame game;
  game.candidates = {catalog_entry("net_tcp_ecn_off")};
  game.fail_open = true;
  AutoOptimizer optimizer(game.operations());
  RunEvents events;
  EXPECT_TRUE(optimizer.start(amd_nvidia_report(), events.app(), {OptimizeMode::InGame, 12, 17}));
  EXPECT_EQ(events.wait_for("auto-optimize-error"), Json("PresentMon download failed"));
  optimizer.wait_until_idle();
  EXPECT_FALSE(optimizer.running());
  EXPECT_EQ(game.captures(), 0u);
  EXPECT_FALSE(read_auto_optimize_report());
}

TEST(InGameOptimizerTest, TheCommandReadsTheModeAndRefusesWhatCannotRun) {
  struct Case {
    const char* profile;
    Json extra;
    const char* error;  // nullptr: started
  };
  const Case cases[] = {
      {"no-steam",
       {{"mode", "inGame"}},
       "The in-game mode of Auto Optimize needs CS2, and CS2 is not installed."},
      {"amd-nvidia", {{"mode", "inGame"}, {"maxPairs", 3}}, "maxPairs must be between 4 and 40"},
      {"amd-nvidia", {{"mode", "inGame"}, {"maxPairs", 41}}, "maxPairs must be between 4 and 40"},
      {"amd-nvidia",
       {{"mode", "fast"}},
       "invalid args `mode` for command `start_auto_optimize`: unknown variant `fast`, expected "
       "`quick` or `inGame`"},
      {"amd-nvidia", {{"mode", "inGame"}, {"maxPairs", 4}}, nullptr},
      {"no-steam", {{"mode", nullptr}}, nullptr},
  };
  for (const auto& c : cases) {
    SandboxedMachine machine(c.profile);
    FakeGame game;
    game.fail_open = true;  // a started in-game run ends at once
    AutoOptimizer optimizer(game.operations());
    EventBus bus;
    CommandRouter router(bus);
    bind_record_readers(router);
    bind_optimizer_commands(router, optimizer);
    Json args = c.extra;
    args["report"] = to_json(amd_nvidia_report());
    Json reply = router.invoke("start_auto_optimize", args).to_json();
    optimizer.wait_until_idle();
    if (c.error) {
      EXPECT_EQ(reply, Json({{"error", c.error}})) << c.profile << " " << c.extra;
    } else {
      EXPECT_EQ(reply, Json({{"ok", nullptr}})) << c.profile << " " << c.extra;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// The whole in-game run on the simulated PC: the game started through Steam, PresentMon capturing
// the simulated cs2 whose frame rate varies and drifts, the real tweak engine.

TEST(InGameOnSimulatedPcTest, KeepsNoTweakTheGameDoesNotRespondTo) {
  SandboxedMachine machine;
  testing::ScopedEnv fast("KELVRA_SIM_TIME_SCALE", "0.002");
  const SystemReport report = amd_nvidia_report();
  // Two tweaks the simulated game's frame rate does not depend on.
  const std::set<std::string> trialled = {"net_tcp_ecn_off", "mouse_accel_off"};
  OptimizerOperations ops = engine_operations();
  ops.detect = [&](const TweakDefinition& d) {
    return trialled.count(d.id) ? detect_tweak(d) : DetectedState::On;
  };
  AutoOptimizer optimizer(ops);
  RunEvents events;
  EXPECT_TRUE(optimizer.start(report, events.app(), {OptimizeMode::InGame, 4, 17}));
  auto result = read_record<AutoOptimizeReport>(events.wait_for("auto-optimize-complete"));
  optimizer.wait_until_idle();

  EXPECT_TRUE(result.keptTweakIds.empty());
  ASSERT_EQ(result.trials.size(), 2u);
  for (const auto& trial : result.trials) {
    EXPECT_EQ(trial.verdict, "revert") << trial.detail;
    EXPECT_NE(trial.detail.find("in screening over"), std::string::npos) << trial.detail;
    // Noise of 1.5 % between captures: the interval is a few FPS wide, never zero. The game's
    // drift weighs on no effect, but a tweak without an effect may still test as a loss at the
    // run's level (a false finding the level allows); it is reverted all the same. Either way the
    // interval agrees with the words beside it.
    EXPECT_GT(*trial.gainAvgFpsCiHigh - *trial.gainAvgFpsCiLow, 0.5f) << trial.detail;
    if (trial.detail.rfind("Significant loss: ", 0) == 0) {
      EXPECT_LT(*trial.gainAvgFpsCiHigh, 0.0f) << trial.detail;
    } else {
      EXPECT_EQ(trial.detail.rfind("No proven gain: ", 0), 0u) << trial.detail;
      EXPECT_LE(*trial.gainAvgFpsCiLow, 0.0f) << trial.detail;
    }
  }
  EXPECT_EQ(result.summary,
            "No tweak kept: none gained in screening \u00b7 kept 0 \u00b7 reverted 2 "
            "\u00b7 skipped 0");
  EXPECT_EQ(result.baseline.source, "cs2_live");
  EXPECT_GT(result.baseline.avgFps, 200.0f);
  for (const auto& id : trialled) {
    EXPECT_EQ(detect_tweak(catalog_entry(id)), DetectedState::Off) << id;
  }
  // One game for the whole run, closed at the end; every capture counted by the simulated PC.
  ASSERT_TRUE(result.captures);
  sim::view_machine_state([&](const Json& state) {
    EXPECT_EQ(state["cs2"]["captures"], *result.captures);
    EXPECT_TRUE(sim::sim_process_ids(state, "cs2.exe").empty());
  });
}

}  // namespace
}  // namespace kelvra
