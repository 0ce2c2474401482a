#include <iostream>

#include "app/command_line.h"
#include "app/selftest.h"
#include "app/window_mode.h"
#include "app/window_options.h"
#include "hardware/game_watcher.h"
#include "platform/system.h"

// A command line with an action runs it without a window and ends with its exit code; an unknown
// argument is refused with the usage line rather than ignored.
int main(int argc, char** argv) {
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
    return kelvra::selftest_main(line->reportPath);
  }
  if (line->action != kelvra::CommandLineAction::Window) {
    return kelvra::run_command_line(*line, std::cout, std::cerr);
  }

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
