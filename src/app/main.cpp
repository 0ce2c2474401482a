#include "app/selftest.h"
#include "app/window_mode.h"
#include "app/window_options.h"
#include "hardware/game_watcher.h"
#include "platform/system.h"

// The self-test switch, when given, takes over ahead of everything else; window mode itself
// gives no argument a meaning.
int main(int argc, char** argv) {
  auto switches =
      kelvra::parse_selftest_switches(kelvra::platform::command_line_arguments(argc, argv));
  if (switches.selftest) return kelvra::selftest_main(switches.reportPath);

  if (kelvra::should_relaunch_elevated(
          kelvra::platform::is_elevated(),
          kelvra::platform::environment_variable("KELVRA_ELEVATED_RETRY"))) {
    // A failed relaunch is not shown: the page learns about the missing rights on its own.
    if (kelvra::platform::relaunch_elevated().started) return 0;
  }
  int code = kelvra::run_window_mode();
  // No command runs any more: the watcher thread is joined while everything it uses still exists.
  kelvra::end_game_watcher();
  return code;
}
