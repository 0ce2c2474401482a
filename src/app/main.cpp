#include <algorithm>
#include <iostream>

#include "app/selftest.h"
#include "app/window_mode.h"
#include "app/window_options.h"
#include "hardware/background_threads.h"
#include "hardware/game_watcher.h"
#include "platform/system.h"
#include "tweaks/undo.h"

namespace {

// `--revert-all`: what the page's "Revert all" does, without a window; the uninstaller offers it
// before the program files go. Exit code 0, or 2 after "revert-all error: {error}".
int revert_all_main() {
  auto reverted = kelvra::revert_all_tweaks();
  if (!reverted) {
    std::cerr << "revert-all error: " << reverted.error().display() << '\n' << std::flush;
    return 2;
  }
  std::cout << "Reverted " << *reverted << " backup sessions\n" << std::flush;
  return 0;
}

// The game watcher stops as on the page (the priority it gave the game goes back), then every
// thread Kelvra started is joined while everything it uses still exists.
void end_window_mode() {
  auto ended = kelvra::end_game_watcher();
  if (!ended) std::cerr << "game watcher: " << ended.error().display() << '\n' << std::flush;
  kelvra::end_background_threads();
}

}  // namespace

// The self-test and revert-all switches, when given, take over ahead of everything else; window
// mode itself gives no argument a meaning.
int main(int argc, char** argv) {
  kelvra::platform::restrict_library_search();
  auto args = kelvra::platform::command_line_arguments(argc, argv);
  auto switches = kelvra::parse_selftest_switches(args);
  if (switches.selftest) {
    int code = kelvra::selftest_main(switches.reportPath);
    kelvra::end_background_threads();
    return code;
  }
  if (std::find(args.begin(), args.end(), "--revert-all") != args.end()) return revert_all_main();

  if (kelvra::should_relaunch_elevated(
          kelvra::platform::is_elevated(),
          kelvra::platform::environment_variable("KELVRA_ELEVATED_RETRY"))) {
    // A failed relaunch is not shown: the page learns about the missing rights on its own.
    if (kelvra::platform::relaunch_elevated().started) return 0;
  }
  int code = kelvra::run_window_mode();
  end_window_mode();
  return code;
}
