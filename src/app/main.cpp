#include <algorithm>
#include <iostream>

#include "app/selftest.h"
#include "app/window_mode.h"
#include "app/window_options.h"
#include "core/machine_lock.h"
#include "hardware/game_watcher.h"
#include "platform/system.h"
#include "tweaks/undo.h"

namespace {

int revert_all_error(const kelvra::AppError& error) {
  std::cerr << "revert-all error: " << error.display() << '\n' << std::flush;
  return 2;
}

// `--revert-all`: what the page's "Revert all" does, without a window; the uninstaller offers it
// before the program files go. Exit code 0 when everything was put back; 3 after listing on
// standard error what could not be restored (it stays in the journal); 2 after
// "revert-all error: {error}".
int revert_all_main() {
  // Held over the walk and the reading of its summary, so the summary is this walk's.
  auto lock = kelvra::lock_machine(kelvra::kMachineLockWait);
  if (!lock) return revert_all_error(lock.error());
  auto reverted = kelvra::revert_all_tweaks();
  if (!reverted) return revert_all_error(reverted.error());
  auto summary = kelvra::last_revert_summary();
  if (!summary) return revert_all_error(summary.error());
  std::cout << "Reverted " << *reverted << " backup sessions\n" << std::flush;
  if (!summary->has_value() || (*summary)->failed.empty()) return 0;
  std::cerr << "revert-all could not restore " << (*summary)->failed.size()
            << " setting(s); they stay recorded to be tried again:\n";
  for (const auto& failure : (*summary)->failed) {
    std::cerr << "  " << failure.what << ": " << failure.error << '\n';
  }
  std::cerr << std::flush;
  return 3;
}

}  // namespace

// The self-test and revert-all switches, when given, take over ahead of everything else; window
// mode itself gives no argument a meaning.
int main(int argc, char** argv) {
  auto args = kelvra::platform::command_line_arguments(argc, argv);
  auto switches = kelvra::parse_selftest_switches(args);
  if (switches.selftest) return kelvra::selftest_main(switches.reportPath);
  if (std::find(args.begin(), args.end(), "--revert-all") != args.end()) return revert_all_main();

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
