# Compares the records Kelvra built from the simulated PowerShell's answers (sim.json) with those
# it built from a real PowerShell's runs (real.json), for each machine folder under $Folder. Prints
# one DIFFER line per record that differs, with both sides, and the count of records that agree.
param([Parameter(Mandatory)][string]$Folder)

$agree = 0
$differ = 0
foreach ($machine in Get-ChildItem -LiteralPath $Folder -Directory | Sort-Object Name) {
  $sim = Get-Content -LiteralPath (Join-Path $machine.FullName 'sim.json') -Raw | ConvertFrom-Json -AsHashtable
  $real = Get-Content -LiteralPath (Join-Path $machine.FullName 'real.json') -Raw | ConvertFrom-Json -AsHashtable
  foreach ($record in $sim.Keys) {
    $simText = ConvertTo-Json -InputObject $sim[$record] -Depth 30 -Compress
    $realText = ConvertTo-Json -InputObject $real[$record] -Depth 30 -Compress
    if ($simText -ceq $realText) { $agree++; continue }
    $differ++
    Write-Output "DIFFER $($machine.Name) ${record}:"
    if ($sim[$record] -is [System.Collections.IDictionary] -and $real[$record] -is [System.Collections.IDictionary]) {
      foreach ($key in @($sim[$record].Keys) + @($real[$record].Keys) | Sort-Object -Unique) {
        $a = ConvertTo-Json -InputObject $sim[$record][$key] -Depth 30 -Compress
        $b = ConvertTo-Json -InputObject $real[$record][$key] -Depth 30 -Compress
        if ($a -cne $b) { Write-Output "  $key`n    simulated: $a`n    real:      $b" }
      }
    } else {
      Write-Output "    simulated: $simText`n    real:      $realText"
    }
  }
}
Write-Output "records: $agree agree, $differ differ"
if ($differ -gt 0) { exit 1 }
