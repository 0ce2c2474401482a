# Runs one of Kelvra's scripts (in KELVRA_PS_SCRIPT) as Windows PowerShell's -Command would, with
# the Windows-only commands stood in (WindowsStandIns): here, and in every runspace the script makes
# with [powershell]::Create(), as Windows' own runspaces have its cmdlets and registry drives.
$standIns = Join-Path $PSScriptRoot 'WindowsStandIns/WindowsStandIns.psm1'
Import-Module $standIns

# The factory of stand-in runspaces, compiled once into the build folder (a compilation costs more
# than the rest of a run).
$factory = Join-Path $PSScriptRoot '../../build/powershell/stand-ins/KelvraStandInPowerShell.dll'
if (-not (Test-Path -LiteralPath $factory)) {
  $null = New-Item -ItemType Directory -Force -Path (Split-Path $factory)
  $compiled = "$factory.$PID"
  Add-Type -OutputAssembly $compiled -TypeDefinition @'
using System.Management.Automation;
using System.Management.Automation.Runspaces;

public static class KelvraStandInPowerShell {
  public static string StandIns;

  public static PowerShell Create() {
    InitialSessionState state = InitialSessionState.CreateDefault2();
    state.ImportPSModule(new[] { StandIns });
    Runspace runspace = RunspaceFactory.CreateRunspace(state);
    runspace.Open();
    PowerShell shell = PowerShell.Create();
    shell.Runspace = runspace;
    return shell;
  }
}
'@
  Move-Item -LiteralPath $compiled -Destination $factory -Force
}
Add-Type -LiteralPath $factory
[KelvraStandInPowerShell]::StandIns = $standIns
# [powershell] is one of PowerShell's own type accelerators, resolved before any type added later:
# it is pointed at the stand-in's factory in PowerShell's table, and the resolved names forgotten.
$automation = [psobject].Assembly
$accelerators = $automation.GetType('System.Management.Automation.TypeAccelerators')
$accelerators.GetField('builtinTypeAccelerators', 'NonPublic,Static').GetValue($null)['powershell'] = [KelvraStandInPowerShell]
$automation.GetType('System.Management.Automation.Language.TypeCache').GetField('s_cache', 'NonPublic,Static').GetValue($null).Clear()

# The system timer as Windows keeps it: the finest resolution that a live process still requests
# (a request not renewed for 5 seconds lapses), else the default; ntdll.dll's stand-in answers it
# from the file KELVRA_STAND_IN_TIMER names.
$timer = (Get-Content -LiteralPath (Join-Path $env:KELVRA_SIM_HOME 'machine.json') -Raw | ConvertFrom-Json -AsHashtable)['timer']
if ($timer) {
  $now = [DateTimeOffset]::UtcNow.ToUnixTimeMilliseconds()
  $current = [uint32]$timer['defaultResolution100ns']
  foreach ($request in @($timer['requests'])) {
    if (-not $request -or $now - [int64]$request['renewedAtMs'] -ge 5000) { continue }
    if (-not (Test-Path -LiteralPath "/proc/$($request['pid'])")) { continue }
    $current = [Math]::Min($current, [uint32]$request['resolution100ns'])
  }
  # .NET keeps its own copy of the environment: the native stand-in reads a file.
  Set-Content -LiteralPath $env:KELVRA_STAND_IN_TIMER -NoNewline -Value "$($timer['defaultResolution100ns']) $($timer['finestResolution100ns']) $current"
}

. ([scriptblock]::Create($env:KELVRA_PS_SCRIPT))
