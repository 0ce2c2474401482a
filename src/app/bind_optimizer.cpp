#include <fmt/format.h>

#include "app/commands.h"
#include "benchmark/auto_optimizer.h"
#include "games/steam.h"
#include "hardware/system_report.h"
#include "platform/system.h"

namespace kelvra {
namespace {

// The request's mode and the pairs of the in-game confirmation; the in-game mode is refused at once
// without CS2, and its PresentMon is found (or fetched) as the run's first step.
Result<OptimizeOptions> optimize_options(const CommandArgs& args) {
  OptimizeOptions options;
  if (args.json("mode").is_null() || args.text("mode") == "quick") return options;
  options.mode = OptimizeMode::InGame;
  if (!args.json("maxPairs").is_null()) {
    options.maxPairs = args.u32("maxPairs");
    if (options.maxPairs < kInGameMinPairs || options.maxPairs > kInGameMaxPairsLimit) {
      return AppError::message(
          fmt::format("maxPairs must be between {} and {}", kInGameMinPairs, kInGameMaxPairsLimit));
    }
  }
  if (!find_cs2_exe()) {
    return AppError::message(
        "The in-game mode of Auto Optimize needs CS2, and CS2 is not installed.");
  }
  return options;
}

}  // namespace

void bind_optimizer_commands(CommandRouter& router, AutoOptimizer& optimizer) {
  // Replies at once; the run reports through its events.
  router.bind(
      "start_auto_optimize",
      [&optimizer](const CommandArgs& args, const AppHandle& app) -> Result<Json> {
        if (!platform::is_elevated()) {
          return AppError::message("Administrator rights required for Auto Optimize.");
        }
        auto options = optimize_options(args);
        if (!options) return options.error();
        return null_reply(optimizer.start(args.record<SystemReport>("report"), app, *options));
      });
  router.bind("cancel_auto_optimize_cmd",
              [&optimizer](const CommandArgs&, const AppHandle&) -> Result<Json> {
                optimizer.cancel();
                return Json(nullptr);
              });
  router.bind("get_auto_optimize_state",
              [&optimizer](const CommandArgs&, const AppHandle&) -> Result<Json> {
                return optimizer.state();
              });
  router.bind("fetch_auto_optimize_report",
              [](const CommandArgs&, const AppHandle&) -> Result<Json> {
                auto report = read_auto_optimize_report();
                return report ? to_json(*report) : Json(nullptr);
              });
}

}  // namespace kelvra
