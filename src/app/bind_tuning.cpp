#include "app/commands.h"
#include "hardware/gpu_boost.h"

namespace kelvra {

void bind_tuning_commands(CommandRouter& router) {
  router.bind("get_gpu_power_limits",
              [](const CommandArgs&, const AppHandle&) { return reply(get_gpu_power_limits()); });
  router.bind("apply_gpu_boost", [](const CommandArgs& args, const AppHandle&) {
    return reply(apply_gpu_boost(args.u32("watts")));
  });
  router.bind("revert_gpu_boost_cmd",
              [](const CommandArgs&, const AppHandle&) { return null_reply(revert_gpu_boost()); });
}

}  // namespace kelvra
