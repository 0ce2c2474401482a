#include <chrono>
#include <fstream>
#include <functional>
#include <optional>
#include <thread>

#include <gtest/gtest.h>

#include "app/commands.h"
#include "backup/undo_journal.h"
#include "core/data_store.h"
#include "hardware/core_topology.h"
#include "hardware/game_watcher.h"
#include "platform/registry.h"
#include "sim/machine_state.h"
#include "sim/processes.h"
#include "support/temp_dir.h"

namespace kelvra {
namespace {

using testing::SandboxedMachine;
using testing::ScopedEnv;

// Ends the watcher thread before the sandbox it works in goes away.
struct WatcherEnd {
  ~WatcherEnd() { end_game_watcher_thread(); }
};

std::vector<uint32_t> numbers(uint32_t first, uint32_t end) {
  std::vector<uint32_t> list;
  for (uint32_t n = first; n < end; ++n) list.push_back(n);
  return list;
}

uint32_t start_process(const std::string& name) {
  uint32_t pid = 0;
  sim::with_machine_state([&](Json& state) {
    pid = sim::sim_start_process(state, name, "C:\\Games\\" + name);
    return true;
  });
  return pid;
}

// The mask the simulated PC holds for a process; 0 while nothing set one.
uint64_t affinity(uint32_t pid) {
  Json state = sim::read_machine_state();
  for (const Json& process : state["processes"]) {
    if (process["pid"] == pid) return process.value("affinityMask", uint64_t{0});
  }
  return 0;
}

// Waits for what a watcher pass does; passes come every 2 seconds.
bool eventually(const std::function<bool()>& condition) {
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!condition()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  return true;
}

int thread_count() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.starts_with("Threads:")) return std::stoi(line.substr(8));
  }
  return -1;
}

Json watcher_config(const std::vector<std::string>& names, bool enabled = true,
                    const std::string& priority = "high") {
  return {{"enabled", enabled},
          {"processNames", names},
          {"usePerformanceCoresOnly", true},
          {"priorityClass", priority}};
}

std::string perf_options_key(const std::string& name) {
  return "SOFTWARE\\Microsoft\\Windows NT\\CurrentVersion\\Image File Execution Options\\" + name +
         "\\PerfOptions";
}

class GameWatcherTest : public ::testing::Test {
 protected:
  GameWatcherTest() {
    bind_record_readers(router_);
    bind_tuning_commands(router_);
  }

  Json call(const char* command, const Json& args = Json::object()) {
    Reply reply = router_.invoke(command, args);
    EXPECT_TRUE(reply.ok) << command << ": " << reply.error;
    return reply.value;
  }
  Json configure(const Json& config) {
    return call("configure_game_watcher", {{"config", config}});
  }

  EventBus events_;
  CommandRouter router_{events_};
};

TEST_F(GameWatcherTest, TopologyComesFromTheCoresEfficiencyClassesElseFromTheScript) {
  struct Case {
    const char* profile;
    bool query_answers;
    std::vector<uint32_t> performance, efficient;
    std::string note_start;
  };
  const std::string windows = "Windows processor information: ";
  const Case cases[] = {
      {"intel-nvidia", true, numbers(0, 16), numbers(16, 32), windows + "the 16 logical"},
      {"amd-nvidia", true, numbers(0, 16), {}, windows + "every core has the same"},
      {"server-hyperv", true, numbers(0, 4), {}, windows + "every core has the same"},
      {"amd-nvidia", false, numbers(0, 8), numbers(8, 16),
       "Heuristic P-core set: first 8 logical CPUs (hybrid WMI limited)"},
      {"server-hyperv",
       false,
       numbers(0, 4),
       {},
       "Heuristic P-core set: first 4 logical CPUs (hybrid WMI limited)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.profile) + (c.query_answers ? "" : " (script)"));
    SandboxedMachine machine(c.profile);
    if (!c.query_answers) {
      sim::with_machine_state([](Json& state) {
        state["cpuTopology"] = nullptr;
        return true;
      });
    }
    Json topology = call("get_core_topology");
    EXPECT_EQ(topology["performanceCores"].get<std::vector<uint32_t>>(), c.performance);
    EXPECT_EQ(topology["efficientCores"].get<std::vector<uint32_t>>(), c.efficient);
    EXPECT_TRUE(topology["note"].get<std::string>().starts_with(c.note_start)) << topology["note"];
  }
}

TEST_F(GameWatcherTest, WithoutAnyTopologyTheCommandFailsAndTheWatcherTouchesNoAffinity) {
  SandboxedMachine machine;
  sim::with_machine_state([](Json& state) {
    state["cpuTopology"] = nullptr;
    state["wmi"]["processor"] = nullptr;
    return true;
  });
  Reply topology = router_.invoke("get_core_topology", Json::object());
  ASSERT_FALSE(topology.ok);
  EXPECT_TRUE(topology.error.starts_with("PowerShell failed: ")) << topology.error;
  EXPECT_EQ(watcher_masks().performance, 0u);
}

TEST(CoreTopologyTest, OnlyTheHighestClassCountsAndMasksWrapAt64) {
  CoreTopology topology = topology_from_cores({{0, {0}}, {2, {1, 2}}, {1, {3}}});
  EXPECT_EQ(topology.performanceCores, (std::vector<uint32_t>{1, 2}));
  EXPECT_EQ(topology.efficientCores, (std::vector<uint32_t>{0, 3}));
  EXPECT_EQ(affinity_mask({70, 0}), 0x41u);
}

TEST(GameWatcherNamesTest, OnlyPlainFileNamesAreAcceptedAndMatchedWithoutCaseOrExe) {
  for (const char* name : {"cs2.exe", "it's.exe", "Counter Strike.EXE", "cs2", "über.exe"}) {
    EXPECT_TRUE(check_process_names({"cs2.exe", name})) << name;
  }
  for (const char* name : {"", "..", "..\\Run", "Games\\cs2.exe", "Games/cs2.exe", "cs2\t.exe",
                           "cs2.exe\n", "a..exe", "del\x7f.exe"}) {
    auto checked = check_process_names({"cs2.exe", name});
    ASSERT_FALSE(checked) << name;
    EXPECT_EQ(checked.error().display(), "Invalid process name " + Json(name).dump() +
                                             ": a plain file name such as cs2.exe is expected");
  }
  const std::tuple<const char*, const char*, bool> matches[] = {
      {"cs2.exe", "cs2.exe", true}, {"CS2.EXE", "cs2.exe", true}, {"cs2.exe", "Cs2", true},
      {"cs2", "cs2.exe", true},     {"cs2.exe", "cs", false},     {"cs2.exe.exe", "cs2", false},
      {"cs2.com", "cs2", false}};
  for (const auto& [image, configured, expected] : matches) {
    EXPECT_EQ(is_watched_process(image, configured), expected) << image << " / " << configured;
  }
}

TEST_F(GameWatcherTest, ARefusedNameFailsTheCommandBeforeAnythingIsWritten) {
  SandboxedMachine machine;
  Reply reply = router_.invoke("configure_game_watcher",
                               {{"config", watcher_config({"cs2.exe", "..\\..\\Run"})}});
  ASSERT_FALSE(reply.ok);
  EXPECT_EQ(reply.error,
            "Invalid process name \"..\\\\..\\\\Run\": a plain file name such as cs2.exe is "
            "expected");
  auto priority = read_value_json("HKLM", perf_options_key("cs2.exe"), "CpuPriorityClass");
  ASSERT_TRUE(priority) << priority.error().display();
  EXPECT_FALSE(*priority);
  EXPECT_FALSE(std::filesystem::exists(machine.data_dir() / kGameWatcherDocument));
}

TEST_F(GameWatcherTest, PriorityIsWrittenPerExecutableOnlyForAnEnabledConfiguration) {
  const std::tuple<const char*, const char*, bool, std::optional<uint32_t>> cases[] = {
      {"cs2.exe", "high", true, 3},
      {"cs2.exe", "High", true, 2},
      {"it's.exe", "normal", true, 2},
      {"cs2.exe", "high", false, std::nullopt},
  };
  for (const auto& [name, priority, enabled, expected] : cases) {
    SCOPED_TRACE(std::string(name) + " " + priority + (enabled ? " enabled" : " disabled"));
    SandboxedMachine machine;
    WatcherEnd watcher_end;
    configure(watcher_config({name}, enabled, priority));
    auto value = read_value_json("HKLM", perf_options_key(name), "CpuPriorityClass");
    if (expected) {
      ASSERT_TRUE(value && value->has_value());
      EXPECT_EQ(**value, Json(*expected));
    } else {
      EXPECT_FALSE(value.ok() && value->has_value());
    }
    auto stored = read_document_json(kGameWatcherDocument);
    ASSERT_TRUE(stored && stored->has_value());
    EXPECT_EQ(**stored, watcher_config({name}, enabled, priority));
  }
}

// Windows keeps starting an executable at the priority written for it, so a watcher that stops
// (from the page, by a disabled configuration, by another game list or with the program) puts
// back what was there before it: no value, or the user's own.
TEST_F(GameWatcherTest, StoppingTheWatcherPutsTheGamesPriorityBack) {
  struct Case {
    const char* how;
    std::optional<uint32_t> before;
    std::function<void()> stop;
  };
  const Case cases[] = {
      {"stop command", std::nullopt, [this] { call("stop_game_watcher_cmd"); }},
      {"stop command", 1u, [this] { call("stop_game_watcher_cmd"); }},
      {"disabled configuration", std::nullopt,
       [this] { configure(watcher_config({"cs2.exe"}, false)); }},
      {"another game", 1u, [this] { configure(watcher_config({"dota2.exe"})); }},
      {"program end", std::nullopt, [] { ASSERT_TRUE(end_game_watcher()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.how);
    SandboxedMachine machine;
    WatcherEnd watcher_end;
    if (c.before) {
      ASSERT_TRUE(write_registry_value(
          {"HKLM", perf_options_key("cs2.exe"), "CpuPriorityClass", "REG_DWORD", Json(*c.before)}));
    }
    configure(watcher_config({"cs2.exe"}));
    ASSERT_EQ(*read_value_json("HKLM", perf_options_key("cs2.exe"), "CpuPriorityClass").value(),
              Json(3));

    c.stop();
    auto value = read_value_json("HKLM", perf_options_key("cs2.exe"), "CpuPriorityClass");
    ASSERT_TRUE(value);
    EXPECT_EQ(*value, c.before ? std::optional(Json(*c.before)) : std::nullopt);
    // What is put back is no longer Kelvra's change: "Revert all" leaves it alone.
    auto records = undo_records_of(kRegistryUndoKind);
    ASSERT_TRUE(records);
    for (const auto& record : *records) {
      EXPECT_NE(record.target["path"], perf_options_key("cs2.exe")) << record.what;
    }
  }
}

TEST_F(GameWatcherTest, ANameWithoutExeGetsThePriorityOfTheExecutableAndTheStatusShowsTheConfig) {
  SandboxedMachine machine;
  WatcherEnd watcher_end;
  Json config = watcher_config({"cs2"}, true, "normal");
  config["usePerformanceCoresOnly"] = false;
  configure(config);
  auto value = read_value_json("HKLM", perf_options_key("cs2.exe"), "CpuPriorityClass");
  ASSERT_TRUE(value && value->has_value());
  EXPECT_EQ(**value, Json(2));
  auto bare = read_value_json("HKLM", perf_options_key("cs2"), "CpuPriorityClass");
  EXPECT_FALSE(bare.ok() && bare->has_value());
  // The page fills its form from the status, so it must be the configuration in force.
  Json status = call("get_game_watcher_status");
  EXPECT_EQ(status["usePerformanceCoresOnly"], false);
  EXPECT_EQ(status["priorityClass"], "normal");
}

TEST_F(GameWatcherTest, TheGameRunsOnThePerformanceCoresUntilTheWatcherStops) {
  struct Case {
    const char* profile;
    uint64_t performance;
    uint64_t full;
  };
  const Case cases[] = {
      {"intel-nvidia", 0xFFFF, 0xFFFFFFFF},  // 8 performance cores with two threads, 16 efficient
      {"amd-nvidia", 0xFFFF, 0xFFFF},        // 8 alike cores with two threads: every one
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.profile);
    SandboxedMachine machine(c.profile);
    WatcherEnd watcher_end;
    uint32_t game = start_process("cs2.exe");
    uint32_t other = start_process("steam.exe");

    configure(watcher_config({"cs2.exe"}));
    ASSERT_TRUE(eventually([&] { return affinity(game) == c.performance; }));
    EXPECT_EQ(affinity(other), 0u);
    EXPECT_EQ(call("get_game_watcher_status"),
              Json::parse(R"({"enabled": true, "processNames": ["cs2.exe"], "lastTick": null,
                              "note": "Polling for game processes",
                              "usePerformanceCoresOnly": true, "priorityClass": "high"})"));

    EXPECT_TRUE(call("stop_game_watcher_cmd").is_null());
    EXPECT_EQ(affinity(game), c.full);
    EXPECT_EQ(call("get_game_watcher_status"),
              Json::parse(R"({"enabled": false, "processNames": ["cs2.exe"], "lastTick": null,
                              "note": "Stopped", "usePerformanceCoresOnly": true,
                              "priorityClass": "high"})"));
    EXPECT_EQ(read_document_json(kGameWatcherDocument).value().value()["enabled"], false);
  }
}

TEST_F(GameWatcherTest, OneThreadServesEveryConfigureAndARestartWithinAPass) {
  SandboxedMachine machine("intel-nvidia");
  WatcherEnd watcher_end;
  uint32_t game = start_process("cs2.exe");
  uint32_t other_game = start_process("valorant.exe");
  int before = thread_count();

  configure(watcher_config({"cs2.exe"}));
  ASSERT_TRUE(eventually([&] { return affinity(game) == 0xFFFF; }));
  EXPECT_EQ(thread_count(), before + 1);

  // The second configuration replaces the first on the next pass.
  configure(watcher_config({"valorant.exe"}));
  EXPECT_EQ(thread_count(), before + 1);
  ASSERT_TRUE(eventually([&] { return affinity(other_game) == 0xFFFF; }));
  EXPECT_EQ(affinity(game), 0xFFFFFFFFu);

  // Stopped and configured again well within the old thread's pause.
  call("stop_game_watcher_cmd");
  configure(watcher_config({"cs2.exe", "late.exe"}));
  EXPECT_EQ(thread_count(), before + 1);
  uint32_t late = start_process("late.exe");
  ASSERT_TRUE(eventually([&] { return affinity(late) == 0xFFFF; }));
  EXPECT_EQ(call("get_game_watcher_status")["enabled"], true);
}

TEST_F(GameWatcherTest, APassReadsTheProcessListInProcessAndGivesReleasedGamesTheirCoresBack) {
  SandboxedMachine machine;
  uint32_t game = start_process("cs2.exe");
  uint32_t other = start_process("steam.exe");
  // No simulated tool can start: a pass that needed PowerShell would find nothing.
  ScopedEnv no_tools("KELVRA_SIM_EXE", (machine.sim_home() / "missing").string());

  GameWatcherConfig config;
  ConfinedProcesses confined;
  run_watcher_pass(config, {0x0F, 0xFF}, confined);
  EXPECT_EQ(affinity(game), 0x0Fu);
  EXPECT_EQ(affinity(other), 0u);
  EXPECT_EQ(confined, (ConfinedProcesses{{game, "cs2.exe"}}));

  config.usePerformanceCoresOnly = false;
  run_watcher_pass(config, {0x0F, 0xFF}, confined);
  EXPECT_EQ(affinity(game), 0xFFu);
  EXPECT_TRUE(confined.empty());

  // A confined game ends and its id is given to another program: that program is left alone.
  run_watcher_pass(GameWatcherConfig{}, {0x0F, 0xFF}, confined);
  ASSERT_EQ(affinity(game), 0x0Fu);
  sim::with_machine_state([&](Json& state) {
    for (Json& process : state["processes"]) {
      if (process["pid"] == game)
        process = {{"pid", game}, {"name", "editor.exe"}, {"affinityMask", 0x03}};
    }
    return true;
  });
  run_watcher_pass(GameWatcherConfig{}, {0x0F, 0xFF}, confined);
  EXPECT_EQ(affinity(game), 0x03u);
  EXPECT_TRUE(confined.empty());

  // Without performance cores to go by, no affinity is touched.
  uint32_t new_game = start_process("cs2.exe");
  run_watcher_pass(GameWatcherConfig{}, {0, 0xFF}, confined);
  EXPECT_EQ(affinity(new_game), 0u);
}

TEST_F(GameWatcherTest, StoredConfigurationAndArgumentsAreReadStrictly) {
  SandboxedMachine machine;
  Json config = watcher_config({"cs2.exe"});
  config.erase("priorityClass");
  Reply missing = router_.invoke("configure_game_watcher", {{"config", config}});
  EXPECT_EQ(missing.error,
            "invalid args `config` for command `configure_game_watcher`: missing field "
            "`priorityClass`");

  // A watcher that never ran stops by saving the stored configuration disabled.
  EXPECT_TRUE(call("stop_game_watcher_cmd").is_null());
  EXPECT_EQ(read_document_json(kGameWatcherDocument).value().value(),
            watcher_config({"cs2.exe"}, false));

  std::ofstream(machine.data_dir() / kGameWatcherDocument) << "{\"enabled\": true";
  for (const char* command : {"get_game_watcher_status", "stop_game_watcher_cmd"}) {
    Reply reply = router_.invoke(command, Json::object());
    ASSERT_FALSE(reply.ok) << command;
    EXPECT_TRUE(reply.error.starts_with("JSON error: ")) << reply.error;
  }
}

}  // namespace
}  // namespace kelvra
