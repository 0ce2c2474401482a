#include "platform/powershell_host.h"

namespace kelvra::platform {

std::string_view powershell_host_script() {
  // Each script gets a fresh runspace (opened while the host waits for the next script), so
  // nothing it defines or changes reaches the next one. The script runs through a .NET call so
  // that `exit N` arrives as an exception carrying N; the last statement's $? decides between 0
  // and 1 otherwise, as for powershell -Command (a script left by `return` never reaches that
  // line, and ends with 0). Warnings and host text keep their place in the
  // output; what a script writes to the console itself is taken aside, never onto the frames.
  // The runspaces come from [runspacefactory], where a PowerShell that stands in for Windows' own
  // adds its commands (and may hand a runspace back already open); the host's own shells are named
  // by their full type.
  static constexpr std::string_view script = R"ps(
$ErrorActionPreference = 'Stop'
$kvIn = [Console]::OpenStandardInput()
$kvOut = [Console]::OpenStandardOutput()
$kvUtf8 = New-Object System.Text.UTF8Encoding $false
$kvFolder = [Environment]::CurrentDirectory
function Read-KvBytes([int]$Count) {
  $buffer = New-Object byte[] $Count
  $at = 0
  while ($at -lt $Count) {
    $read = $kvIn.Read($buffer, $at, $Count - $at)
    if ($read -le 0) { return $null }
    $at += $read
  }
  ,$buffer
}
function Read-KvFrame {
  $head = Read-KvBytes 4
  if ($null -eq $head) { return $null }
  $length = [BitConverter]::ToInt32($head, 0)
  if ($length -lt 0) { return $null }
  if ($length -eq 0) { return '' }
  $body = Read-KvBytes $length
  if ($null -eq $body) { return $null }
  $kvUtf8.GetString($body)
}
function Write-KvFrame([string]$Text) {
  $bytes = $kvUtf8.GetBytes($Text)
  $kvOut.Write([BitConverter]::GetBytes([int]$bytes.Length), 0, 4)
  $kvOut.Write($bytes, 0, $bytes.Length)
}
function Open-KvRunspace {
  [Environment]::CurrentDirectory = $kvFolder
  $runspace = [runspacefactory]::CreateRunspace([System.Management.Automation.Runspaces.InitialSessionState]::CreateDefault2())
  if ($runspace.RunspaceStateInfo.State -eq 'BeforeOpen') { $runspace.OpenAsync() }
  $runspace
}
$kvRunner = {
  param($kvText, $kvSink, $kvState)
  $kvState.Exit = 1
  try {
    $null = [scriptblock]::Create($kvText)
    $kvBlock = [scriptblock]::Create($kvText + "`n" + '$kvState.LastOk = $?')
    $kvRun = { param($kvBlock) . $kvBlock 3>&1 6>&1 | ForEach-Object { $kvSink.Add($_) } }
    $null = [scriptblock].GetMethod('InvokeReturnAsIs').Invoke($kvRun, @(, [object[]]@($kvBlock)))
    if ($kvState.LastOk -ne $false) { $kvState.Exit = 0 }
  } catch {
    $kvError = $_.Exception
    while (($kvError -is [System.Reflection.TargetInvocationException] -or $kvError -is [System.Management.Automation.MethodInvocationException]) -and $kvError.InnerException) { $kvError = $kvError.InnerException }
    if ($kvError -is [System.Management.Automation.ExitException]) { $kvState.Exit = [int]$kvError.Argument }
    elseif ($kvError -is [System.Management.Automation.IContainsErrorRecord]) { $kvState.Errors.Add($kvError.ErrorRecord) }
    else { $kvState.Errors.Add($_) }
  }
}.ToString()
Write-KvFrame 'ready'
$kvRunspace = Open-KvRunspace
for (;;) {
  $kvLimit = Read-KvFrame
  if ($null -eq $kvLimit) { break }
  $kvScript = Read-KvFrame
  if ($null -eq $kvScript) { break }
  $kvSink = New-Object System.Collections.Generic.List[object]
  $kvState = @{ Exit = 1; LastOk = $null; Errors = (New-Object System.Collections.Generic.List[object]) }
  $kvConsole = New-Object System.IO.StringWriter
  $kvConsoleErrors = New-Object System.IO.StringWriter
  [Console]::SetOut($kvConsole)
  [Console]::SetError($kvConsoleErrors)
  while ($kvRunspace.RunspaceStateInfo.State -eq 'Opening' -or $kvRunspace.RunspaceStateInfo.State -eq 'BeforeOpen' -or ($kvRunspace.RunspaceStateInfo.State -eq 'Opened' -and $kvRunspace.RunspaceAvailability -ne 'Available')) { Start-Sleep -Milliseconds 1 }
  $kvShell = [System.Management.Automation.PowerShell]::Create()
  $kvShell.Runspace = $kvRunspace
  $null = $kvShell.AddScript($kvRunner).AddArgument($kvScript).AddArgument($kvSink).AddArgument($kvState)
  $kvPending = $kvShell.BeginInvoke()
  $kvStatus = 'stopped'
  if ($kvPending.AsyncWaitHandle.WaitOne([int]$kvLimit)) {
    try { $null = $kvShell.EndInvoke($kvPending) } catch { $kvState.Errors.Add($_) }
    $kvStatus = [string]$kvState.Exit
  } else {
    $kvShell.Stop()
  }
  $kvText = New-Object System.Text.StringBuilder
  $null = $kvText.Append($kvConsole.ToString())
  foreach ($kvItem in $kvSink) {
    if ($kvItem -is [System.Management.Automation.WarningRecord]) { $kvItem = 'WARNING: ' + $kvItem.Message }
    elseif ($kvItem -is [System.Management.Automation.InformationRecord]) { $kvItem = [string]$kvItem.MessageData }
    foreach ($kvLine in ($kvItem | Out-String -Stream)) { $null = $kvText.Append($kvLine).Append([Environment]::NewLine) }
  }
  $kvErrors = New-Object System.Text.StringBuilder
  $null = $kvErrors.Append($kvConsoleErrors.ToString())
  foreach ($kvRecord in $kvShell.Streams.Error) { $null = $kvErrors.Append(($kvRecord | Out-String)) }
  foreach ($kvRecord in $kvState.Errors) { $null = $kvErrors.Append(($kvRecord | Out-String)) }
  Write-KvFrame $kvStatus
  Write-KvFrame $kvText.ToString()
  Write-KvFrame $kvErrors.ToString()
  $kvOut.Flush()
  $kvShell.Dispose()
  $kvRunspace.Dispose()
  $kvRunspace = Open-KvRunspace
}
)ps";
  return script;
}

std::string encode_frame(std::string_view body) {
  auto length = static_cast<uint32_t>(body.size());
  std::string frame;
  frame.reserve(4 + body.size());
  for (int shift = 0; shift < 32; shift += 8) frame.push_back(static_cast<char>(length >> shift));
  frame.append(body);
  return frame;
}

int64_t frame_length(std::string_view header) {
  uint32_t length = 0;
  for (int i = 3; i >= 0; --i) length = (length << 8) | static_cast<unsigned char>(header[i]);
  return (length & 0x80000000u) ? -1 : static_cast<int64_t>(length);
}

bool take_frame(std::string& buffer, std::string& body, bool& malformed) {
  malformed = false;
  if (buffer.size() < 4) return false;
  int64_t length = frame_length(buffer);
  if (length < 0) {
    malformed = true;
    return false;
  }
  if (static_cast<int64_t>(buffer.size() - 4) < length) return false;
  body.assign(buffer, 4, length);
  buffer.erase(0, 4 + static_cast<size_t>(length));
  return true;
}

}  // namespace kelvra::platform
