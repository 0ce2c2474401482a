// Kelvra's fixed scripts sent through the simulated PowerShell.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

#include "sim/machine_state.h"
#include "sim/processes.h"
#include "sim/registry_store.h"
#include "sim/tool_folder.h"
#include "sim/tools/ps_scripts.h"
#include "sim/tools/ps_tokens.h"
#include "sim_test_support.h"
#include "support/script_values.h"
#include "support/temp_dir.h"

namespace kelvra::sim {
namespace {

namespace fs = std::filesystem;
using testing::fixed_script;
using testing::run_sim_powershell;
using testing::SandboxedMachine;

constexpr const char* kInterfaces =
    "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces";

std::string rto_set() {
  return fixed_script("tcp-initial-rto-set", {{"value", {"300"}}});
}

std::string defender_check(const std::string& path) {
  return fixed_script("defender-check", {{"path", {path}}});
}

const std::string kRestorePoint =
    fixed_script("restore-point", {{"description", {"Kelvra optimization session"}}});

std::optional<uint32_t> interface_dword(const Json& state, size_t index, const std::string& name) {
  auto keys = sim_subkey_names(state, "HKLM", kInterfaces);
  auto value = sim_get_value(state, "HKLM", std::string(kInterfaces) + "\\" + keys.at(index), name);
  return value ? sim_value_dword(*value) : std::nullopt;
}

TEST(PowerShellTest, AnUnrecognisedScriptIsRefused) {
  SandboxedMachine machine;
  auto result = run_sim_powershell("Get-Service | Stop-Service -Force");
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.err, "kelvra-sim: script not simulated\n");
  EXPECT_TRUE(result.out.empty());
}

TEST(PowerShellTest, EveryRecogniserTakesItsScriptWithAwkwardValuesUnchanged) {
  for (const auto& recognizer : ps_recognizers()) {
    PsTokens fixed = tokenize_ps(recognizer.script);
    ASSERT_FALSE(fixed.error) << recognizer.name << ": " << fixed.error->message;
    for (const auto& value : testing::kAwkwardScriptValues) {
      std::map<std::string, std::vector<std::string>> filled;
      for (const auto& token : fixed.tokens) {
        if (token.text.size() < 3 || token.text.front() != '<') continue;
        std::string name = token.text.substr(1, token.text.size() - 2);
        if (token.kind == PsTokenKind::Word && name.size() > 3 &&
            name.substr(name.size() - 3) == "...") {
          // A block placeholder holds one of Kelvra's scripts.
          filled[name.substr(0, name.size() - 3)] = {"\n" + fixed_script("nagle-check") + "\n"};
        } else if (token.kind == PsTokenKind::Word) {
          filled[name] = {"300"};
        } else if (name.size() > 3 && name.substr(name.size() - 3) == "...") {
          filled[name.substr(0, name.size() - 3)] = {value, "second", value};
        } else {
          filled[name] = {value};
        }
      }
      std::string script = fixed_script(recognizer.name, filled);
      PsTokens tokens = tokenize_ps(script);
      ASSERT_FALSE(tokens.error) << recognizer.name << " with " << value << ": "
                                 << tokens.error->message;
      PsValues values;
      const PsRecognizer* found = recognize_ps_script({script, tokens.tokens}, values);
      ASSERT_EQ(found, &recognizer) << recognizer.name << " with " << value;
      EXPECT_EQ(values.by_name, filled) << recognizer.name << " with " << value;
      if (filled.empty()) break;
    }
  }
}

TEST(PowerShellTest, ARecognisedScriptMayDifferOnlyInLayoutAndComments) {
  SandboxedMachine machine;
  const std::string read = fixed_script("tcp-initial-rto-read");
  std::string crlf_indented_commented = "# how long the first retransmission waits\r\n";
  for (char c : read)
    crlf_indented_commented += c == '\n' ? std::string("\r\n\t ") : std::string(1, c);
  const std::string added = fixed_script("defender-add", {{"path", {"C:\\Games"}}});
  const std::pair<std::string, std::string> cases[] = {
      {crlf_indented_commented, "0\n"},
      {"<# block #>" + read + "\n\n\n", "0\n"},
      // A line break is the end of a statement, not a blank.
      {[&] {
         std::string joined = read;
         std::replace(joined.begin(), joined.end(), '\n', ' ');
         return joined;
       }(),
       ""},
      {read + "Stop-Computer\n", ""},
      {read.substr(0, read.find("Select-Object")) + "Select-Object -Last 1" +
           read.substr(read.find(" -First 1") + 9),
       ""},
      {added + "; Stop-Computer", ""},
      // A value is taken only in its single-quoted place.
      {"Add-MpPreference -ExclusionPath \"C:\\Games\" -ErrorAction Stop", ""},
      {"Add-MpPreference -ExclusionPath C:\\Games -ErrorAction Stop", ""},
  };
  for (const auto& [script, out] : cases) {
    auto result = run_sim_powershell(script);
    if (out.empty()) {
      EXPECT_EQ(result.err, "kelvra-sim: script not simulated\n") << script;
      EXPECT_EQ(result.exit_code, 1) << script;
    } else {
      EXPECT_EQ(result.out, out) << script << result.err;
    }
  }
  EXPECT_EQ(read_machine_state()["defender"]["exclusionPaths"], Json::array());
}

TEST(PowerShellTest, AScriptWhoseQuotesOrGroupsDoNotCloseIsRefusedAndNothingRuns) {
  SandboxedMachine machine;
  const std::string add = fixed_script("defender-add", {{"path", {"C:\\Games"}}});
  struct Case {
    std::string script;
    std::string first_lines;
    std::string error_id;
  };
  const Case cases[] = {
      {"Add-MpPreference -ExclusionPath 'C:\\Games -ErrorAction Stop",
       "At line:1 char:33\n+ Add-MpPreference -ExclusionPath 'C:\\Games -ErrorAction Stop\n+ " +
           std::string(32, ' ') + std::string(27, '~') +
           "\nThe string is missing the terminator: '.",
       "TerminatorExpectedAtEndOfString"},
      // A typographic quote opens a string as the apostrophe does.
      {add + " \u2019", "At line:1 char:62\n", "TerminatorExpectedAtEndOfString"},
      {add + " \"x", "At line:1 char:62\n", "TerminatorExpectedAtEndOfString"},
      {add + " \u201Cx", "At line:1 char:62\n", "TerminatorExpectedAtEndOfString"},
      {add + " \"$(x", "At line:1 char:", "MissingEndParenthesisInSubexpression"},
      {"Add-Type @\"\nclass A {}\n \"@", "At line:1 char:10\n", "TerminatorExpectedAtEndOfString"},
      {"Add-Type @\" class A {}\n\"@", "At line:1 char:13\n",
       "UnexpectedCharactersAfterHereStringHeader"},
      {"<# " + add, "At line:1 char:1\n", "MissingTerminatorMultiLineComment"},
      {"foreach ($k in $ifaces) {\n  " + add + "\n", "At line:1 char:26\n", "MissingEndCurlyBrace"},
      {"if (-not $k { exit 1 }", "At line:1 char:", "MissingEndParenthesisInExpression"},
      {"[uint32$c=0", "At line:1 char:2\n", "EndSquareBracketExpectedAtEndOfAttribute"},
      {"@{ a = 1", "At line:1 char:3\n", "IncompleteHashLiteral"},
      {add + " }",
       "At line:1 char:62\n+ " + add + " }\n+ " + std::string(61, ' ') +
           "~\nUnexpected token '}' in expression or statement.",
       "UnexpectedToken"},
      {"(" + add + "]", "At line:1 char:", "UnexpectedToken"},
  };
  for (const auto& c : cases) {
    auto result = run_sim_powershell(c.script);
    EXPECT_EQ(result.exit_code, 1) << c.script;
    EXPECT_EQ(result.err.rfind(c.first_lines, 0), 0u) << c.script << "\n" << result.err;
    EXPECT_NE(result.err.find("    + CategoryInfo          : ParserError: (:) [], "
                              "ParentContainsErrorRecordException\n    + FullyQualifiedErrorId : " +
                              c.error_id + "\n"),
              std::string::npos)
        << c.script << "\n"
        << result.err;
  }
  EXPECT_EQ(read_machine_state()["defender"]["exclusionPaths"], Json::array());
}

struct ScanCase {
  std::string profile;
  std::string gpu_vendor;
  Json vram;
  std::string first_monitor;
  std::string windows;
  Json memory_size;
};

class WmiScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(WmiScanTest, PrintsTheCompressedObjectOfTheProfile) {
  const ScanCase& c = GetParam();
  SandboxedMachine machine(c.profile);
  auto result = run_sim_powershell(fixed_script("wmi-scan"));
  ASSERT_EQ(result.exit_code, 0) << result.err;
  ASSERT_EQ(result.out.find('\n'), result.out.size() - 1) << "one compressed line";
  Json report = Json::parse(result.out);
  EXPECT_EQ(report["cpu"]["generationHint"], "");
  EXPECT_EQ(report["cpu"]["model"].get<std::string>().back() != ' ', true);
  EXPECT_EQ(report["gpu"]["vendor"], c.gpu_vendor);
  EXPECT_EQ(report["gpu"]["vramMb"], c.vram);
  EXPECT_TRUE(report["storage"].is_array());
  // The drive list knows no kinds; the storage subsystem's disks carry them.
  EXPECT_EQ(report["storage"][0]["kind"], "Unknown");
  EXPECT_EQ(report["physicalDisks"][0].size(), 5u);
  EXPECT_TRUE(report["physicalDisks"][0]["MediaType"].is_number());
  EXPECT_TRUE(report["memoryModules"].is_array());
  EXPECT_TRUE(report["memoryModules"][0].contains("ConfiguredClockSpeed"));
  EXPECT_TRUE(report["videoControllers"][0]["CurrentRefreshRate"].is_number());
  // AdapterRAM holds at most 4 GiB; the registry holds the size.
  EXPECT_EQ(report["videoControllers"][0]["MemorySize"], c.memory_size);
  EXPECT_TRUE(report["memoryModules"][0].contains("PartNumber"));
  EXPECT_TRUE(report["monitors"].is_array());
  EXPECT_EQ(report["monitors"][0]["name"], c.first_monitor);
  EXPECT_EQ(report["windows"]["version"], c.windows);
  EXPECT_EQ(report["ram"]["ratedSpeedMhz"], nullptr);
  EXPECT_EQ(report["scanWarnings"], Json::array());
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, WmiScanTest,
    ::testing::Values(ScanCase{"amd-nvidia", "NVIDIA", 4095, "VG27AQML1A",
                               "Microsoft Windows 11 Pro", 17179869184},
                      ScanCase{"amd-radeon", "Advanced Micro Devices, Inc.", 4095, "GIGABYTE M27Q",
                               "Microsoft Windows 11 Pro", 25769803776},
                      ScanCase{"server-hyperv", "Microsoft", nullptr, "Primary",
                               "Microsoft Windows Server 2022 Datacenter", nullptr},
                      // The script's own first adapter is the integrated one WMI lists first.
                      ScanCase{"intel-nvidia-laptop", "Intel Corporation", 128, "LEN160WQXGA",
                               "Microsoft Windows 11 Pro", 134217728}),
    [](const auto& info) {
      std::string name = info.param.profile;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

TEST(RestorePointTest, MadeOnceThenTheIntervalWarningStopsTheScript) {
  SandboxedMachine machine;
  auto first = run_sim_powershell(kRestorePoint);
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(read_machine_state()["systemRestore"]["points"][0]["description"],
            "Kelvra optimization session");

  auto stopped = run_sim_powershell(kRestorePoint);
  EXPECT_EQ(stopped.exit_code, 1);
  EXPECT_NE(stopped.err.find("is set to Stop: A new system restore point cannot be created because "
                             "one has already been created within the past 1440 minutes."),
            std::string::npos)
      << stopped.err;
  EXPECT_EQ(read_machine_state()["systemRestore"]["points"].size(), 1u);
}

TEST(RestorePointTest, AnOldPointDoesNotBlockANewOne) {
  SandboxedMachine machine;
  with_machine_state([](Json& state) {
    state["systemRestore"]["points"].push_back(
        {{"description", "old"}, {"createdAtMs", sim_now_ms() - 25 * 3600000LL}});
    return true;
  });
  EXPECT_EQ(run_sim_powershell(kRestorePoint).exit_code, 0);
  EXPECT_EQ(read_machine_state()["systemRestore"]["points"].size(), 2u);
}

TEST(RestorePointTest, FailsWhenSystemRestoreIsOffOrTheUserIsNoAdministrator) {
  for (const char* profile : {"server-hyperv", "standard-user"}) {
    SandboxedMachine machine(profile);
    auto result = run_sim_powershell(kRestorePoint);
    EXPECT_EQ(result.exit_code, 1) << profile;
    EXPECT_NE(result.err.find("Checkpoint-Computer : This command cannot be run"),
              std::string::npos)
        << result.err;
    EXPECT_TRUE(read_machine_state()["systemRestore"]["points"].empty());
  }
}

TEST(TcpInterfaceScriptsTest, InitialRtoIsSetOnEveryInterfaceReadFromTheFirstAndRemoved) {
  SandboxedMachine machine;
  EXPECT_EQ(run_sim_powershell(fixed_script("tcp-initial-rto-read")).out, "0\n");
  ASSERT_EQ(run_sim_powershell(rto_set()).exit_code, 0);
  Json state = read_machine_state();
  EXPECT_EQ(interface_dword(state, 0, "TcpInitialRto"), 300u);
  EXPECT_EQ(interface_dword(state, 1, "TcpInitialRto"), 300u);
  EXPECT_EQ(run_sim_powershell(fixed_script("tcp-initial-rto-read")).out, "300\n");
  EXPECT_EQ(run_sim_powershell(fixed_script("tcp-initial-rto-remove")).exit_code, 0);
  EXPECT_EQ(interface_dword(read_machine_state(), 1, "TcpInitialRto"), std::nullopt);
  EXPECT_EQ(run_sim_powershell(fixed_script("tcp-initial-rto-read")).out, "0\n");
}

TEST(TcpInterfaceScriptsTest, WithoutInterfaceKeysTheSetScriptThrowsAndTheReadPrintsNothing) {
  SandboxedMachine machine;
  with_machine_state([](Json& state) {
    Json kept = Json::object();
    for (auto it = state["registry"]["HKLM"].begin(); it != state["registry"]["HKLM"].end(); ++it) {
      if (it.key().find("Interfaces\\") == std::string::npos) kept[it.key()] = it.value();
    }
    state["registry"]["HKLM"] = kept;
    return true;
  });
  auto set = run_sim_powershell(rto_set());
  EXPECT_EQ(set.exit_code, 1);
  EXPECT_EQ(
      set.err.rfind(
          "No interfaces\nAt line:3 char:21\n+ if (-not $ifaces) { throw 'No interfaces' }\n", 0),
      0u)
      << set.err;
  auto read = run_sim_powershell(fixed_script("tcp-initial-rto-read"));
  EXPECT_EQ(read.exit_code, 0) << read.err;
  EXPECT_EQ(read.out, "");
}

TEST(TcpInterfaceScriptsTest, NagleIsSetOnTheFirstInterfaceAndRemovedFromAll) {
  SandboxedMachine machine;
  EXPECT_EQ(run_sim_powershell(fixed_script("nagle-check")).out, "0\n");
  ASSERT_EQ(run_sim_powershell(fixed_script("nagle-apply")).exit_code, 0);
  Json state = read_machine_state();
  EXPECT_EQ(interface_dword(state, 0, "TcpAckFrequency"), 1u);
  EXPECT_EQ(interface_dword(state, 0, "TCPNoDelay"), 1u);
  EXPECT_EQ(interface_dword(state, 1, "TcpAckFrequency"), std::nullopt);
  EXPECT_EQ(run_sim_powershell(fixed_script("nagle-check")).out, "1\n");
  run_sim_powershell(fixed_script("nagle-remove"));
  EXPECT_EQ(interface_dword(read_machine_state(), 0, "TCPNoDelay"), std::nullopt);
  EXPECT_EQ(run_sim_powershell(fixed_script("nagle-check")).out, "0\n");
}

TEST(TcpInterfaceScriptsTest, AStandardUserCannotWriteTheInterfaceKeys) {
  SandboxedMachine machine("standard-user");
  auto result = run_sim_powershell(rto_set());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("New-ItemProperty : Requested registry access is not allowed."),
            std::string::npos);
  EXPECT_EQ(run_sim_powershell(fixed_script("tcp-initial-rto-read")).out, "0\n");
}

// Drivers name the feature by their own keywords: Intel's on the AMD + NVIDIA machine, Realtek's
// three on the Intel + NVIDIA one. Only values a driver lists as valid are written.
TEST(AdapterScriptsTest, EnergyEfficientEthernetIsTurnedOffByKeyword) {
  for (const char* profile : {"amd-nvidia", "intel-nvidia"}) {
    SandboxedMachine machine(profile);
    with_machine_state([](Json& state) {
      state["adapters"][0]["AdvancedProperties"].push_back(
          {{"RegistryKeyword", "*EEE"}, {"RegistryValue", "1"}, {"ValidRegistryValues", {"1"}}});
      state["adapters"][0]["AdvancedProperties"].push_back(
          {{"RegistryKeyword", "*JumboPacket"},
           {"RegistryValue", "1514"},
           {"ValidRegistryValues", {"0", "1514"}}});
      return true;
    });
    EXPECT_EQ(run_sim_powershell(fixed_script("eee-check")).out, "0\n") << profile;
    EXPECT_EQ(
        run_sim_powershell(fixed_script("eee-set", {{"value", {"0"}}, {"valid", {"0"}}})).exit_code,
        0);
    Json properties = read_machine_state()["adapters"][0]["AdvancedProperties"];
    for (const auto& property : properties) {
      const Json& valid = property["ValidRegistryValues"];
      bool can_be_off = std::find(valid.begin(), valid.end(), Json("0")) != valid.end();
      bool is_eee = property["RegistryKeyword"] != "*JumboPacket";
      EXPECT_EQ(property["RegistryValue"] == "0", is_eee && can_be_off) << profile << property;
    }
    // The property that cannot be turned off keeps the feature on.
    EXPECT_EQ(run_sim_powershell(fixed_script("eee-check")).out, "0\n");
    with_machine_state([](Json& state) {
      state["adapters"][0]["AdvancedProperties"].erase(
          state["adapters"][0]["AdvancedProperties"].size() - 2);
      return true;
    });
    EXPECT_EQ(run_sim_powershell(fixed_script("eee-check")).out, "1\n") << profile;
  }
}

TEST(TcpGlobalScriptTest, ReadsTheSettingsAsEnumNames) {
  SandboxedMachine machine("amd-nvidia", "ru-RU");
  EXPECT_EQ(run_sim_powershell(fixed_script("tcp-global-read")).out,
            "AutoTuningLevelLocal=Normal\nTimestamps=Allowed\nEcnCapability=Enabled\n"
            "ReceiveSideScaling=Enabled\n");
}

TEST(AdapterScriptsTest, DnsGoesToTheFirstActivePhysicalAdapter) {
  SandboxedMachine machine;
  auto result = run_sim_powershell(fixed_script("dns-set", {{"servers", {"1.1.1.1", "1.0.0.1"}}}));
  EXPECT_EQ(result.exit_code, 0) << result.err;
  Json adapters = read_machine_state()["adapters"];
  EXPECT_EQ(adapters[0]["DnsServers"], Json::array({"1.1.1.1", "1.0.0.1"}));
  EXPECT_EQ(adapters[1]["DnsServers"], Json::array());
}

TEST(DefenderScriptsTest, AddCheckAndRemoveAnExclusionWithQuotesInThePath) {
  SandboxedMachine machine;
  fs::path folder = machine.sim_home() / "drive_d" / "Games" / "Kelvra's \u2019Library\u2019";
  fs::create_directories(folder / "game");
  const std::string path = folder.string();

  EXPECT_EQ(run_sim_powershell(defender_check(path + "/game")).out, "0\n");
  auto added = run_sim_powershell(fixed_script("defender-add", {{"path", {path}}}));
  EXPECT_EQ(added.exit_code, 0) << added.err;
  EXPECT_EQ(read_machine_state()["defender"]["exclusionPaths"], Json::array({path}));
  // An exclusion of a parent folder covers the game folder.
  EXPECT_EQ(run_sim_powershell(defender_check(path + "/game")).out, "1\n");
  run_sim_powershell(fixed_script("defender-remove", {{"path", {path}}}));
  EXPECT_EQ(run_sim_powershell(defender_check(path)).out, "0\n");
  auto missing = run_sim_powershell(defender_check(path + "/missing"));
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err.rfind("Folder not found\nAt line:3 char:16\n", 0), 0u) << missing.err;
}

TEST(TimerScriptsTest, AScriptRequestEndsWithItsProcessWhileALivingRequesterHoldsIt) {
  SandboxedMachine machine;
  EXPECT_EQ(run_sim_powershell(fixed_script("timer-query")).out, "156250\n");
  EXPECT_EQ(run_sim_powershell(fixed_script("timer-set", {{"value", {"5000"}}})).exit_code, 0);
  EXPECT_EQ(run_sim_powershell(fixed_script("timer-query")).out, "156250\n");
  with_machine_state([](Json& state) {
    state["timer"]["requests"].push_back({{"pid", static_cast<uint32_t>(::getpid())},
                                          {"resolution100ns", 5000},
                                          {"renewedAtMs", sim_now_ms()}});
    return true;
  });
  EXPECT_EQ(run_sim_powershell(fixed_script("timer-query")).out, "5000\n");
}

TEST(TimerScriptsTest, GlobalTimerResolutionRequestsNeedsAnAdministrator) {
  const std::string script = fixed_script("global-timer-registry");
  const std::string key = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\kernel";
  {
    SandboxedMachine machine;
    EXPECT_EQ(run_sim_powershell(script).exit_code, 0);
    auto value = sim_get_value(read_machine_state(), "HKLM", key, "GlobalTimerResolutionRequests");
    ASSERT_TRUE(value);
    EXPECT_EQ(sim_value_dword(*value), 1u);
  }
  SandboxedMachine machine("standard-user");
  EXPECT_EQ(run_sim_powershell(script).exit_code, 1);
  EXPECT_FALSE(sim_get_value(read_machine_state(), "HKLM", key, "GlobalTimerResolutionRequests"));
}

TEST(SystemScriptsTest, CounterTopologyAndProbe) {
  SandboxedMachine machine;
  testing::ScopedEnv fast("KELVRA_SIM_TIME_SCALE", "0.001");
  auto counter = run_sim_powershell(fixed_script("cpu-counter"));
  double load = std::stod(counter.out);
  EXPECT_GE(load, 0.0);
  EXPECT_LE(load, 100.0);

  auto topology = Json::parse(run_sim_powershell(fixed_script("core-topology")).out);
  EXPECT_EQ(topology["performanceCores"], Json::array({0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(topology["efficientCores"].size(), 8u);
  EXPECT_EQ(topology["note"], "Heuristic P-core set: first 8 logical CPUs (hybrid WMI limited)");

  EXPECT_EQ(run_sim_powershell(fixed_script("rebar-probe")).out, "unknown\n");
}

TEST(MaintenanceScriptsTest, TempCleanupEmptiesTheTempFolder) {
  SandboxedMachine machine;
  read_machine_state();
  fs::path temp = sim_user_temp_folder(machine.sim_home());
  ASSERT_FALSE(fs::is_empty(temp));
  EXPECT_EQ(run_sim_powershell(fixed_script("temp-cleanup")).exit_code, 0);
  EXPECT_TRUE(fs::is_directory(temp));
  EXPECT_TRUE(fs::is_empty(temp));
}

TEST(PresentMonDownloadTest, TheDownloadedPresentMonIsValidlySignedAndAnythingElseIsNot) {
  SandboxedMachine machine;
  fs::path tools = machine.data_dir() / "tools";
  fs::create_directories(tools);
  fs::path target = tools / "PresentMon.exe";
  auto download = [](const fs::path& path) {
    return run_sim_powershell(fixed_script(
        "presentmon-download",
        {{"url", {"https://example.invalid/PresentMon.exe"}}, {"path", {path.string()}}}));
  };
  auto status = [](const fs::path& path) {
    return run_sim_powershell(
               fixed_script("authenticode", {{"path", {path.string()}}, {"file", {path.string()}}}))
        .out;
  };
  auto downloaded = download(target);
  ASSERT_EQ(downloaded.exit_code, 0) << downloaded.err;
  EXPECT_TRUE(fs::equivalent(target, sim_executable()));
  EXPECT_EQ(status(target),
            "Valid\nCN=Intel Corporation, O=Intel Corporation, L=Santa Clara, S=California, C=US\n"
            "2.3.1.0\n");
  std::ofstream(tools / "other.exe") << "MZ";
  EXPECT_EQ(status(tools / "other.exe"), "NotSigned\n");
  EXPECT_EQ(download(tools / "absent" / "p.exe").exit_code, 1);
}

// Detection's checks gathered into one run, each check's script in a block of its own.
std::string gathered_checks(const std::vector<std::pair<std::string, std::string>>& checks) {
  std::vector<std::string> names, bodies;
  for (const auto& [name, script] : checks) {
    names.push_back(name);
    bodies.push_back("\n" + script + "\n");
  }
  return fixed_script("detection-checks", {{"check", names}, {"body", bodies}, {"limit", {"1"}}});
}

TEST(DetectionChecksTest, EachCheckAnswersUnderItsNameAndAFailingOneStaysItsOwn) {
  SandboxedMachine machine;
  // Braces and quotes inside a quoted value do not end a check's block.
  fs::path folder = machine.sim_home() / "it's {CS2}";
  fs::create_directories(folder);
  with_machine_state([&](Json& state) {
    state["defender"]["exclusionPaths"] = {folder.string()};
    return true;
  });
  auto result =
      run_sim_powershell(gathered_checks({{"nagle", fixed_script("nagle-check")},
                                          {"missing", defender_check("C:\\absent")},
                                          {"excluded", defender_check(folder.string())},
                                          {"it's", fixed_script("tcp-initial-rto-read")}}));
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(
      result.out,
      "@@kelvra-check "
      R"({"name":"nagle","finished":true,"exitCode":0,"output":"0\r\n","error":""})"
      "\n@@kelvra-check "
      R"({"name":"missing","finished":true,"exitCode":1,"output":"","error":"Folder not found"})"
      "\n@@kelvra-check "
      R"({"name":"excluded","finished":true,"exitCode":0,"output":"1\r\n","error":""})"
      "\n@@kelvra-check "
      // Windows PowerShell's serializer writes the apostrophe as an escape.
      R"({"name":"it\u0027s","finished":true,"exitCode":0,"output":"0\r\n","error":""})"
      "\n");
}

TEST(DetectionChecksTest, AHungCheckIsReportedUnfinishedAndANoisyOneLeavesAnUnmarkedWarning) {
  SandboxedMachine machine;
  with_machine_state([](Json& state) {
    state["hungScripts"] = {"timer-query"};
    state["noisyScripts"] = {"nagle-check"};
    return true;
  });
  auto result = run_sim_powershell(gathered_checks(
      {{"timer", fixed_script("timer-query")}, {"nagle", fixed_script("nagle-check")}}));
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out,
            "@@kelvra-check "
            R"({"name":"timer","finished":false,"exitCode":1,"output":"","error":""})"
            "\nWARNING: The module was loaded with a newer version.\n@@kelvra-check "
            R"({"name":"nagle","finished":true,"exitCode":0,"output":"0\r\n","error":""})"
            "\n");
}

TEST(DetectionChecksTest, ARunWithAnUnknownOrExitingCheckOrAStrayStatementIsRefusedWhole) {
  SandboxedMachine machine;
  const std::string add = fixed_script("defender-add", {{"path", {"C:\\Games"}}});
  const std::string run = gathered_checks({{"add", add}, {"nagle", fixed_script("nagle-check")}});
  const std::string cases[] = {
      gathered_checks({{"add", add}, {"stop", "Stop-Computer -Force"}}),
      // `exit` would end the whole run, not only its check.
      gathered_checks({{"add", add}, {"probe", fixed_script("rebar-probe")}}),
      run.substr(0, run.rfind("$kvDeadline =")) + "Stop-Computer\n" +
          run.substr(run.rfind("$kvDeadline =")),
      run.substr(0, run.rfind("$kvDeadline =")),
  };
  for (const auto& script : cases) {
    auto result = run_sim_powershell(script);
    EXPECT_EQ(result.exit_code, 1) << script;
    EXPECT_EQ(result.err, "kelvra-sim: script not simulated\n") << script;
  }
  // A block that does not close is PowerShell's own parser error.
  auto unclosed = run_sim_powershell(run.substr(0, run.rfind('}')));
  EXPECT_EQ(unclosed.exit_code, 1);
  EXPECT_NE(unclosed.err.find("MissingEndCurlyBrace"), std::string::npos) << unclosed.err;
  EXPECT_EQ(read_machine_state()["defender"]["exclusionPaths"], Json::array());
}

}  // namespace
}  // namespace kelvra::sim
