#include "app/commands.h"

namespace kelvra {

void bind_all_commands(CommandRouter& router, AutoOptimizer& optimizer) {
  bind_record_readers(router);
  bind_platform_commands(router);
  bind_hardware_commands(router);
  bind_games_commands(router);
  bind_tweak_commands(router);
  bind_tuning_commands(router);
  bind_benchmark_commands(router, optimizer.measurements());
  bind_optimizer_commands(router, optimizer);
}

}  // namespace kelvra
