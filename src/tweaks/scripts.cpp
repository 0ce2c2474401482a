#include "tweaks/scripts.h"

#include <fmt/format.h>

#include "core/text.h"
#include "platform/process_runner.h"

namespace kelvra {
namespace {

constexpr const char* kInterfacesKey =
    R"('HKLM:\SYSTEM\CurrentControlSet\Services\Tcpip\Parameters\Interfaces')";

// The keywords as a PowerShell array's items.
std::string eee_keyword_list() {
  std::string list;
  for (const char* keyword : kEeeKeywords) {
    list += fmt::format("{}'{}'", list.empty() ? "" : ",", quote_ps(keyword));
  }
  return list;
}

}  // namespace

std::string nagle_apply_script() {
  return fmt::format(
      "\n$k = Get-ChildItem {} | Select-Object -First 1\n"
      "if (-not $k) {{ throw 'No interfaces' }}\n"
      "New-ItemProperty -Path $k.PSPath -Name 'TcpAckFrequency' -Value 1 -PropertyType DWord "
      "-Force | Out-Null\n"
      "New-ItemProperty -Path $k.PSPath -Name 'TCPNoDelay' -Value 1 -PropertyType DWord -Force | "
      "Out-Null\n",
      kInterfacesKey);
}

std::string eee_set_script(const std::string& registry_value) {
  return fmt::format(
      "\n$kw = @({})\n"
      "Get-NetAdapter -Physical -ErrorAction SilentlyContinue | ForEach-Object {{\n"
      "  $_ | Get-NetAdapterAdvancedProperty -ErrorAction SilentlyContinue |\n"
      "    Where-Object {{ $kw -contains $_.RegistryKeyword -and $_.ValidRegistryValues "
      "-contains '{}' }} |\n"
      "    ForEach-Object {{ $_ | Set-NetAdapterAdvancedProperty -RegistryValue '{}' -ErrorAction "
      "SilentlyContinue }}\n"
      "}}\n",
      eee_keyword_list(), quote_ps(registry_value), quote_ps(registry_value));
}

std::string temp_cleanup_script() {
  return "Get-ChildItem $env:TEMP -ErrorAction SilentlyContinue | Remove-Item -Recurse -Force "
         "-ErrorAction SilentlyContinue";
}

std::string dns_cloudflare_script() {
  return "\n$if = Get-NetAdapter -Physical | Where-Object Status -eq 'Up' | Select-Object -First "
         "1\n"
         "if (-not $if) { throw 'No active adapter' }\n"
         "Set-DnsClientServerAddress -InterfaceIndex $if.ifIndex -ServerAddresses "
         "@('1.1.1.1','1.0.0.1')\n";
}

std::string initial_rto_set_script(uint32_t value) {
  return fmt::format(
      "\n$ifaces = Get-ChildItem {}\n"
      "if (-not $ifaces) {{ throw 'No interfaces' }}\n"
      "foreach ($k in $ifaces) {{\n"
      "  New-ItemProperty -Path $k.PSPath -Name 'TcpInitialRto' -Value {} -PropertyType DWord "
      "-Force | Out-Null\n"
      "}}\n",
      kInterfacesKey, value);
}

std::string initial_rto_remove_script() {
  return fmt::format(
      "\n$ifaces = Get-ChildItem {} -ErrorAction SilentlyContinue\n"
      "foreach ($k in $ifaces) {{\n"
      "  Remove-ItemProperty -Path $k.PSPath -Name 'TcpInitialRto' -ErrorAction SilentlyContinue\n"
      "}}\n",
      kInterfacesKey);
}

std::string initial_rto_read_script() {
  return fmt::format(
      "\n$k = Get-ChildItem {} -ErrorAction SilentlyContinue | Select-Object -First 1\n"
      "if ($k) {{\n"
      "  $v = (Get-ItemProperty $k.PSPath -ErrorAction SilentlyContinue).TcpInitialRto\n"
      "  if ($null -eq $v) {{ '0' }} else {{ [string]$v }}\n"
      "}}\n",
      kInterfacesKey);
}

std::string nagle_remove_script() {
  return fmt::format(
      "\n$ifaces = Get-ChildItem {} -ErrorAction SilentlyContinue\n"
      "foreach ($k in $ifaces) {{\n"
      "  Remove-ItemProperty -Path $k.PSPath -Name 'TcpAckFrequency' -ErrorAction "
      "SilentlyContinue\n"
      "  Remove-ItemProperty -Path $k.PSPath -Name 'TCPNoDelay' -ErrorAction SilentlyContinue\n"
      "}}\n",
      kInterfacesKey);
}

std::string nagle_check_script() {
  return fmt::format(
      "\n$k = Get-ChildItem {} | Select-Object -First 1\n"
      "if (-not $k) {{ '0' }} else {{\n"
      "  $v = (Get-ItemProperty $k.PSPath -ErrorAction SilentlyContinue).TcpAckFrequency\n"
      "  if ($v -eq 1) {{ '1' }} else {{ '0' }}\n"
      "}}\n",
      kInterfacesKey);
}

std::string eee_check_script() {
  return fmt::format(
      "\n$kw = @({})\n"
      "$on = Get-NetAdapter -Physical | ForEach-Object {{\n"
      "  $_ | Get-NetAdapterAdvancedProperty -ErrorAction SilentlyContinue |\n"
      "    Where-Object {{ $kw -contains $_.RegistryKeyword -and [string]$_.RegistryValue -ne "
      "'0' }}\n"
      "}}\n"
      "if ($on) {{ '0' }} else {{ '1' }}\n",
      eee_keyword_list());
}

std::string tcp_global_read_script() {
  return "\n$t = Get-NetTCPSetting -SettingName Internet -ErrorAction Stop\n"
         "$o = Get-NetOffloadGlobalSetting -ErrorAction Stop\n"
         "\"AutoTuningLevelLocal=$($t.AutoTuningLevelLocal)\"\n"
         "\"Timestamps=$($t.Timestamps)\"\n"
         "\"EcnCapability=$($t.EcnCapability)\"\n"
         "\"ReceiveSideScaling=$($o.ReceiveSideScaling)\"\n";
}

std::string defender_add_script(const std::string& folder) {
  return fmt::format("Add-MpPreference -ExclusionPath '{}' -ErrorAction Stop", quote_ps(folder));
}

std::string defender_check_script(const std::string& folder) {
  return fmt::format(
      "\n$p = (Resolve-Path -LiteralPath '{}' -ErrorAction SilentlyContinue).Path\n"
      "if (-not $p) {{ throw 'Folder not found' }}\n"
      "$p = $p.TrimEnd('\\').ToLower()\n"
      "$eps = @(Get-MpPreference -ErrorAction SilentlyContinue).ExclusionPath\n"
      "if (-not $eps) {{ '0'; return }}\n"
      "foreach ($e in $eps) {{\n"
      "  $x = $e.TrimEnd('\\').ToLower()\n"
      "  if ($x -eq $p -or $x.StartsWith($p) -or $p.StartsWith($x)) {{ '1'; return }}\n"
      "}}\n"
      "'0'\n",
      quote_ps(folder));
}

std::string defender_remove_script(const std::string& folder) {
  return fmt::format("Remove-MpPreference -ExclusionPath '{}' -ErrorAction SilentlyContinue",
                     quote_ps(folder));
}

std::string interface_keys_script() {
  return fmt::format(
      "Get-ChildItem {} -ErrorAction SilentlyContinue | ForEach-Object {{ $_.PSChildName }}",
      kInterfacesKey);
}

std::string eee_read_script() {
  return fmt::format(
      "\n$kw = @({})\n"
      "$rows = @(Get-NetAdapter -Physical -ErrorAction SilentlyContinue | ForEach-Object {{\n"
      "  $_ | Get-NetAdapterAdvancedProperty -ErrorAction SilentlyContinue |\n"
      "    Where-Object {{ $kw -contains $_.RegistryKeyword }} |\n"
      "    ForEach-Object {{ [ordered]@{{ name = $_.Name; keyword = $_.RegistryKeyword; value = "
      "[string]$_.RegistryValue }} }}\n"
      "}})\n"
      "ConvertTo-Json -InputObject $rows -Compress\n",
      eee_keyword_list());
}

std::string eee_restore_script(const std::string& adapter, const std::string& keyword,
                               const std::string& registry_value) {
  return fmt::format(
      "Set-NetAdapterAdvancedProperty -Name '{}' -RegistryKeyword '{}' -RegistryValue '{}' "
      "-ErrorAction Stop",
      quote_ps(adapter), quote_ps(keyword), quote_ps(registry_value));
}

std::string dns_read_script() {
  return "\n$if = Get-NetAdapter -Physical | Where-Object Status -eq 'Up' | Select-Object -First "
         "1\n"
         "if (-not $if) { throw 'No active adapter' }\n"
         "$s = @((Get-DnsClientServerAddress -InterfaceIndex $if.ifIndex -AddressFamily "
         "IPv4).ServerAddresses)\n"
         "$ns = (Get-ItemProperty -LiteralPath "
         "('HKLM:\\SYSTEM\\CurrentControlSet\\Services\\Tcpip\\Parameters\\Interfaces\\' + "
         "$if.InterfaceGuid) -Name NameServer -ErrorAction SilentlyContinue).NameServer\n"
         "ConvertTo-Json -InputObject ([ordered]@{ ifIndex = $if.ifIndex; servers = $s; "
         "fromDhcp = [string]::IsNullOrEmpty($ns) }) -Compress\n";
}

std::string dns_restore_script(uint32_t interface_index, const std::vector<std::string>& servers) {
  std::string list;
  for (const auto& server : servers) {
    list += fmt::format("{}'{}'", list.empty() ? "" : ",", quote_ps(server));
  }
  return fmt::format(
      "Set-DnsClientServerAddress -InterfaceIndex {} -ServerAddresses @({}) -ErrorAction Stop",
      interface_index, list);
}

std::string dns_reset_script(uint32_t interface_index) {
  return fmt::format(
      "Set-DnsClientServerAddress -InterfaceIndex {} -ResetServerAddresses -ErrorAction Stop",
      interface_index);
}

std::string defender_list_script() {
  return "ConvertTo-Json -InputObject @((Get-MpPreference -ErrorAction Stop).ExclusionPath | "
         "Where-Object { $_ }) -Compress";
}

std::string combined_check_script(const std::vector<DetectionCheck>& checks, int64_t limit_ms) {
  std::string script = fmt::format(
      "\n$kvLimitMs = {}\n"
      "$kvRuns = [ordered]@{{}}\n"
      "function Start-KvCheck([string]$Name, [scriptblock]$Check) {{\n"
      "  $shell = [powershell]::Create().AddScript($Check.ToString())\n"
      "  $kvRuns[$Name] = @{{ Shell = $shell; Pending = $shell.BeginInvoke() }}\n"
      "}}\n",
      limit_ms);
  // Check scripts stay at the start of their lines: a here-string closes only there.
  for (const auto& check : checks) {
    script += fmt::format("Start-KvCheck '{}' {{\n{}\n}}\n", quote_ps(check.name), check.script);
  }
  return script +
         "$kvDeadline = [DateTime]::UtcNow.AddMilliseconds($kvLimitMs)\n"
         "foreach ($kvName in @($kvRuns.Keys)) {\n"
         "  $kvRun = $kvRuns[$kvName]\n"
         "  $kvLeft = [int][Math]::Max(0, ($kvDeadline - [DateTime]::UtcNow).TotalMilliseconds)\n"
         "  $kvAnswer = [ordered]@{ name = $kvName; finished = $false; exitCode = 1; output = ''; "
         "error = '' }\n"
         "  if ($kvRun.Pending.AsyncWaitHandle.WaitOne($kvLeft)) {\n"
         "    $kvAnswer.finished = $true\n"
         "    try {\n"
         "      $kvAnswer.output = $kvRun.Shell.EndInvoke($kvRun.Pending) | Out-String\n"
         "      $kvAnswer.exitCode = 0\n"
         "    } catch {\n"
         "      $kvAnswer.error = $_.Exception.GetBaseException().Message\n"
         "    }\n"
         "  } else {\n"
         "    $null = $kvRun.Shell.BeginStop($null, $null)\n"
         "  }\n"
         "  '" +
         std::string(kCheckAnswerMarker) +
         "' + (ConvertTo-Json -InputObject $kvAnswer -Compress)\n"
         "}\n";
}

std::map<std::string, CheckAnswer> marked_check_answers(std::string_view output) {
  std::map<std::string, CheckAnswer> answers;
  for (std::string_view line : split_lines(output)) {
    size_t marker = line.find(kCheckAnswerMarker);
    if (marker == std::string_view::npos) continue;
    try {
      auto answer = read_record<CheckAnswer>(
          parse_json(trim_ascii(line.substr(marker + kCheckAnswerMarker.size()))), "");
      std::string name = answer.name;
      answers.emplace(std::move(name), std::move(answer));
    } catch (const nlohmann::json::exception&) {
      // A line that does not read answers for no check; that check reads as unanswered.
    }
  }
  return answers;
}

}  // namespace kelvra
