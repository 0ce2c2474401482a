#include <iostream>

#include "app/command_line.h"
#include "app/selftest.h"
#include "app/window_mode.h"
#include "app/window_options.h"
#include "hardware/background_threads.h"
#include "hardware/game_watcher.h"
#include "platform/system.h"

namespace {

// The game watcher stops as on the page (the priority it gave the game goes back), then every
// thread Kelvra started is joined while everything it uses still exists.
void end_window_mode() {
  auto ended = kelvra::end_game_watcher();
  if (!ended) std::cerr << "game watcher: " << ended.error().display() << '\n' << std::flush;
  kelvra::end_background_threads();
}

}  // namespace

// A command line with an action runs it without a window and ends with its exit code; an unknown
// argument is refused with the usage line rather than ignored.
int main(int argc, char** argv) {
  kelvra::platform::restrict_library_search();
  auto args = kelvra::platform::command_line_arguments(argc, argv);
  auto line = kelvra::parse_command_line(args);
  if (!line) {
    std::string help = kelvra::command_line_help();
    std::cerr << "kelvra: " << line.error().display() << '\n'
              << help.substr(0, help.find('\n')) << '\n'
              << std::flush;
    return kelvra::kExitError;
  }
  if (line->action == kelvra::CommandLineAction::Selftest) {
    int code = kelvra::selftest_main(line->reportPath);
    kelvra::end_background_threads();
    return code;
  }
  if (line->action != kelvra::CommandLineAction::Window) {
    int code = kelvra::run_command_line(*line, std::cout, std::cerr);
    kelvra::end_background_threads();
    return code;
  }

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
