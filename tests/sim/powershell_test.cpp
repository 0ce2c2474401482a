// Kelvra's fixed scripts sent through the simulated PowerShell.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "sim/machine_state.h"
#include "sim/processes.h"
#include "sim/registry_store.h"
#include "sim/tool_folder.h"
#include "sim_test_support.h"
#include "support/temp_dir.h"

namespace kelvra::sim {
namespace {

namespace fs = std::filesystem;
using testing::run_sim_powershell;
using testing::SandboxedMachine;

constexpr const char* kInterfaces =
    "SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces";

const std::string kScanScript = R"(
$cpu = Get-CimInstance Win32_Processor | Select-Object -First 1
$gpu = Get-CimInstance Win32_VideoController | Where-Object { $_.Name -notmatch 'Microsoft Basic' } | Select-Object -First 1
$cs = Get-CimInstance Win32_ComputerSystem
$os = Get-CimInstance Win32_OperatingSystem
$board = Get-CimInstance Win32_BaseBoard | Select-Object -First 1
$bios = Get-CimInstance Win32_BIOS | Select-Object -First 1
$disks = Get-CimInstance Win32_DiskDrive | Select-Object Model, Size, MediaType
$monitors = @()
try {
  Get-CimInstance -Namespace root/wmi -ClassName WmiMonitorID -ErrorAction Stop | ForEach-Object {
    $name = ($_.UserFriendlyName | ForEach-Object { [char]$_ }) -join ''
    $monitors += @{ name = $name.Trim([char]0); refreshHz = $null; resolution = $null }
  }
} catch {}
@{
  scanWarnings = @()
} | ConvertTo-Json -Compress -Depth 6
)";

const std::string kRtoSet = R"(
$ifaces = Get-ChildItem 'HKLM:\SYSTEM\CurrentControlSet\Services\Tcpip\Parameters\Interfaces'
if (-not $ifaces) { throw 'No interfaces' }
foreach ($k in $ifaces) {
  New-ItemProperty -Path $k.PSPath -Name 'TcpInitialRto' -Value 300 -PropertyType DWord -Force | Out-Null
}
)";
const std::string kRtoRemove = R"(
$ifaces = Get-ChildItem 'HKLM:\SYSTEM\CurrentControlSet\Services\Tcpip\Parameters\Interfaces' -ErrorAction SilentlyContinue
foreach ($k in $ifaces) {
  Remove-ItemProperty -Path $k.PSPath -Name 'TcpInitialRto' -ErrorAction SilentlyContinue
}
)";
const std::string kRtoRead = R"(
$k = Get-ChildItem 'HKLM:\SYSTEM\CurrentControlSet\Services\Tcpip\Parameters\Interfaces' -ErrorAction SilentlyContinue | Select-Object -First 1
if (-not $k) { exit 1 }
$v = (Get-ItemProperty $k.PSPath -ErrorAction SilentlyContinue).TcpInitialRto
if ($null -eq $v) { '0' } else { [string]$v }
)";
const std::string kNagleApply = R"(
$k = Get-ChildItem 'HKLM:\SYSTEM\CurrentControlSet\Services\Tcpip\Parameters\Interfaces' | Select-Object -First 1
if (-not $k) { throw 'No interfaces' }
New-ItemProperty -Path $k.PSPath -Name 'TcpAckFrequency' -Value 1 -PropertyType DWord -Force | Out-Null
New-ItemProperty -Path $k.PSPath -Name 'TCPNoDelay' -Value 1 -PropertyType DWord -Force | Out-Null
)";
const std::string kNagleRemove = R"(
$ifaces = Get-ChildItem 'HKLM:\SYSTEM\CurrentControlSet\Services\Tcpip\Parameters\Interfaces' -ErrorAction SilentlyContinue
foreach ($k in $ifaces) {
  Remove-ItemProperty -Path $k.PSPath -Name 'TcpAckFrequency' -ErrorAction SilentlyContinue
  Remove-ItemProperty -Path $k.PSPath -Name 'TCPNoDelay' -ErrorAction SilentlyContinue
}
)";
const std::string kNagleCheck = R"(
$k = Get-ChildItem 'HKLM:\SYSTEM\CurrentControlSet\Services\Tcpip\Parameters\Interfaces' | Select-Object -First 1
if (-not $k) { '0' } else {
  $v = (Get-ItemProperty $k.PSPath -ErrorAction SilentlyContinue).TcpAckFrequency
  if ($v -eq 1) { '1' } else { '0' }
}
)";
const std::string kEeeSet = R"(
Get-NetAdapter -Physical -ErrorAction SilentlyContinue | ForEach-Object {
  Set-NetAdapterAdvancedProperty -Name $_.Name -DisplayName 'Energy Efficient Ethernet' -DisplayValue 'Disabled' -ErrorAction SilentlyContinue
}
)";
const std::string kEeeCheck = R"(
$bad = Get-NetAdapter -Physical | ForEach-Object {
  $p = Get-NetAdapterAdvancedProperty -Name $_.Name -DisplayName 'Energy Efficient Ethernet' -ErrorAction SilentlyContinue
  if ($p -and $p.DisplayValue -match 'Enabled') { $true }
} | Where-Object { $_ }
if ($bad) { '0' } else { '1' }
)";
const std::string kTimerQuery = R"(
Add-Type @"
using System.Runtime.InteropServices;
public class KvTimer {
  [DllImport("ntdll.dll")] public static extern int NtQueryTimerResolution(out uint Min, out uint Max, out uint Cur);
}
"@
[uint32]$min=0; [uint32]$max=0; [uint32]$cur=0
[KvTimer]::NtQueryTimerResolution([ref]$min,[ref]$max,[ref]$cur) | Out-Null
$cur
)";
const std::string kTimerSet = R"(
Add-Type @"
using System.Runtime.InteropServices;
public class KvTimerSet {
  [DllImport("ntdll.dll")] public static extern int NtSetTimerResolution(uint Desired, bool Set, out uint Current);
}
"@
[uint32]$c=0
[KvTimerSet]::NtSetTimerResolution(5000, $true, [ref]$c) | Out-Null
)";
const std::string kRestorePoint =
    "Checkpoint-Computer -Description 'Kelvra optimization session' -RestorePointType "
    "'MODIFY_SETTINGS'";

std::string defender_check(const std::string& quoted_path) {
  return "\n$p = (Resolve-Path '" + quoted_path +
         "' -ErrorAction SilentlyContinue).Path\nif (-not $p) { exit 2 }\n$p = "
         "$p.TrimEnd('\\').ToLower()\n"
         "$eps = @(Get-MpPreference -ErrorAction SilentlyContinue).ExclusionPath\nif (-not $eps) { "
         "'0'; exit }\n"
         "foreach ($e in $eps) {\n  $x = $e.TrimEnd('\\').ToLower()\n"
         "  if ($x -eq $p -or $x.StartsWith($p) -or $p.StartsWith($x)) { '1'; exit }\n}\n'0'\n";
}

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

TEST(PowerShellTest, RecognisersTolerateOtherIndentationAndLineBreaks) {
  SandboxedMachine machine;
  std::string reflowed = kRtoRead;
  for (auto& c : reflowed) {
    if (c == '\n') c = ' ';
  }
  EXPECT_EQ(run_sim_powershell("\r\n" + reflowed + "\r\n").out, "0\n");
}

struct ScanCase {
  std::string profile;
  std::string gpu_vendor;
  Json vram;
  std::string first_monitor;
  std::string windows;
};

class WmiScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(WmiScanTest, PrintsTheCompressedObjectOfTheProfile) {
  const ScanCase& c = GetParam();
  SandboxedMachine machine(c.profile);
  auto result = run_sim_powershell(kScanScript);
  ASSERT_EQ(result.exit_code, 0) << result.err;
  ASSERT_EQ(result.out.find('\n'), result.out.size() - 1) << "one compressed line";
  Json report = Json::parse(result.out);
  EXPECT_EQ(report["cpu"]["generationHint"], "");
  EXPECT_EQ(report["cpu"]["model"].get<std::string>().back() != ' ', true);
  EXPECT_EQ(report["gpu"]["vendor"], c.gpu_vendor);
  EXPECT_EQ(report["gpu"]["vramMb"], c.vram);
  EXPECT_TRUE(report["storage"].is_array());
  EXPECT_EQ(report["storage"][0]["kind"], "SSD/NVMe");
  EXPECT_TRUE(report["monitors"].is_array());
  EXPECT_EQ(report["monitors"][0]["name"], c.first_monitor);
  EXPECT_EQ(report["windows"]["version"], c.windows);
  EXPECT_EQ(report["ram"]["ratedSpeedMhz"], nullptr);
  EXPECT_EQ(report["scanWarnings"], Json::array());
}

INSTANTIATE_TEST_SUITE_P(
    Profiles, WmiScanTest,
    ::testing::Values(ScanCase{"amd-nvidia", "NVIDIA", 4095, "VG27AQML1A",
                               "Microsoft Windows 11 Pro"},
                      ScanCase{"amd-radeon", "Advanced Micro Devices, Inc.", 4095, "GIGABYTE M27Q",
                               "Microsoft Windows 11 Pro"},
                      ScanCase{"server-hyperv", "Microsoft", nullptr, "Primary",
                               "Microsoft Windows Server 2022 Datacenter"}),
    [](const auto& info) {
      std::string name = info.param.profile;
      std::replace(name.begin(), name.end(), '-', '_');
      return name;
    });

TEST(RestorePointTest, MadeOnceThenSkippedWithAWarningThatStopMakesAFailure) {
  SandboxedMachine machine;
  auto first = run_sim_powershell(kRestorePoint);
  EXPECT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(read_machine_state()["systemRestore"]["points"].size(), 1u);

  auto skipped = run_sim_powershell(kRestorePoint);
  EXPECT_EQ(skipped.exit_code, 0);
  EXPECT_EQ(skipped.out.rfind(
                "WARNING: A new system restore point cannot be created because one has already "
                "been created within the past 1440 minutes.",
                0),
            0u)
      << skipped.out;

  auto stopped = run_sim_powershell(kRestorePoint + " -WarningAction Stop");
  EXPECT_EQ(stopped.exit_code, 1);
  EXPECT_NE(stopped.err.find("is set to Stop: A new system restore point cannot be created"),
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
  EXPECT_EQ(run_sim_powershell(kRestorePoint + " -WarningAction Stop").exit_code, 0);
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
  EXPECT_EQ(run_sim_powershell(kRtoRead).out, "0\n");
  ASSERT_EQ(run_sim_powershell(kRtoSet).exit_code, 0);
  Json state = read_machine_state();
  EXPECT_EQ(interface_dword(state, 0, "TcpInitialRto"), 300u);
  EXPECT_EQ(interface_dword(state, 1, "TcpInitialRto"), 300u);
  EXPECT_EQ(run_sim_powershell(kRtoRead).out, "300\n");
  EXPECT_EQ(run_sim_powershell(kRtoRemove).exit_code, 0);
  EXPECT_EQ(interface_dword(read_machine_state(), 1, "TcpInitialRto"), std::nullopt);
  EXPECT_EQ(run_sim_powershell(kRtoRead).out, "0\n");
}

TEST(TcpInterfaceScriptsTest, WithoutInterfaceKeysTheSetScriptThrowsAndTheReadExitsOne) {
  SandboxedMachine machine;
  with_machine_state([](Json& state) {
    Json kept = Json::object();
    for (auto it = state["registry"]["HKLM"].begin(); it != state["registry"]["HKLM"].end(); ++it) {
      if (it.key().find("Interfaces\\") == std::string::npos) kept[it.key()] = it.value();
    }
    state["registry"]["HKLM"] = kept;
    return true;
  });
  auto set = run_sim_powershell(kRtoSet);
  EXPECT_EQ(set.exit_code, 1);
  EXPECT_EQ(
      set.err.rfind(
          "No interfaces\nAt line:3 char:21\n+ if (-not $ifaces) { throw 'No interfaces' }\n", 0),
      0u)
      << set.err;
  EXPECT_EQ(run_sim_powershell(kRtoRead).exit_code, 1);
}

TEST(TcpInterfaceScriptsTest, NagleIsSetOnTheFirstInterfaceAndRemovedFromAll) {
  SandboxedMachine machine;
  EXPECT_EQ(run_sim_powershell(kNagleCheck).out, "0\n");
  ASSERT_EQ(run_sim_powershell(kNagleApply).exit_code, 0);
  Json state = read_machine_state();
  EXPECT_EQ(interface_dword(state, 0, "TcpAckFrequency"), 1u);
  EXPECT_EQ(interface_dword(state, 0, "TCPNoDelay"), 1u);
  EXPECT_EQ(interface_dword(state, 1, "TcpAckFrequency"), std::nullopt);
  EXPECT_EQ(run_sim_powershell(kNagleCheck).out, "1\n");
  run_sim_powershell(kNagleRemove);
  EXPECT_EQ(interface_dword(read_machine_state(), 0, "TCPNoDelay"), std::nullopt);
  EXPECT_EQ(run_sim_powershell(kNagleCheck).out, "0\n");
}

TEST(TcpInterfaceScriptsTest, AStandardUserCannotWriteTheInterfaceKeys) {
  SandboxedMachine machine("standard-user");
  auto result = run_sim_powershell(kRtoSet);
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_NE(result.err.find("New-ItemProperty : Requested registry access is not allowed."),
            std::string::npos);
  EXPECT_EQ(run_sim_powershell(kRtoRead).out, "0\n");
}

TEST(AdapterScriptsTest, EnergyEfficientEthernetIsTurnedOffOnPhysicalAdapters) {
  SandboxedMachine machine;
  EXPECT_EQ(run_sim_powershell(kEeeCheck).out, "0\n");
  EXPECT_EQ(run_sim_powershell(kEeeSet).exit_code, 0);
  EXPECT_EQ(read_machine_state()["adapters"][0]["EnergyEfficientEthernet"], "Disabled");
  EXPECT_EQ(run_sim_powershell(kEeeCheck).out, "1\n");
}

TEST(AdapterScriptsTest, DnsGoesToTheFirstActivePhysicalAdapter) {
  SandboxedMachine machine;
  auto result = run_sim_powershell(
      "\n$if = Get-NetAdapter -Physical | Where-Object Status -eq 'Up' | Select-Object -First 1\n"
      "if (-not $if) { throw 'No active adapter' }\n"
      "Set-DnsClientServerAddress -InterfaceIndex $if.ifIndex -ServerAddresses "
      "@('1.1.1.1','1.0.0.1')\n");
  EXPECT_EQ(result.exit_code, 0) << result.err;
  Json adapters = read_machine_state()["adapters"];
  EXPECT_EQ(adapters[0]["DnsServers"], Json::array({"1.1.1.1", "1.0.0.1"}));
  EXPECT_EQ(adapters[1]["DnsServers"], Json::array());
}

TEST(DefenderScriptsTest, AddCheckAndRemoveAnExclusionWithAQuoteInThePath) {
  SandboxedMachine machine;
  fs::path folder = machine.sim_home() / "drive_d" / "Games" / "Kelvra's Library";
  fs::create_directories(folder / "game");
  std::string quoted = folder.string();
  for (size_t at = quoted.find('\''); at != std::string::npos; at = quoted.find('\'', at + 2))
    quoted.insert(at, "'");

  EXPECT_EQ(run_sim_powershell(defender_check(quoted + "/game")).out, "0\n");
  auto added =
      run_sim_powershell("Add-MpPreference -ExclusionPath '" + quoted + "' -ErrorAction Stop");
  EXPECT_EQ(added.exit_code, 0) << added.err;
  EXPECT_EQ(read_machine_state()["defender"]["exclusionPaths"], Json::array({folder.string()}));
  // An exclusion of a parent folder covers the game folder.
  EXPECT_EQ(run_sim_powershell(defender_check(quoted + "/game")).out, "1\n");
  run_sim_powershell("Remove-MpPreference -ExclusionPath '" + quoted +
                     "' -ErrorAction SilentlyContinue");
  EXPECT_EQ(run_sim_powershell(defender_check(quoted)).out, "0\n");
  EXPECT_EQ(run_sim_powershell(defender_check(quoted + "/missing")).exit_code, 2);
}

TEST(TimerScriptsTest, AScriptRequestEndsWithItsProcessWhileALivingRequesterHoldsIt) {
  SandboxedMachine machine;
  EXPECT_EQ(run_sim_powershell(kTimerQuery).out, "156250\n");
  EXPECT_EQ(run_sim_powershell(kTimerSet).exit_code, 0);
  EXPECT_EQ(run_sim_powershell(kTimerQuery).out, "156250\n");
  with_machine_state([](Json& state) {
    state["timer"]["requests"].push_back({{"pid", static_cast<uint32_t>(::getpid())},
                                          {"resolution100ns", 5000},
                                          {"renewedAtMs", sim_now_ms()}});
    return true;
  });
  EXPECT_EQ(run_sim_powershell(kTimerQuery).out, "5000\n");
}

TEST(TimerScriptsTest, GlobalTimerResolutionRequestsNeedsAnAdministrator) {
  const std::string script =
      "\nNew-ItemProperty -Path 'HKLM:\\SYSTEM\\CurrentControlSet\\Control\\Session "
      "Manager\\kernel' -Name "
      "GlobalTimerResolutionRequests -Value 1 -PropertyType DWord -Force | Out-Null\n";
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

TEST(SystemScriptsTest, CounterTopologyProbeAndProcesses) {
  SandboxedMachine machine;
  testing::ScopedEnv fast("KELVRA_SIM_TIME_SCALE", "0.001");
  auto counter = run_sim_powershell(
      "(Get-Counter '\\Processor(_Total)\\% Processor Time' -SampleInterval 1 -MaxSamples "
      "1).CounterSamples.CookedValue");
  double load = std::stod(counter.out);
  EXPECT_GE(load, 0.0);
  EXPECT_LE(load, 100.0);

  auto topology = Json::parse(
      run_sim_powershell("\n$phys = (Get-CimInstance Win32_Processor | Measure-Object -Property "
                         "NumberOfCores -Sum).Sum\n"
                         "$log = (Get-CimInstance Win32_ComputerSystem).NumberOfLogicalProcessors\n"
                         "@{ performanceCores = $perf; efficientCores = $eff; note = \"Heuristic "
                         "P-core set: first $pCount logical CPUs "
                         "(hybrid WMI limited)\" } | ConvertTo-Json -Compress\n")
          .out);
  EXPECT_EQ(topology["performanceCores"], Json::array({0, 1, 2, 3, 4, 5, 6, 7}));
  EXPECT_EQ(topology["efficientCores"].size(), 8u);
  EXPECT_EQ(topology["note"], "Heuristic P-core set: first 8 logical CPUs (hybrid WMI limited)");

  EXPECT_EQ(run_sim_powershell(
                "\n$dev = Get-PnpDevice -Class Display -Status OK -ErrorAction SilentlyContinue | "
                "Select-Object -First 1\nif (-not $dev) { 'unknown' ; exit }\n$res = "
                "Get-PnpDeviceProperty -InstanceId $dev.InstanceId -KeyName "
                "'DEVPKEY_Device_LocationPaths' -ErrorAction SilentlyContinue\n'unknown'\n")
                .out,
            "unknown\n");

  uint32_t pid = 0;
  with_machine_state([&](Json& state) {
    pid = sim_start_process(state, "cs2.exe", "cs2.exe");
    return true;
  });
  EXPECT_EQ(run_sim_powershell(
                "\n$names = @('cs2','dota2')\nforeach ($n in $names) {\n  Get-Process -Name $n "
                "-ErrorAction SilentlyContinue | ForEach-Object { $_.Id }\n}\n")
                .out,
            std::to_string(pid) + "\n");
}

TEST(MaintenanceScriptsTest, StandbyListIsNoCmdletAndTempCleanupEmptiesTheTempFolder) {
  SandboxedMachine machine;
  auto standby =
      run_sim_powershell("Empty-StandbyList -StandbyListType 0 -ErrorAction SilentlyContinue");
  EXPECT_EQ(standby.exit_code, 1);
  EXPECT_NE(standby.err.find("The term 'Empty-StandbyList' is not recognized"), std::string::npos);

  read_machine_state();
  fs::path temp = sim_user_temp_folder(machine.sim_home());
  ASSERT_FALSE(fs::is_empty(temp));
  EXPECT_EQ(
      run_sim_powershell(
          "Get-ChildItem $env:TEMP -ErrorAction SilentlyContinue | Remove-Item -Recurse -Force "
          "-ErrorAction SilentlyContinue")
          .exit_code,
      0);
  EXPECT_TRUE(fs::is_directory(temp));
  EXPECT_TRUE(fs::is_empty(temp));
}

TEST(PresentMonDownloadTest, TheDownloadedPresentMonIsValidlySignedAndAnythingElseIsNot) {
  SandboxedMachine machine;
  fs::path tools = machine.data_dir() / "tools";
  fs::create_directories(tools);
  fs::path target = tools / "PresentMon.exe";
  auto download = run_sim_powershell(
      "Invoke-WebRequest -Uri 'https://example.invalid/PresentMon-2.3.1-x64.exe' "
      "-OutFile '" +
      target.string() + "' -UseBasicParsing");
  ASSERT_EQ(download.exit_code, 0) << download.err;
  EXPECT_TRUE(fs::equivalent(target, sim_executable()));
  EXPECT_EQ(
      run_sim_powershell("(Get-AuthenticodeSignature -FilePath '" + target.string() + "').Status")
          .out,
      "Valid\n");
  std::ofstream(tools / "other.exe") << "MZ";
  EXPECT_EQ(run_sim_powershell("(Get-AuthenticodeSignature -FilePath '" +
                               (tools / "other.exe").string() + "').Status")
                .out,
            "NotSigned\n");
  auto missing_folder =
      run_sim_powershell("Invoke-WebRequest -Uri 'https://example.invalid/p.exe' -OutFile '" +
                         (tools / "absent" / "p.exe").string() + "' -UseBasicParsing");
  EXPECT_EQ(missing_folder.exit_code, 1);
}

}  // namespace
}  // namespace kelvra::sim
