#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/record.h"
#include "core/result.h"

namespace kelvra {

// game_watcher.json, and the `config` argument of `configure_game_watcher`.
struct GameWatcherConfig {
  bool enabled = false;
  std::vector<std::string> processNames = {"cs2.exe"};
  bool usePerformanceCoresOnly = true;
  std::string priorityClass = "high";
};
KELVRA_RECORD(GameWatcherConfig, enabled, processNames, usePerformanceCoresOnly, priorityClass)

// The watcher's state and the configuration in force, so that the page shows (and sends back)
// what the watcher uses.
struct GameWatcherStatus {
  bool enabled = false;
  std::vector<std::string> processNames;
  std::optional<std::string> lastTick;
  std::string note;
  bool usePerformanceCoresOnly = true;
  std::string priorityClass = "high";
};
KELVRA_RECORD(GameWatcherStatus, enabled, processNames, lastTick, note, usePerformanceCoresOnly,
              priorityClass)

inline constexpr const char* kGameWatcherDocument = "game_watcher.json";

// Each name becomes a registry key name: only plain file names pass (not empty, no "\" or "/", no
// control character, no ".."). The error names the first name refused.
Status check_process_names(const std::vector<std::string>& names);

// Whether a running process's image is the configured game: compared without letter case and
// without a trailing ".exe" on either side.
bool is_watched_process(std::string_view image_name, std::string_view configured_name);

// What a watcher pass sets: the performance cores' mask (0 leaves every affinity alone) and the
// system's full mask, which a process gets back once it is no longer confined.
struct WatcherMasks {
  uint64_t performance = 0;
  uint64_t full = 0;
};

// The masks for this machine, from its core topology.
WatcherMasks watcher_masks();

// The processes the watcher confined, by id, with their image names.
using ConfinedProcesses = std::map<uint32_t, std::string>;

// One pass over the running processes, started in this process: with `usePerformanceCoresOnly`,
// every watched process is confined to the performance cores; a process confined before that is
// not watched any more gets the full mask back. Failures to set a mask are ignored.
void run_watcher_pass(const GameWatcherConfig& config, const WatcherMasks& masks,
                      ConfinedProcesses& confined);

// Writes the per-executable priority (when enabled; an executable no longer named gets its
// priority back as it was), saves game_watcher.json, then starts the watcher thread or, for a
// disabled configuration, stops it. A configuration arriving while the thread runs is taken up on
// its next pass.
Status configure_game_watcher(const GameWatcherConfig& config);

// Ends the watcher thread (the processes it confined get the full mask back before this returns),
// puts back the priority of every executable it wrote one for, and saves the stored
// configuration with `enabled` false.
Status stop_game_watcher();

Result<GameWatcherStatus> get_game_watcher_status();

// The program is ending: ends the watcher thread and puts the priorities back as stopping does,
// leaving game_watcher.json as it is.
Status end_game_watcher();

// Ends the watcher thread only; the machine and the documents stay as they are.
void end_game_watcher_thread();

}  // namespace kelvra
