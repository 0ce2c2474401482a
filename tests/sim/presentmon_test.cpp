#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/process.h"
#include "platform/process_runner.h"
#include "sim/machine_state.h"
#include "sim/power_state.h"
#include "sim/processes.h"
#include "sim/registry_store.h"
#include "sim/tool_folder.h"
#include "sim/tools/frame_model.h"
#include "sim/tools/tool.h"
#include "support/fixtures.h"
#include "support/temp_dir.h"
#include "support/wait.h"

namespace kelvra::sim {
namespace {

namespace fs = std::filesystem;
using testing::SandboxedMachine;

constexpr const char* kMinProcessorState = "893dee8e-2bef-41e0-89c6-b55d0929964c";

std::vector<std::string> lines_of(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  std::vector<std::string> lines;
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

std::vector<std::string> cells(const std::string& line) {
  std::vector<std::string> parts;
  std::stringstream stream(line);
  for (std::string cell; std::getline(stream, cell, ',');) parts.push_back(cell);
  return parts;
}

fs::path install_presentmon(const SandboxedMachine& machine) {
  fs::path exe = machine.data_dir() / "tools" / "PresentMon.exe";
  fs::create_directories(exe.parent_path());
  fs::create_symlink(sim_executable(), exe);
  return exe;
}

uint32_t start_cs2() {
  uint32_t pid = 0;
  with_machine_state([&](Json& state) {
    pid = sim_start_process(state, "cs2.exe", state["steam"]["cs2Exe"]);
    return true;
  });
  return pid;
}

TEST(PresentMonCommandLineTest, AnUnrecognisedArgumentPrintsTheUsageAndCapturesNothing) {
  SandboxedMachine machine;
  fs::path capture = machine.data_dir() / "capture.csv";
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  const std::string out = capture.string();
  for (const Case& c : {
           Case{{"-output_file", out, "-process_name", "cs2.exe", "-timed", "45",
                 "-terminate_on_proc_exit", "0"},
                "error: unrecognized option '0'."},
           Case{{"--output_file", out, "--capture_all"},
                "error: unrecognized option '--capture_all'."},
           Case{{"/process_name", "cs2.exe", "cs2.exe"}, "error: unrecognized option 'cs2.exe'."},
           Case{{"-output_file", out, "-TIMED"}, "error: option '-TIMED' requires an argument."},
       }) {
    ToolResult result = presentmon_tool(c.args);
    EXPECT_EQ(result.exit_code, 1);
    EXPECT_EQ(result.err.rfind(c.error + "\n", 0), 0u) << result.err;
    EXPECT_NE(result.err.find("--terminate_after_timed"), std::string::npos) << "usage follows";
    EXPECT_FALSE(fs::exists(capture));
  }
}

TEST(PresentMonCaptureTest, ATimedCaptureWritesFrameTimesOfTheGameThenExits) {
  SandboxedMachine machine;
  testing::ScopedEnv fast("KELVRA_SIM_TIME_SCALE", "0.001");
  fs::path exe = install_presentmon(machine);
  uint32_t pid = start_cs2();
  fs::path capture = machine.data_dir() / "cs2_pm_run.csv";
  // Options may be written with /, - or -- and in any case.
  auto run = run_captured(exe.string(), {"/OUTPUT_FILE", capture.string(), "-process_name",
                                         "cs2.exe", "--timed", "3", "-terminate_after_timed"});
  ASSERT_TRUE(run.ok()) << run.error().display();
  EXPECT_EQ(run.value().exit_code, 0u) << run.value().stderr_bytes;

  auto lines = lines_of(capture);
  ASSERT_GT(lines.size(), 900u);
  // PresentMon 2.3.1's file: a byte-order mark, the header it writes for these arguments, CRLF.
  const std::string byte_order_mark = "\xEF\xBB\xBF";
  ASSERT_TRUE(lines[0].starts_with(byte_order_mark));
  ASSERT_TRUE(lines[0].ends_with("\r"));
  const std::string versions = testing::read_fixture("presentmon-default-headers-by-version.txt");
  size_t v231 = versions.find('\n', versions.find("\nv2.3.1 (") + 1) + 1;
  EXPECT_EQ(lines[0].substr(3, lines[0].size() - 4),
            versions.substr(v231, versions.find('\n', v231) - v231));
  auto header = cells(lines[0].substr(3));
  auto column = std::find(header.begin(), header.end(), "MsBetweenPresents") - header.begin();
  ASSERT_LT(column, static_cast<long>(header.size()));
  double total = 0;
  for (size_t i = 1; i < lines.size(); ++i) {
    ASSERT_TRUE(lines[i].ends_with("\r")) << lines[i];
    auto row = cells(lines[i]);
    ASSERT_EQ(row.size(), header.size()) << lines[i];
    EXPECT_EQ(row[0], "cs2.exe");
    EXPECT_EQ(row[1], std::to_string(pid));
    total += std::stod(row[column]);
  }
  double mean = total / static_cast<double>(lines.size() - 1);
  EXPECT_NEAR(mean, 2.9, 0.15);
  // Recording stops with the frame that reaches the timed length.
  EXPECT_GE(total, 3000.0);
  EXPECT_LT(total, 3000.0 + 13.0);
}

TEST(PresentMonCaptureTest, TerminateOnProcExitEndsPresentMonOnceTheGameIsKilled) {
  SandboxedMachine machine;
  testing::ScopedEnv slow("KELVRA_SIM_TIME_SCALE", "0.05");
  fs::path exe = install_presentmon(machine);
  start_cs2();
  fs::path capture = machine.data_dir() / "capture.csv";
  std::string error;
  auto presentmon =
      platform::start_detached(exe.string(),
                               {"-output_file", capture.string(), "-process_name", "cs2.exe",
                                "-timed", "600", "-terminate_on_proc_exit"},
                               error);
  ASSERT_NE(presentmon.handle, 0u) << error;
  EXPECT_TRUE(testing::wait_until([&] { return lines_of(capture).size() >= 2; }));
  EXPECT_FALSE(platform::has_exited(presentmon));
  auto killed = run_captured("taskkill", {"/IM", "cs2.exe", "/F"});
  ASSERT_TRUE(killed.ok());
  uint32_t exit_code = 1;
  bool exited = testing::wait_until([&] { return platform::has_exited(presentmon, &exit_code); });
  platform::release_detached(presentmon);
  EXPECT_TRUE(exited);
  EXPECT_EQ(exit_code, 0u);
}

// The benchmark's live path end to end: find or fetch PresentMon, launch the game through Steam,
// wait for it, capture, close it.
TEST(Cs2CaptureFlowTest, FromDownloadToTaskkill) {
  SandboxedMachine machine;
  testing::ScopedEnv fast("KELVRA_SIM_TIME_SCALE", "0.001");
  fs::path tools = machine.data_dir() / "tools";
  fs::create_directories(tools);
  fs::path presentmon = tools / "PresentMon.exe";

  auto where = run_captured("where", {"PresentMon.exe"});
  ASSERT_TRUE(where.ok());
  EXPECT_EQ(where.value().exit_code, 1u);
  auto download =
      run_powershell("Invoke-WebRequest -Uri 'https://example.invalid/PresentMon.exe' -OutFile '" +
                     quote_ps(presentmon.string()) + "' -UseBasicParsing");
  ASSERT_TRUE(download.ok());
  ASSERT_EQ(download.value().exit_code, 0u) << download.value().stderr_bytes;

  std::string steam = read_machine_state()["steam"]["exe"];
  std::string error;
  auto launch =
      platform::start_detached(steam,
                               {"-applaunch", "730", "-novid", "+fps_max", "0", "+game_type", "0",
                                "+game_mode", "1", "+map", "de_dust2", "+exec", "kelvra_bench"},
                               error);
  ASSERT_NE(launch.handle, 0u) << error;
  std::string pid;
  testing::wait_until([&] {
    auto found = run_captured("powershell", {"-NoProfile", "-Command",
                                             "Get-Process cs2 -ErrorAction SilentlyContinue | "
                                             "Select-Object -First 1 -ExpandProperty Id"});
    pid = found.ok() ? found.value().stdout_bytes : "";
    while (!pid.empty() && (pid.back() == '\n' || pid.back() == '\r')) pid.pop_back();
    return !pid.empty();
  });
  platform::release_detached(launch);
  ASSERT_FALSE(pid.empty());

  fs::path capture = machine.data_dir() / "cs2_pm_flow.csv";
  auto run =
      run_captured(presentmon.string(), {"-output_file", capture.string(), "-process_name",
                                         "cs2.exe", "-timed", "15", "-terminate_after_timed"});
  ASSERT_TRUE(run.ok());
  EXPECT_EQ(run.value().exit_code, 0u) << run.value().stderr_bytes;
  auto killed = run_captured("taskkill", {"/IM", "cs2.exe", "/F"});
  ASSERT_TRUE(killed.ok());
  EXPECT_EQ(killed.value().exit_code, 0u);

  auto lines = lines_of(capture);
  EXPECT_GT(lines.size(), 120u);
  EXPECT_EQ(cells(lines.at(1)).at(1), pid);
  EXPECT_TRUE(sim_process_ids(read_machine_state(), "cs2.exe").empty());
}

// As on Windows, the game runs with the indexes in effect: a write to the active scheme changes
// nothing until the scheme is set active again.
TEST(FrameModelTest, AWrittenPowerIndexCountsOnceTheSchemeIsSetActiveAgain) {
  SandboxedMachine machine;
  Json state = read_machine_state();
  ASSERT_EQ(sim_write_power_index(state, "SCHEME_CURRENT", kSimProcessorSubgroup,
                                  kMinProcessorState, "ac", 100),
            0u);
  EXPECT_TRUE(effective_frame_model(state).effects.empty());
  ASSERT_EQ(sim_set_active_scheme(state, "SCHEME_CURRENT"), 0u);
  EXPECT_EQ(effective_frame_model(state).effects,
            std::vector<std::string>{"minimum processor state 100%"});
}

TEST(FrameModelTest, AppliedTweaksMakeTheirDocumentedDifferences) {
  SandboxedMachine machine;
  const Json base_state = read_machine_state();
  const FrameModel base = effective_frame_model(base_state);
  EXPECT_TRUE(base.effects.empty());
  struct Case {
    std::string effect;
    std::function<void(Json&)> change;
    std::function<void(const FrameModel&)> check;
  };
  const std::vector<Case> cases = {
      {"memory profile", [](Json& s) { s["memory"]["profileEnabled"] = true; },
       [&](const FrameModel& m) { EXPECT_DOUBLE_EQ(m.base_ms, base.base_ms * 0.95); }},
      {"minimum processor state 100%",
       [](Json& s) {
         sim_write_power_index(s, "SCHEME_CURRENT", kSimProcessorSubgroup, kMinProcessorState, "ac",
                               100);
         sim_set_active_scheme(s, "SCHEME_CURRENT");
       },
       [&](const FrameModel& m) { EXPECT_DOUBLE_EQ(m.base_ms, base.base_ms * 0.98); }},
      {"Game Bar off",
       [](Json& s) {
         sim_set_value(s, "HKCU", "SOFTWARE\\Microsoft\\Windows\\CurrentVersion\\GameDVR",
                       "GameBarEnabled", sim_dword(0));
       },
       [&](const FrameModel& m) {
         EXPECT_DOUBLE_EQ(m.base_ms, base.base_ms * 0.97);
         EXPECT_EQ(m.spike_every, base.spike_every * 5 / 4);
       }},
      {"Defender exclusion for CS2",
       [](Json& s) {
         s["defender"]["exclusionPaths"].push_back(fs::path(s["steam"]["cs2Exe"].get<std::string>())
                                                       .parent_path()
                                                       .parent_path()
                                                       .parent_path()
                                                       .string());
       },
       [&](const FrameModel& m) { EXPECT_DOUBLE_EQ(m.spike_ms, base.spike_ms * 0.7); }},
      {"timer resolution 1 ms or finer",
       [](Json& s) {
         s["timer"]["requests"].push_back({{"pid", static_cast<uint32_t>(::getpid())},
                                           {"resolution100ns", 5000},
                                           {"renewedAtMs", sim_now_ms()}});
       },
       [&](const FrameModel& m) { EXPECT_DOUBLE_EQ(m.noise_ms, base.noise_ms * 0.8); }},
  };
  for (const auto& c : cases) {
    Json state = base_state;
    c.change(state);
    FrameModel model = effective_frame_model(state);
    EXPECT_EQ(model.effects, std::vector<std::string>{c.effect});
    c.check(model);
  }
  // The timer and the minimum processor state interact: together they gain more than apart.
  Json both = base_state;
  cases[1].change(both);
  cases[4].change(both);
  const FrameModel together = effective_frame_model(both);
  EXPECT_EQ(together.effects, (std::vector<std::string>{
                                  "minimum processor state 100%", "timer resolution 1 ms or finer",
                                  "timer resolution with minimum processor state 100%"}));
  EXPECT_DOUBLE_EQ(together.base_ms, base.base_ms * 0.98 * 0.985);
}

}  // namespace
}  // namespace kelvra::sim
