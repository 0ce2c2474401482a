#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/machine_lock.h"
#include "core/result.h"

namespace kelvra {

// What the command line asks for; no argument at all opens the window.
enum class CommandLineAction {
  Window,
  Help,
  Selftest,
  RevertAll,
  ApplyProfile,
  CheckProfile,
  Status,
  ExportProfile,
};

struct CommandLine {
  CommandLineAction action = CommandLineAction::Window;
  // The NAME|FILE of --apply-profile, --check-profile and --export-profile.
  std::string profile;
  // The FILE that --export-profile writes.
  std::string exportPath;
  std::optional<std::string> reportPath;
  bool json = false;
  // --revert-all restores too the settings changed since Kelvra set them.
  bool restoreChanged = false;
};

// The exit codes that fleet tools read.
inline constexpr int kExitDone = 0;
inline constexpr int kExitFailedOrDrifted = 1;
inline constexpr int kExitError = 2;
// What installers answer for "done, a restart is pending".
inline constexpr int kExitRestartNeeded = 3010;

// `--selftest` anywhere keeps its own rules (its switches, nothing else is looked at). Otherwise
// every argument must be a known switch with its values, at most one action and `--json` only
// beside an action that reports; anything else is an error naming the argument.
Result<CommandLine> parse_command_line(const std::vector<std::string>& args);

// Every switch and the exit codes. Its first line is the usage line that a wrong command line
// repeats.
std::string command_line_help();

// Runs a command-line action other than Window and Selftest on this PC and answers its exit code.
// Lines (or, with `json`, one JSON document) go to `out`, errors also to `err`. An action that
// changes the PC waits at most `lock_wait` for another Kelvra to finish changing it.
int run_command_line(const CommandLine& line, std::ostream& out, std::ostream& err,
                     std::chrono::milliseconds lock_wait = kMachineLockWait);

}  // namespace kelvra
