#include "app/commands.h"
#include "hardware/core_topology.h"
#include "hardware/game_watcher.h"
#include "hardware/gpu_boost.h"

namespace kelvra {

void bind_tuning_commands(CommandRouter& router) {
  router.bind("get_core_topology",
              [](const CommandArgs&, const AppHandle&) { return reply(get_core_topology()); });
  router.bind("configure_game_watcher", [](const CommandArgs& args, const AppHandle&) {
    return null_reply(configure_game_watcher(args.record<GameWatcherConfig>("config")));
  });
  router.bind("get_game_watcher_status", [](const CommandArgs&, const AppHandle&) {
    return reply(get_game_watcher_status());
  });
  router.bind("stop_game_watcher_cmd",
              [](const CommandArgs&, const AppHandle&) { return null_reply(stop_game_watcher()); });

  router.bind("get_gpu_power_limits",
              [](const CommandArgs&, const AppHandle&) { return reply(get_gpu_power_limits()); });
  router.bind("apply_gpu_boost", [](const CommandArgs& args, const AppHandle&) {
    return reply(apply_gpu_boost(args.u32("watts")));
  });
  router.bind("revert_gpu_boost_cmd",
              [](const CommandArgs&, const AppHandle&) { return null_reply(revert_gpu_boost()); });
}

}  // namespace kelvra
