# Runs one of Kelvra's scripts (in KELVRA_PS_SCRIPT) as Windows PowerShell's -Command would, with
# the Windows-only commands stood in (WindowsStandIns): here, and in every runspace the script makes
# with [powershell]::Create() or [runspacefactory]::CreateRunspace(state), as Windows' own
# runspaces have its cmdlets and registry drives. Kelvra's PowerShell host is such a script: each
# script it runs gets its runspace from [runspacefactory].
$standIns = Join-Path $PSScriptRoot 'WindowsStandIns/WindowsStandIns.psm1'
Import-Module $standIns

# The factory of stand-in runspaces, compiled once into the build folder (a compilation costs more
# than the rest of a run).
$factory = Join-Path $PSScriptRoot '../../build/powershell/stand-ins/KelvraStandInFactories.dll'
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

public static class KelvraStandInRunspaceFactory {
  public static Runspace CreateRunspace(InitialSessionState state) {
    state.ImportPSModule(new[] { KelvraStandInPowerShell.StandIns });
    // Opened here: one opened asynchronously reports itself open before its modules are imported.
    Runspace runspace = RunspaceFactory.CreateRunspace(state);
    runspace.Open();
    return runspace;
  }
}
'@
  Move-Item -LiteralPath $compiled -Destination $factory -Force
}
Add-Type -LiteralPath $factory
[KelvraStandInPowerShell]::StandIns = $standIns
# [powershell] and [runspacefactory] are PowerShell's own type accelerators, resolved before any
# type added later: they are pointed at the stand-ins' factories in PowerShell's table, and the
# resolved names forgotten.
$automation = [psobject].Assembly
$accelerators = $automation.GetType('System.Management.Automation.TypeAccelerators')
$builtin = $accelerators.GetField('builtinTypeAccelerators', 'NonPublic,Static').GetValue($null)
$builtin['powershell'] = [KelvraStandInPowerShell]
$builtin['runspacefactory'] = [KelvraStandInRunspaceFactory]
$automation.GetType('System.Management.Automation.Language.TypeCache').GetField('s_cache', 'NonPublic,Static').GetValue($null).Clear()

. ([scriptblock]::Create($env:KELVRA_PS_SCRIPT))
