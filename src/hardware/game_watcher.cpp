#include "hardware/game_watcher.h"

#include <algorithm>
#include <chrono>
#include <mutex>

#include "backup/undo_journal.h"
#include "core/data_store.h"
#include "core/polling_thread.h"
#include "core/text_case.h"
#include "hardware/core_topology.h"
#include "platform/registry.h"
#include "platform/system.h"

namespace kelvra {
namespace {

constexpr auto kPollInterval = std::chrono::seconds(2);

constexpr const char* kImageOptionsKey =
    "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options\\";

// The name Windows matches a process by: lower case, without ".exe".
std::string process_base_name(std::string_view name) {
  std::string base = lower_for_search(name);
  if (base.size() > 4 && base.ends_with(".exe")) base.resize(base.size() - 4);
  return base;
}

Result<GameWatcherConfig> read_stored_config() {
  return read_document(kGameWatcherDocument, GameWatcherConfig{});
}

// The watcher thread polls the running processes every 2 seconds with the configuration in the
// slot; a configure while it runs changes the slot only. When stopped it gives the processes it
// confined their full mask back.
class GameWatcher {
 public:
  void start(const GameWatcherConfig& config) {
    {
      std::lock_guard lock(slot_mutex_);
      slot_ = config;
    }
    thread_.start([this](const PollingThread::KeepGoing& keep_going) {
      // Read once: the processor does not change while the program runs.
      const WatcherMasks masks = watcher_masks();
      ConfinedProcesses confined;
      do {
        run_watcher_pass(slot(), masks, confined);
      } while (keep_going(kPollInterval));
      run_watcher_pass(GameWatcherConfig{.processNames = {}}, masks, confined);
    });
  }

  void end() { thread_.stop(); }
  bool running() { return thread_.running(); }

 private:
  GameWatcherConfig slot() {
    std::lock_guard lock(slot_mutex_);
    return slot_;
  }

  std::mutex slot_mutex_;
  GameWatcherConfig slot_;
  // Last, so that it is stopped before the slot goes.
  PollingThread thread_;
};

GameWatcher& game_watcher() {
  static GameWatcher watcher;
  return watcher;
}

AppError invalid_process_name(const std::string& name) {
  std::string quoted = Json(name).dump(-1, ' ', false, Json::error_handler_t::replace);
  return AppError::message("Invalid process name " + quoted +
                           ": a plain file name such as cs2.exe is expected");
}

bool is_plain_file_name(const std::string& name) {
  if (name.empty() || name.find("..") != std::string::npos) return false;
  return std::none_of(name.begin(), name.end(), [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return c == '\\' || c == '/' || byte < 0x20 || byte == 0x7F;
  });
}

// Windows looks the options up by the executable's file name, ".exe" included.
std::string executable_file_name(const std::string& name) {
  return lower_for_search(name).ends_with(".exe") ? name : name + ".exe";
}

std::string priority_key(const std::string& name) {
  return kImageOptionsKey + executable_file_name(name) + "\\PerfOptions";
}

Status write_priority(const std::string& name, const std::string& priority_class) {
  // Windows applies CpuPriorityClass whenever the executable starts: 3 is high, 2 normal.
  uint32_t value = priority_class == "high" ? 3 : 2;
  std::string key = priority_key(name);
  auto saved = save_registry_value_before("HKLM", key, "CpuPriorityClass");
  if (!saved) return saved;
  return write_registry_value({"HKLM", key, "CpuPriorityClass", "REG_DWORD", Json(value)});
}

// Windows keeps applying a priority written for an executable after the watcher has stopped, so
// each one the watcher wrote goes back to its state before (from the journal's record), apart
// from those of the executables in `kept`.
Status restore_priorities(const std::vector<std::string>& kept) {
  auto records = undo_records_of(kRegistryUndoKind);
  if (!records) return records.error();
  std::vector<std::string> kept_keys;
  for (const auto& name : kept) kept_keys.push_back(lower_for_search(priority_key(name)));
  for (const auto& record : *records) {
    std::string path = record.target.value("path", std::string());
    std::string key = lower_for_search(path);
    bool set_by_watcher = key.starts_with(lower_for_search(kImageOptionsKey)) &&
                          key.ends_with("\\perfoptions") &&
                          record.target.value("valueName", std::string()) == "CpuPriorityClass";
    if (!set_by_watcher || std::find(kept_keys.begin(), kept_keys.end(), key) != kept_keys.end()) {
      continue;
    }
    Status restored = restore_registry_record(record);
    if (!restored) return restored;
    Status retired = retire_undo_record(record.kind, record.target);
    if (!retired) return retired;
  }
  return ok_status();
}

}  // namespace

Status check_process_names(const std::vector<std::string>& names) {
  for (const auto& name : names) {
    if (!is_plain_file_name(name)) return invalid_process_name(name);
  }
  return ok_status();
}

bool is_watched_process(std::string_view image_name, std::string_view configured_name) {
  return process_base_name(image_name) == process_base_name(configured_name);
}

WatcherMasks watcher_masks() {
  auto topology = get_core_topology();
  // Without a topology the watcher guesses no cores: every affinity is left alone.
  if (!topology) return {};
  return {affinity_mask(topology->performanceCores), platform::system_affinity_mask()};
}

void run_watcher_pass(const GameWatcherConfig& config, const WatcherMasks& masks,
                      ConfinedProcesses& confined) {
  std::vector<std::string> watched;
  for (const auto& name : config.processNames) watched.push_back(process_base_name(name));
  bool confine = config.usePerformanceCoresOnly && masks.performance != 0;

  ConfinedProcesses now;
  for (const auto& process : platform::running_processes()) {
    bool is_watched = confine && std::find(watched.begin(), watched.end(),
                                           process_base_name(process.image_name)) != watched.end();
    if (is_watched) {
      if (platform::set_process_affinity(process.pid, process.image_name, masks.performance)) {
        now.emplace(process.pid, process.image_name);
      }
      continue;
    }
    // Only the program that was confined gets its mask back: an id it freed may name another.
    auto previous = confined.find(process.pid);
    if (previous != confined.end() && masks.full != 0) {
      platform::set_process_affinity(process.pid, previous->second, masks.full);
    }
  }
  confined = std::move(now);
}

Status configure_game_watcher(const GameWatcherConfig& config) {
  Status names = check_process_names(config.processNames);
  if (!names) return names;
  if (config.enabled) {
    for (const auto& name : config.processNames) {
      Status written = write_priority(name, config.priorityClass);
      if (!written) return written;
    }
    Status others = restore_priorities(config.processNames);
    if (!others) return others;
  }
  Status saved = write_document(kGameWatcherDocument, to_json(config));
  if (!saved) return saved;
  if (!config.enabled) return stop_game_watcher();
  game_watcher().start(config);
  return ok_status();
}

Status stop_game_watcher() {
  Status ended = end_game_watcher();
  if (!ended) return ended;
  auto stored = read_stored_config();
  if (!stored) return stored.error();
  stored->enabled = false;
  return write_document(kGameWatcherDocument, to_json(*stored));
}

Result<GameWatcherStatus> get_game_watcher_status() {
  auto stored = read_stored_config();
  if (!stored) return stored.error();
  bool running = game_watcher().running();
  const GameWatcherConfig& config = *stored;
  return GameWatcherStatus{running && config.enabled,
                           config.processNames,
                           std::nullopt,
                           running ? "Polling for game processes" : "Stopped",
                           config.usePerformanceCoresOnly,
                           config.priorityClass};
}

Status end_game_watcher() {
  end_game_watcher_thread();
  return restore_priorities({});
}

void end_game_watcher_thread() {
  game_watcher().end();
}

}  // namespace kelvra
