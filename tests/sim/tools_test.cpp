// The simulated tools run as Kelvra runs them: child processes found in the tool folder.
#include <gtest/gtest.h>

#include <functional>
#include <set>

#include "platform/process.h"
#include "platform/process_runner.h"
#include "sim/machine_state.h"
#include "sim/power_state.h"
#include "sim/processes.h"
#include "sim/registry_store.h"
#include "sim_test_support.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace kelvra::sim {
namespace {

using testing::SandboxedMachine;

constexpr const char* kBalanced = "381b4222-f694-41f0-9685-ff5bb260df2e";
constexpr const char* kProcessor = "54533251-82be-4824-96c1-47b60b740d00";
constexpr const char* kMinState = "893dee8e-2bef-41e0-89c6-b55d0929964c";
constexpr const char* kBoost = "be337238-0d82-4146-a960-4f3749d470c7";
constexpr const char* kUltimate = "e9a42b02-d5df-448d-aa00-03f14749eb61";

struct ToolCase {
  std::string name;
  std::string profile;
  std::string program;
  std::vector<std::string> args;
  uint32_t exit_code;
  std::string in_stdout;
  std::string in_stderr;
  std::function<void(const Json&)> check;
};

void no_check(const Json&) {}

Json ac_index(const Json& state, const std::string& setting) {
  for (const auto& scheme : state["power"]["schemes"]) {
    if (scheme["guid"] == state["power"]["activeScheme"]) return scheme["settings"][setting]["ac"];
  }
  return nullptr;
}

const std::vector<ToolCase>& tool_cases() {
  static const std::vector<ToolCase> cases = {
      {"getactivescheme",
       "amd-nvidia",
       "powercfg",
       {"/getactivescheme"},
       0,
       "Power Scheme GUID: 381b4222-f694-41f0-9685-ff5bb260df2e  (Balanced)\r\n",
       "",
       no_check},
      {"query_setting",
       "amd-nvidia",
       "powercfg",
       {"/query", kBalanced, kProcessor, kMinState},
       0,
       "    Current AC Power Setting Index: 0x00000005\r\n    Current DC Power Setting Index: "
       "0x00000005\r\n",
       "",
       no_check},
      {"query_names_the_scheme_alias",
       "amd-nvidia",
       "powercfg",
       {"/query", "SCHEME_CURRENT", "SUB_PROCESSOR", "PROCTHROTTLEMAX"},
       0,
       "(Balanced)\r\n  GUID Alias: SCHEME_BALANCED\r\n  Subgroup GUID: "
       "54533251-82be-4824-96c1-47b60b740d00",
       "",
       no_check},
      {"query_boost_lists_its_modes",
       "amd-nvidia",
       "powercfg",
       {"/query", kBalanced, kProcessor, kBoost},
       0,
       "      Possible Setting Friendly Name: Aggressive\r\n",
       "",
       no_check},
      {"setacvalueindex",
       "amd-nvidia",
       "powercfg",
       {"/setacvalueindex", kBalanced, kProcessor, kMinState, "100"},
       0,
       "",
       "",
       [](const Json& s) {
         EXPECT_EQ(ac_index(s, kMinState), 100);
         EXPECT_EQ(sim_effective_power_index(s, kMinState, "ac"), 5u);
       }},
      {"setacvalueindex_out_of_range",
       "amd-nvidia",
       "powercfg",
       {"/setacvalueindex", kBalanced, kProcessor, kBoost, "9"},
       1,
       "",
       "Invalid Parameters",
       [](const Json& s) { EXPECT_EQ(ac_index(s, kBoost), 1); }},
      {"setting_the_scheme_lacks",
       "server-hyperv",
       "powercfg",
       {"/query", kBalanced, kProcessor, kMinState},
       1,
       "",
       "The power scheme, subgroup or setting specified does not exist.",
       no_check},
      {"set_setting_the_scheme_lacks",
       "server-hyperv",
       "powercfg",
       {"/setacvalueindex", kBalanced, kProcessor, kBoost, "2"},
       1,
       "",
       "does not exist",
       no_check},
      {"duplicate_ultimate",
       "amd-nvidia",
       "powercfg",
       {"-duplicatescheme", kUltimate},
       0,
       "  (Ultimate Performance)\r\n",
       "",
       [](const Json& s) { EXPECT_EQ(s["power"]["schemes"].size(), 4u); }},
      {"duplicate_ultimate_keeping_its_guid",
       "amd-nvidia",
       "powercfg",
       {"-duplicatescheme", kUltimate, kUltimate},
       0,
       "Power Scheme GUID: e9a42b02-d5df-448d-aa00-03f14749eb61  (Ultimate Performance)",
       "",
       [](const Json& s) { EXPECT_EQ(s["power"]["schemes"].back()["guid"], kUltimate); }},
      {"no_ultimate_on_server",
       "server-hyperv",
       "powercfg",
       {"-duplicatescheme", kUltimate},
       1,
       "",
       "Unable to perform operation",
       [](const Json& s) { EXPECT_EQ(s["power"]["schemes"].size(), 2u); }},
      {"setactive",
       "amd-nvidia",
       "powercfg",
       {"/setactive", "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c"},
       0,
       "",
       "",
       [](const Json& s) {
         EXPECT_EQ(s["power"]["activeScheme"], "8c5e7fda-e8bf-4a96-9a85-a6e23a8c635c");
         EXPECT_EQ(sim_effective_power_index(s, kBoost, "ac"), 2u);
       }},
      {"setactive_unknown_scheme",
       "amd-nvidia",
       "powercfg",
       {"/setactive", kUltimate},
       1,
       "",
       "0x65b",
       [](const Json& s) { EXPECT_EQ(s["power"]["activeScheme"], kBalanced); }},
      {"netsh_show",
       "amd-nvidia",
       "netsh",
       {"interface", "tcp", "show", "global"},
       0,
       "ECN Capability                      : enabled\r\n",
       "",
       no_check},
      {"netsh_set",
       "amd-nvidia",
       "netsh",
       {"interface", "tcp", "set", "global", "ecncapability=disabled"},
       0,
       "Ok.\r\n",
       "",
       [](const Json& s) { EXPECT_EQ(s["tcpGlobal"]["ECN Capability"], "disabled"); }},
      {"netsh_unknown_setting",
       "amd-nvidia",
       "netsh",
       {"interface", "tcp", "set", "global", "turbo=enabled"},
       1,
       "The syntax supplied for this command is not valid.",
       "",
       no_check},
      {"netsh_bad_value",
       "amd-nvidia",
       "netsh",
       {"interface", "tcp", "set", "global", "rss=maybe"},
       1,
       "The parameter is incorrect.",
       "",
       [](const Json& s) { EXPECT_EQ(s["tcpGlobal"]["Receive-Side Scaling State"], "enabled"); }},
      {"netsh_needs_elevation",
       "standard-user",
       "netsh",
       {"interface", "tcp", "set", "global", "timestamps=disabled"},
       1,
       "requires elevation",
       "",
       [](const Json& s) { EXPECT_EQ(s["tcpGlobal"]["RFC 1323 Timestamps"], "allowed"); }},
      {"bcdedit_current",
       "amd-nvidia",
       "bcdedit",
       {"/enum", "{current}"},
       0,
       "identifier              {current}\r\n",
       "",
       no_check},
      {"bcdedit_needs_elevation",
       "standard-user",
       "bcdedit",
       {"/enum", "{current}"},
       1,
       "",
       "The boot configuration data store could not be opened.\r\nAccess is denied.",
       no_check},
      {"nvidia_limits",
       "amd-nvidia",
       "nvidia-smi",
       {"--query-gpu=power.min_limit,power.max_limit,power.default_limit,power.limit", "-i=0",
        "--format=csv,noheader,nounits"},
       0,
       "100.00, 320.00, 285.00, 285.00\r\n",
       "",
       no_check},
      {"nvidia_telemetry",
       "amd-nvidia",
       "nvidia-smi",
       {"--query-gpu=utilization.gpu,temperature.gpu,power.draw", "--format=csv,noheader,nounits"},
       0,
       "34, 58, 121.37\r\n",
       "",
       no_check},
      {"nvidia_with_header_and_units",
       "amd-nvidia",
       "nvidia-smi",
       {"--query-gpu=power.draw", "--format=csv"},
       0,
       "power.draw [W]\r\n121.37 W\r\n",
       "",
       no_check},
      {"nvidia_set_limit",
       "amd-nvidia",
       "nvidia-smi",
       {"-pl", "300"},
       0,
       "was set to 300.00 W from 285.00 W.",
       "",
       [](const Json& s) { EXPECT_EQ(s["gpu"]["limits"]["currentW"], 300.0); }},
      {"nvidia_limit_above_max",
       "amd-nvidia",
       "nvidia-smi",
       {"-pl", "500"},
       2,
       "is not a valid power limit",
       "",
       [](const Json& s) { EXPECT_EQ(s["gpu"]["limits"]["currentW"], 285); }},
      {"nvidia_limit_needs_elevation",
       "standard-user",
       "nvidia-smi",
       {"-pl", "300"},
       4,
       "Insufficient Permissions",
       "",
       no_check},
      {"where_finds_a_tool",
       "amd-nvidia",
       "where",
       {"powercfg.exe"},
       0,
       "/bin/powercfg\r\n",
       "",
       no_check},
      {"where_without_presentmon",
       "amd-nvidia",
       "where",
       {"PresentMon.exe"},
       1,
       "",
       "INFO: Could not find files for the given pattern(s).",
       no_check},
      {"taskkill_without_the_game",
       "amd-nvidia",
       "taskkill",
       {"/IM", "cs2.exe", "/F"},
       128,
       "",
       "ERROR: The process \"cs2.exe\" not found.",
       no_check},
      {"firmware_restart",
       "amd-nvidia",
       "shutdown",
       {"/r", "/fw", "/t", "0"},
       0,
       "",
       "",
       [](const Json& s) {
         EXPECT_EQ(s["memory"]["profileEnabled"], true);
         for (const auto& module : s["wmi"]["physicalMemory"])
           EXPECT_EQ(module["ConfiguredClockSpeed"], 6000);
         EXPECT_EQ(s["firmware"]["restarts"].size(), 1u);
         EXPECT_EQ(s["firmware"]["restarts"][0]["intoFirmware"], true);
       }},
      {"firmware_restart_needs_elevation",
       "standard-user",
       "shutdown",
       {"/r", "/fw", "/t", "0"},
       5,
       "",
       "Access is denied.(5)",
       [](const Json& s) { EXPECT_EQ(s["memory"]["profileEnabled"], false); }},
  };
  return cases;
}

class ToolCommandLineTest : public ::testing::TestWithParam<ToolCase> {};

TEST_P(ToolCommandLineTest, PrintsWhatWindowsPrintsAndChangesTheMachine) {
  const ToolCase& c = GetParam();
  SandboxedMachine machine(c.profile);
  auto output = run_captured(c.program, c.args);
  ASSERT_TRUE(output.ok()) << output.error().display();
  EXPECT_EQ(output.value().exit_code, c.exit_code)
      << output.value().stdout_bytes << output.value().stderr_bytes;
  EXPECT_NE(output.value().stdout_bytes.find(c.in_stdout), std::string::npos)
      << output.value().stdout_bytes;
  EXPECT_NE(output.value().stderr_bytes.find(c.in_stderr), std::string::npos)
      << output.value().stderr_bytes;
  c.check(read_machine_state());
}

INSTANTIATE_TEST_SUITE_P(Table, ToolCommandLineTest, ::testing::ValuesIn(tool_cases()),
                         [](const auto& info) { return info.param.name; });

// powercfg /setacvalueindex then /setactive SCHEME_CURRENT, as Windows needs it: the written
// indexes show in /query at once and are in effect only after /setactive.
TEST(PowercfgTest, WrittenIndexesOfTheActiveSchemeTakeEffectWhenItIsSetActiveAgain) {
  SandboxedMachine machine;
  auto powercfg = [](std::vector<std::string> args) {
    auto output = run_captured("powercfg", args);
    EXPECT_TRUE(output.ok() && output.value().exit_code == 0);
    return output.ok() ? output.value().stdout_bytes : std::string();
  };
  auto in_effect = [] {
    Json state = read_machine_state();
    return std::pair{sim_effective_power_index(state, kMinState, "ac"),
                     sim_effective_power_index(state, kMinState, "dc")};
  };
  powercfg({"/setacvalueindex", "SCHEME_CURRENT", "SUB_PROCESSOR", "PROCTHROTTLEMIN", "100"});
  powercfg({"/setdcvalueindex", "SCHEME_CURRENT", "SUB_PROCESSOR", "PROCTHROTTLEMIN", "50"});
  std::string query = powercfg({"/query", "SCHEME_CURRENT", "SUB_PROCESSOR", "PROCTHROTTLEMIN"});
  EXPECT_NE(query.find("Current AC Power Setting Index: 0x00000064"), std::string::npos) << query;
  EXPECT_NE(query.find("Current DC Power Setting Index: 0x00000032"), std::string::npos) << query;
  EXPECT_EQ(in_effect(), std::pair(std::optional(5u), std::optional(5u)));

  powercfg({"/setactive", "SCHEME_CURRENT"});
  EXPECT_EQ(in_effect(), std::pair(std::optional(100u), std::optional(50u)));
}

TEST(ToolFolderTest, NvidiaSmiIsMissingWithoutAnNvidiaCard) {
  SandboxedMachine machine("amd-radeon");
  auto output =
      run_captured("nvidia-smi", {"--query-gpu=power.draw", "--format=csv,noheader,nounits"});
  ASSERT_FALSE(output.ok());
  EXPECT_NE(output.error().display().find("Failed to run nvidia-smi"), std::string::npos);
}

TEST(FirmwareTest, TheScanAfterAFirmwareRestartReportsTheRatedSpeed) {
  SandboxedMachine machine;
  const std::string scan = testing::fixed_script("wmi-scan");
  // Each module's configured clock is its running speed; the memory profile raises it to the
  // rating.
  auto before = Json::parse(testing::run_sim_powershell(scan).out);
  ASSERT_EQ(before["memoryModules"].size(), 2u);
  for (const Json& module : before["memoryModules"]) {
    EXPECT_EQ(module["ConfiguredClockSpeed"], 4800);
    EXPECT_EQ(module["Speed"], 4800);
  }
  ASSERT_EQ(shutdown_tool({"/r", "/fw", "/t", "0"}).exit_code, 0);
  auto after = Json::parse(testing::run_sim_powershell(scan).out);
  ASSERT_EQ(after["memoryModules"].size(), 2u);
  // As on most boards, Speed stays the JEDEC speed while the kit runs its profile.
  for (const Json& module : after["memoryModules"]) {
    EXPECT_EQ(module["ConfiguredClockSpeed"], 6000);
    EXPECT_EQ(module["Speed"], 4800);
  }
}

TEST(GameLaunchTest, SteamStartsCs2WhichGetProcessFindsAndTaskkillEnds) {
  SandboxedMachine machine;
  Json state = read_machine_state();
  std::string steam = state["steam"]["exe"];
  std::string error;
  auto started = platform::start_detached(
      steam,
      {"-applaunch", "730", "-novid", "+fps_max", "0", "+map", "de_dust2", "+exec", "kelvra_bench"},
      error);
  ASSERT_NE(started.handle, 0u) << error;
  uint32_t exit_code = 1;
  // steam.exe hands the launch over and returns at once.
  bool exited = testing::wait_until([&] { return platform::has_exited(started, &exit_code); });
  platform::release_detached(started);
  ASSERT_TRUE(exited);
  EXPECT_EQ(exit_code, 0u);

  auto pid = run_captured("powershell", {"-NoProfile", "-Command",
                                         "Get-Process cs2 -ErrorAction SilentlyContinue | "
                                         "Select-Object -First 1 -ExpandProperty Id"});
  ASSERT_TRUE(pid.ok());
  state = read_machine_state();
  ASSERT_EQ(sim_process_ids(state, "cs2.exe").size(), 1u);
  EXPECT_EQ(pid.value().stdout_bytes,
            std::to_string(sim_process_ids(state, "cs2.exe")[0]) + "\r\n");
  EXPECT_EQ(state["steam"]["launches"][0]["args"][7], "+exec");

  // The card works while the game runs.
  EXPECT_EQ(nvidia_smi_tool({"--query-gpu=utilization.gpu,temperature.gpu,power.draw",
                             "--format=csv,noheader,nounits"})
                .out,
            "97, 71, 259.35\n");

  auto killed = run_captured("taskkill", {"/IM", "cs2.exe", "/F"});
  ASSERT_TRUE(killed.ok());
  EXPECT_EQ(killed.value().exit_code, 0u);
  EXPECT_NE(killed.value().stdout_bytes.find("SUCCESS: The process \"cs2.exe\" with PID"),
            std::string::npos);
  EXPECT_TRUE(sim_process_ids(read_machine_state(), "cs2.exe").empty());
}

TEST(MachineLockTest, ToolProcessesWritingAtOnceLoseNoUpdate) {
  SandboxedMachine machine;
  std::string steam = read_machine_state()["steam"]["exe"];
  constexpr int kLaunches = 6;
  std::vector<platform::DetachedProcess> launches;
  for (int i = 0; i < kLaunches; ++i) {
    std::string error;
    launches.push_back(
        platform::start_detached(steam, {"-applaunch", std::to_string(440 + i)}, error));
    ASSERT_NE(launches.back().handle, 0u) << error;
  }
  for (auto& launch : launches) {
    bool exited = testing::wait_until([&] { return platform::has_exited(launch); });
    platform::release_detached(launch);
    ASSERT_TRUE(exited);
  }
  Json recorded = read_machine_state()["steam"]["launches"];
  ASSERT_EQ(recorded.size(), static_cast<size_t>(kLaunches));
  std::set<std::string> app_ids;
  for (const auto& launch : recorded) app_ids.insert(launch["appId"].get<std::string>());
  EXPECT_EQ(app_ids.size(), static_cast<size_t>(kLaunches));
  EXPECT_EQ(sim_process_ids(read_machine_state(), "steam.exe").size(), 1u);
}

TEST(SimCommandTest, StatusAndResetWithAProfile) {
  SandboxedMachine machine;
  auto status = sim_cli_tool({"status"});
  EXPECT_EQ(status.exit_code, 0);
  EXPECT_NE(status.out.find("Profile:              amd-nvidia"), std::string::npos) << status.out;
  EXPECT_EQ(sim_cli_tool({"reset", "--profile", "intel-nvidia"}).exit_code, 0);
  EXPECT_EQ(read_machine_state()["wmi"]["processor"]["Manufacturer"], "GenuineIntel");
  auto unknown = sim_cli_tool({"reset", "--profile", "cray-1"});
  EXPECT_EQ(unknown.exit_code, 2);
  EXPECT_NE(unknown.err.find("unknown profile cray-1"), std::string::npos);
  EXPECT_EQ(read_machine_state()["profile"], "intel-nvidia");
}

TEST(SimCommandTest, DiffNamesEverySettingChangedSinceTheSnapshotAndNothingElse) {
  SandboxedMachine machine;
  std::string snapshot = (machine.sim_home() / "before.json").string();
  auto saved = sim_cli_tool({"snapshot", snapshot});
  ASSERT_EQ(saved.exit_code, 0) << saved.err;
  EXPECT_EQ(sim_cli_tool({"diff", snapshot}).exit_code, 0);

  Json original = read_machine_state();
  with_machine_state([](Json& state) {
    sim_set_value(state, "HKCU", "Software\\KelvraDiff", "Added", sim_dword(1));
    state["tcpGlobal"]["ECN Capability"] = "disabled";
    state["gpu"]["limits"]["currentW"] = 320;
    // Not settings: a process and a restore point.
    state["processes"].push_back({{"pid", 77}, {"name", "cs2.exe"}});
    state["systemRestore"]["points"].push_back({{"description", "x"}});
    return true;
  });
  auto changed = sim_cli_tool({"diff", snapshot});
  EXPECT_EQ(changed.exit_code, 1);
  EXPECT_EQ(
      changed.out,
      "/registry/hkcu\\software\\kelvradiff\\added: (absent) -> {\"type\":4,\"hex\":\"01000000\"}\n"
      "/tcpGlobal/ECN Capability: \"enabled\" -> \"disabled\"\n"
      "/gpuLimits/currentW: " +
          original["gpu"]["limits"]["currentW"].dump() + " -> 320\n");

  // A value removed again leaves its key behind, which is no setting.
  with_machine_state([&](Json& state) {
    sim_delete_value(state, "HKCU", "Software\\KelvraDiff", "Added");
    state["tcpGlobal"] = original["tcpGlobal"];
    state["gpu"] = original["gpu"];
    return true;
  });
  auto same = sim_cli_tool({"diff", snapshot});
  EXPECT_EQ(same.exit_code, 0) << same.out;
  EXPECT_EQ(sim_cli_tool({"diff", (machine.sim_home() / "missing.json").string()}).exit_code, 2);
}

TEST(DispatchTest, ProgramNamesSelectTheirTool) {
  struct Case {
    std::string file_name;
    std::optional<std::string> tool;
  };
  for (const Case& c :
       {Case{"powershell", "powershell"}, Case{"POWERCFG.EXE", "powercfg"},
        Case{"steam.exe", "steam"}, Case{"cs2.exe", "cs2"},
        Case{"PresentMon-2.3.1-x64.exe", "presentmon"}, Case{"PresentMon.exe", "presentmon"},
        Case{"kelvra-sim", "kelvra-sim"}, Case{"bash", std::nullopt}}) {
    EXPECT_EQ(tool_for_program_name(c.file_name), c.tool) << c.file_name;
  }
}

TEST(DelayTest, RealisticStartupDelaysOnlyWhenAskedFor) {
  EXPECT_EQ(realistic_start_delay_ms("powershell"), 0);
  testing::ScopedEnv realistic("KELVRA_SIM_REALISTIC_DELAYS", "1");
  EXPECT_EQ(realistic_start_delay_ms("powershell"), 300);
  EXPECT_EQ(realistic_start_delay_ms("powercfg"), 40);
  EXPECT_EQ(realistic_start_delay_ms("netsh"), 40);
  EXPECT_EQ(realistic_start_delay_ms("bcdedit"), 40);
}

}  // namespace
}  // namespace kelvra::sim
