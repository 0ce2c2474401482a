// Kelvra's fixed scripts sent through the simulated PowerShell.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <stdexcept>

#include "backup/backup.h"
#include "benchmark/cs2_capture.h"
#include "benchmark/live_tick.h"
#include "hardware/bios.h"
#include "hardware/core_topology.h"
#include "hardware/hardware_scan.h"
#include "hardware/timer_service.h"
#include "platform/script_name.h"
#include "sim/machine_state.h"
#include "sim/processes.h"
#include "sim/registry_store.h"
#include "sim/tool_folder.h"
#include "sim/tools/ps_scripts.h"
#include "sim/tools/ps_tokens.h"
#include "sim_test_support.h"
#include "support/script_values.h"
#include "support/temp_dir.h"
#include "tweaks/scripts.h"

namespace kelvra::sim {
namespace {

namespace fs = std::filesystem;
using testing::run_sim_powershell;
using testing::SandboxedMachine;

constexpr const char* kInterfaces =
    "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces";

std::string rto_set() {
  return initial_rto_set_script(300);
}

std::string defender_check(const std::string& path) {
  return defender_check_script(path);
}

const std::string kRestorePoint = restore_point_script();

// No script of Kelvra's asks for a timer resolution (Kelvra's own process does); one that did.
const std::string kTimerSet = named_script(
    "timer-set",
    "[uint32]$c=0\n[KvTimerSet]::NtSetTimerResolution(5000, $true, [ref]$c) | Out-Null\n");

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

// Each value an answer reads comes from the script Kelvra writes, as it was before quoting.
TEST(PowerShellTest, EachValueIsReadFromItsScriptUnchanged) {
  using Values = std::map<std::string, std::vector<std::string>>;
  for (const auto& value : testing::kAwkwardScriptValues) {
    const std::pair<std::string, Values> cases[] = {
        {defender_add_script(value), {{"path", {value}}}},
        {defender_check_script(value), {{"path", {value}}}},
        {defender_remove_script(value), {{"path", {value}}}},
        {eee_restore_script(value, "*EEE", value),
         {{"adapter", {value}}, {"keyword", {"*EEE"}}, {"value", {value}}}},
        {eee_set_script(value), {{"valid", {value}}, {"value", {value}}}},
        {dns_restore_script(12, {value, "1.0.0.1", value}),
         {{"index", {"12"}}, {"servers", {value, "1.0.0.1", value}}}},
        {presentmon_download_script(value), {{"path", {value}}}},
        {signature_check_script(value), {{"path", {value}}}},
    };
    for (const auto& [script, expected] : cases) {
      PsTokens tokens = tokenize_ps(script);
      ASSERT_FALSE(tokens.error) << script;
      PsValues values;
      const PsRecognizer* found = recognize_ps_script({script, tokens.tokens}, values);
      ASSERT_NE(found, nullptr) << script;
      EXPECT_EQ(values.by_name, expected) << found->name << " with " << value;
      EXPECT_EQ(found->missing_value(values), std::nullopt) << script;
    }
  }
  const std::pair<std::string, Values> numbers[] = {
      {initial_rto_set_script(300), {{"value", {"300"}}}},
      {dns_reset_script(7), {{"index", {"7"}}}},
      {restore_point_script(), {{"description", {"Kelvra optimization session"}}}},
      {combined_check_script({{"nagle", nagle_check_script()}}, 250), {{"limit", {"250"}}}},
  };
  for (const auto& [script, expected] : numbers) {
    PsValues values;
    ASSERT_NE(recognize_ps_script({script, tokenize_ps(script).tokens}, values), nullptr);
    EXPECT_EQ(values.by_name, expected) << script;
  }
}

// The first line that is not blank names the script, exactly; line ends and indentation aside.
TEST(PowerShellTest, AScriptIsKnownByTheNameOnItsFirstLine) {
  SandboxedMachine machine;
  const std::string read = initial_rto_read_script();
  const std::string body = read.substr(read.find('\n') + 1);
  std::string crlf_indented;
  for (char c : read) crlf_indented += c == '\n' ? std::string("\r\n\t ") : std::string(1, c);
  const std::pair<std::string, std::string> cases[] = {
      {read, "0\n"},
      {crlf_indented, "0\n"},
      {"\n \r\n\t" + read, "0\n"},
      {"# kelvra: tcp-initial-rto-read \t\r\n" + body, "0\n"},
      // Unnamed, named after something else, or renamed.
      {body, ""},
      {"# how long the first retransmission waits\n" + read, ""},
      {"<# block #>" + read, ""},
      {"Stop-Computer\n" + read, ""},
      {"# kelvra: tcp-initial-rto-read-v2\n" + body, ""},
      {"# kelvra: TCP-Initial-Rto-Read\n" + body, ""},
      {"#kelvra: tcp-initial-rto-read\n" + body, ""},
      {"# kelvra: tcp-initial-rto-read; Stop-Computer\n" + body, ""},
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
}

std::string replaced(std::string script, const std::string& from, const std::string& to) {
  size_t at = script.find(from);
  if (at == std::string::npos) throw std::invalid_argument(from + " is not in " + script);
  return script.replace(at, from.size(), to);
}

TEST(PowerShellTest, ANamedScriptWithoutAValueItsAnswerReadsIsRefusedNamingItAndNothingRuns) {
  SandboxedMachine machine;
  const std::string add = defender_add_script("C:\\Games");
  const std::string lacks_path =
      "kelvra-sim: script \"defender-add\" lacks its value path (a single-quoted string after "
      "-ExclusionPath)\n";
  const std::string run = combined_check_script({{"nagle", nagle_check_script()}}, 1);
  const std::pair<std::string, std::string> cases[] = {
      // A value is read only from its single-quoted place.
      {replaced(add, "'C:\\Games'", "\"C:\\Games\""), lacks_path},
      {replaced(add, "'C:\\Games'", "C:\\Games"), lacks_path},
      {replaced(add, "'C:\\Games'", "$env:TEMP"), lacks_path},
      {replaced(add, "-ExclusionPath", "-Path"), lacks_path},
      {replaced(initial_rto_set_script(300), "-Value 300", "-Value '300'"),
       "kelvra-sim: script \"tcp-initial-rto-set\" lacks its value value (a decimal number after "
       "-Value)\n"},
      {replaced(dns_restore_script(12, {"1.1.1.1"}), "@('1.1.1.1')", "@()"),
       "kelvra-sim: script \"dns-restore\" lacks its value servers (single-quoted strings "
       "separated by commas after -ServerAddresses)\n"},
      {replaced(dns_restore_script(12, {"1.1.1.1"}), "-InterfaceIndex 12", "-InterfaceIndex $i"),
       "kelvra-sim: script \"dns-restore\" lacks its value index (a decimal number after "
       "-InterfaceIndex)\n"},
      // A gathered run without its limit or a check's name, or with a check that lacks its value,
      // is refused whole.
      {replaced(run, "$kvLimitMs = 1", "$kvLimitMs = $limit"),
       "kelvra-sim: script \"detection-checks\" lacks its value limit (a decimal number after "
       "$kvLimitMs =)\n"},
      {replaced(run, "Start-KvCheck 'nagle' {", "Start-KvCheck $name {"),
       "kelvra-sim: script \"detection-checks\" lacks its value check (a single-quoted name and a "
       "script block after Start-KvCheck)\n"},
      {combined_check_script(
           {{"nagle", nagle_check_script()}, {"add", replaced(add, "'C:\\Games'", "$folder")}}, 1),
       lacks_path},
  };
  for (const auto& [script, error] : cases) {
    auto result = run_sim_powershell(script);
    EXPECT_EQ(result.exit_code, 1) << script;
    EXPECT_EQ(result.err, error) << script;
    EXPECT_EQ(result.out, "") << script;
  }
  EXPECT_EQ(read_machine_state()["defender"]["exclusionPaths"], Json::array());
}

TEST(PowerShellTest, AScriptWhoseQuotesOrGroupsDoNotCloseIsRefusedAndNothingRuns) {
  SandboxedMachine machine;
  const std::string add = defender_add_script("C:\\Games");
  const std::string command = add.substr(add.find('\n') + 1);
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
      {add + " \u2019", "At line:2 char:62\n", "TerminatorExpectedAtEndOfString"},
      {add + " \"x", "At line:2 char:62\n", "TerminatorExpectedAtEndOfString"},
      {add + " \u201Cx", "At line:2 char:62\n", "TerminatorExpectedAtEndOfString"},
      {add + " \"$(x", "At line:2 char:", "MissingEndParenthesisInSubexpression"},
      {"Add-Type @\"\nclass A {}\n \"@", "At line:1 char:10\n", "TerminatorExpectedAtEndOfString"},
      {"Add-Type @\" class A {}\n\"@", "At line:1 char:13\n",
       "UnexpectedCharactersAfterHereStringHeader"},
      {"<# " + add, "At line:1 char:1\n", "MissingTerminatorMultiLineComment"},
      {"foreach ($k in $ifaces) {\n  " + add + "\n", "At line:1 char:26\n", "MissingEndCurlyBrace"},
      {"if (-not $k { exit 1 }", "At line:1 char:", "MissingEndParenthesisInExpression"},
      {"[uint32$c=0", "At line:1 char:2\n", "EndSquareBracketExpectedAtEndOfAttribute"},
      {"@{ a = 1", "At line:1 char:3\n", "IncompleteHashLiteral"},
      {add + " }",
       "At line:2 char:62\n+ " + command + " }\n+ " + std::string(61, ' ') +
           "~\nUnexpected token '}' in expression or statement.",
       "UnexpectedToken"},
      {"(" + command + "]", "At line:1 char:", "UnexpectedToken"},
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
  auto result = run_sim_powershell(wmi_scan_script());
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
  EXPECT_EQ(run_sim_powershell(initial_rto_read_script()).out, "0\n");
  ASSERT_EQ(run_sim_powershell(rto_set()).exit_code, 0);
  Json state = read_machine_state();
  EXPECT_EQ(interface_dword(state, 0, "TcpInitialRto"), 300u);
  EXPECT_EQ(interface_dword(state, 1, "TcpInitialRto"), 300u);
  EXPECT_EQ(run_sim_powershell(initial_rto_read_script()).out, "300\n");
  EXPECT_EQ(run_sim_powershell(initial_rto_remove_script()).exit_code, 0);
  EXPECT_EQ(interface_dword(read_machine_state(), 1, "TcpInitialRto"), std::nullopt);
  EXPECT_EQ(run_sim_powershell(initial_rto_read_script()).out, "0\n");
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
          "No interfaces\nAt line:4 char:21\n+ if (-not $ifaces) { throw 'No interfaces' }\n", 0),
      0u)
      << set.err;
  auto read = run_sim_powershell(initial_rto_read_script());
  EXPECT_EQ(read.exit_code, 0) << read.err;
  EXPECT_EQ(read.out, "");
}

TEST(TcpInterfaceScriptsTest, NagleIsSetOnTheFirstInterfaceAndRemovedFromAll) {
  SandboxedMachine machine;
  EXPECT_EQ(run_sim_powershell(nagle_check_script()).out, "0\n");
  ASSERT_EQ(run_sim_powershell(nagle_apply_script()).exit_code, 0);
  Json state = read_machine_state();
  EXPECT_EQ(interface_dword(state, 0, "TcpAckFrequency"), 1u);
  EXPECT_EQ(interface_dword(state, 0, "TCPNoDelay"), 1u);
  EXPECT_EQ(interface_dword(state, 1, "TcpAckFrequency"), std::nullopt);
  EXPECT_EQ(run_sim_powershell(nagle_check_script()).out, "1\n");
  run_sim_powershell(nagle_remove_script());
  EXPECT_EQ(interface_dword(read_machine_state(), 0, "TCPNoDelay"), std::nullopt);
  EXPECT_EQ(run_sim_powershell(nagle_check_script()).out, "0\n");
}

TEST(TcpInterfaceScriptsTest, AStandardUserCannotWriteTheInterfaceKeys) {
  SandboxedMachine machine("standard-user");
  auto result = run_sim_powershell(rto_set());
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("New-ItemProperty : Requested registry access is not allowed."),
            std::string::npos);
  EXPECT_EQ(run_sim_powershell(initial_rto_read_script()).out, "0\n");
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
    EXPECT_EQ(run_sim_powershell(eee_check_script()).out, "0\n") << profile;
    EXPECT_EQ(run_sim_powershell(eee_set_script("0")).exit_code, 0);
    Json properties = read_machine_state()["adapters"][0]["AdvancedProperties"];
    for (const auto& property : properties) {
      const Json& valid = property["ValidRegistryValues"];
      bool can_be_off = std::find(valid.begin(), valid.end(), Json("0")) != valid.end();
      bool is_eee = property["RegistryKeyword"] != "*JumboPacket";
      EXPECT_EQ(property["RegistryValue"] == "0", is_eee && can_be_off) << profile << property;
    }
    // The property that cannot be turned off keeps the feature on.
    EXPECT_EQ(run_sim_powershell(eee_check_script()).out, "0\n");
    with_machine_state([](Json& state) {
      state["adapters"][0]["AdvancedProperties"].erase(
          state["adapters"][0]["AdvancedProperties"].size() - 2);
      return true;
    });
    EXPECT_EQ(run_sim_powershell(eee_check_script()).out, "1\n") << profile;
  }
}

TEST(TcpGlobalScriptTest, ReadsTheSettingsAsEnumNames) {
  SandboxedMachine machine("amd-nvidia", "ru-RU");
  EXPECT_EQ(run_sim_powershell(tcp_global_read_script()).out,
            "AutoTuningLevelLocal=Normal\nTimestamps=Allowed\nEcnCapability=Enabled\n"
            "ReceiveSideScaling=Enabled\n");
}

TEST(AdapterScriptsTest, DnsGoesToTheFirstActivePhysicalAdapter) {
  SandboxedMachine machine;
  auto result = run_sim_powershell(dns_cloudflare_script());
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
  auto added = run_sim_powershell(defender_add_script(path));
  EXPECT_EQ(added.exit_code, 0) << added.err;
  EXPECT_EQ(read_machine_state()["defender"]["exclusionPaths"], Json::array({path}));
  // An exclusion of a parent folder covers the game folder.
  EXPECT_EQ(run_sim_powershell(defender_check(path + "/game")).out, "1\n");
  run_sim_powershell(defender_remove_script(path));
  EXPECT_EQ(run_sim_powershell(defender_check(path)).out, "0\n");
  auto missing = run_sim_powershell(defender_check(path + "/missing"));
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err.rfind("Folder not found\nAt line:4 char:16\n", 0), 0u) << missing.err;
}

TEST(TimerScriptsTest, AScriptRequestEndsWithItsProcessWhileALivingRequesterHoldsIt) {
  SandboxedMachine machine;
  EXPECT_EQ(run_sim_powershell(timer_query_script()).out, "156250\n");
  EXPECT_EQ(run_sim_powershell(kTimerSet).exit_code, 0);
  EXPECT_EQ(run_sim_powershell(timer_query_script()).out, "156250\n");
  with_machine_state([](Json& state) {
    state["timer"]["requests"].push_back({{"pid", static_cast<uint32_t>(::getpid())},
                                          {"resolution100ns", 5000},
                                          {"renewedAtMs", sim_now_ms()}});
    return true;
  });
  EXPECT_EQ(run_sim_powershell(timer_query_script()).out, "5000\n");
}

TEST(TimerScriptsTest, GlobalTimerResolutionRequestsNeedsAnAdministrator) {
  const std::string script = global_timer_registry_script();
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
  auto counter = run_sim_powershell(cpu_counter_script());
  double load = std::stod(counter.out);
  EXPECT_GE(load, 0.0);
  EXPECT_LE(load, 100.0);

  auto topology = Json::parse(run_sim_powershell(core_topology_script()).out);
  EXPECT_EQ(topology["performanceCores"], Json::array({0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(topology["efficientCores"].size(), 8u);
  EXPECT_EQ(topology["note"], "Heuristic P-core set: first 8 logical CPUs (hybrid WMI limited)");

  EXPECT_EQ(run_sim_powershell(rebar_probe_script()).out, "unknown\n");
}

TEST(MaintenanceScriptsTest, TempCleanupEmptiesTheTempFolder) {
  SandboxedMachine machine;
  read_machine_state();
  fs::path temp = sim_user_temp_folder(machine.sim_home());
  ASSERT_FALSE(fs::is_empty(temp));
  EXPECT_EQ(run_sim_powershell(temp_cleanup_script()).exit_code, 0);
  EXPECT_TRUE(fs::is_directory(temp));
  EXPECT_TRUE(fs::is_empty(temp));
}

TEST(PresentMonDownloadTest, TheDownloadedPresentMonIsValidlySignedAndAnythingElseIsNot) {
  SandboxedMachine machine;
  fs::path tools = machine.data_dir() / "tools";
  fs::create_directories(tools);
  fs::path target = tools / "PresentMon.exe";
  auto download = [](const fs::path& path) {
    return run_sim_powershell(presentmon_download_script(path));
  };
  auto status = [](const fs::path& path) {
    return run_sim_powershell(signature_check_script(path)).out;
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

// Detection's checks gathered into one run as Kelvra writes it, with a deadline of 1 ms.
std::string gathered_checks(const std::vector<DetectionCheck>& checks) {
  return combined_check_script(checks, 1);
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
  auto result = run_sim_powershell(gathered_checks({{"nagle", nagle_check_script()},
                                                    {"missing", defender_check("C:\\absent")},
                                                    {"excluded", defender_check(folder.string())},
                                                    {"it's", initial_rto_read_script()}}));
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
  auto result = run_sim_powershell(
      gathered_checks({{"timer", timer_query_script()}, {"nagle", nagle_check_script()}}));
  ASSERT_EQ(result.exit_code, 0) << result.err;
  EXPECT_EQ(result.out,
            "@@kelvra-check "
            R"({"name":"timer","finished":false,"exitCode":1,"output":"","error":""})"
            "\nWARNING: The module was loaded with a newer version.\n@@kelvra-check "
            R"({"name":"nagle","finished":true,"exitCode":0,"output":"0\r\n","error":""})"
            "\n");
}

TEST(DetectionChecksTest, ARunWithAnUnknownOrExitingCheckIsRefusedWhole) {
  SandboxedMachine machine;
  const std::string add = defender_add_script("C:\\Games");
  const std::string run = gathered_checks({{"add", add}, {"nagle", nagle_check_script()}});
  const std::string cases[] = {
      gathered_checks({{"add", add}, {"stop", "Stop-Computer -Force"}}),
      gathered_checks({{"add", add},
                       {"renamed", replaced(nagle_check_script(), "nagle-check", "nagle-probe")}}),
      // `exit` would end the whole run, not only its check.
      gathered_checks({{"add", add}, {"probe", rebar_probe_script()}}),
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
