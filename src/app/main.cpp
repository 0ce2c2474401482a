#include <algorithm>
#include <iostream>

#include "app/selftest.h"
#include "app/window_mode.h"
#include "app/window_options.h"
#include "core/machine_lock.h"
#include "hardware/background_threads.h"
#include "hardware/game_watcher.h"
#include "platform/system.h"
#include "tweaks/undo.h"

namespace {

int revert_all_error(const kelvra::AppError& error) {
  std::cerr << "revert-all error: " << error.display() << '\n' << std::flush;
  return 2;
}

// `--revert-all`: what the page's "Revert all" does, without a window; the uninstaller offers it
// before the program files go. With `--restore-changed` it restores too the settings changed
// since Kelvra set them. Exit code 0 when nothing is left recorded; 3 after listing on standard
// error what could not be restored and what was changed since Kelvra set it (both stay in the
// journal); 2 after "revert-all error: {error}".
int revert_all_main(kelvra::ChangedSettings changed) {
  // Held over the walk and the reading of its summary, so the summary is this walk's.
  auto lock = kelvra::lock_machine(kelvra::kMachineLockWait);
  if (!lock) return revert_all_error(lock.error());
  auto reverted = kelvra::revert_all_tweaks(kelvra::kRestoreTimeLimit, changed);
  if (!reverted) return revert_all_error(reverted.error());
  auto summary = kelvra::last_revert_summary();
  if (!summary) return revert_all_error(summary.error());
  std::cout << "Reverted " << *reverted << " backup sessions\n" << std::flush;
  if (!summary->has_value()) return 0;
  const auto& failed = (*summary)->failed;
  const auto changed_since = (*summary)->changedSince.value_or(std::vector<std::string>{});
  if (failed.empty() && changed_since.empty()) return 0;
  if (!failed.empty()) {
    std::cerr << "revert-all could not restore " << failed.size()
              << " setting(s); they stay recorded to be tried again:\n";
    for (const auto& failure : failed)
      std::cerr << "  " << failure.what << ": " << failure.error << '\n';
  }
  if (!changed_since.empty()) {
    std::cerr << "revert-all left " << changed_since.size()
              << " setting(s) changed since Kelvra set them; --restore-changed restores them:\n";
    for (const auto& what : changed_since) std::cerr << "  " << what << '\n';
  }
  std::cerr << std::flush;
  return 3;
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
  auto given = [&](const char* name) {
    return std::find(args.begin(), args.end(), name) != args.end();
  };
  if (given("--revert-all")) {
    int code = revert_all_main(given("--restore-changed") ? kelvra::ChangedSettings::restore
                                                          : kelvra::ChangedSettings::keep);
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
