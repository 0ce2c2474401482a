# Makes the simulated PC in KELVRA_SIM_HOME awkward for scripts: its active adapter's name holds
# quotes of every kind, a subexpression, a backtick and non-Latin text, and Defender excludes the
# game's folder spelt in capitals (Windows compares paths ignoring case).
$file = Join-Path $env:KELVRA_SIM_HOME 'machine.json'
$state = Get-Content -LiteralPath $file -Raw -Encoding utf8 | ConvertFrom-Json -AsHashtable
$state['adapters'][0]['Name'] = "Ethernet 'Kid" + [char]0x2019 + "s' " + [char]0x201E + 'LAN' + [char]0x201C + ' $(Stop-Computer) `n ' + [char]0x00DC + 'n' + [char]0x00EF + 'c' + [char]0x00F8 + 'd' + [char]0x00E9
$game = Split-Path (Split-Path (Split-Path $state['steam']['cs2Exe']))
$state['defender']['exclusionPaths'] = @($game.ToUpperInvariant())
Set-Content -LiteralPath $file -Encoding utf8NoBOM -Value (ConvertTo-Json -InputObject $state -Depth 100)
