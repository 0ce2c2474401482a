#include "hardware/background_threads.h"

#include "hardware/game_watcher.h"
#include "hardware/timer_service.h"

namespace kelvra {

void end_background_threads() {
  end_game_watcher_thread();
  stop_timer_service();
}

}  // namespace kelvra
