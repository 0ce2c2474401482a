# Checks every script text Kelvra can send (the JSON list of powershell_script_texts) with the real
# PowerShell parser, all in this one process:
#  - each parses without an error;
#  - none uses what Windows PowerShell 5.1, the PowerShell Kelvra runs, lacks: the ternary, ?? and
#    ??=, ?. and ?[], the pipeline chains && and ||, clean blocks, `u{} escapes, ForEach-Object
#    -Parallel, the automatic variables of PowerShell 6 and later, and the cmdlets and parameters
#    that only PowerShell 6 and later have;
#  - a hostile value from outside stays one single-quoted string constant whose value, evaluated by
#    PowerShell, is the value exactly, and the rest of the token stream is that of a harmless value;
#  - a script whose command line Windows could not carry (worked out here on its own) is refused by
#    Kelvra with its error, and no other is.
# Prints one FAIL line per fault, naming the script, the value and the parser's message, and ends
# with "N passed, N failed".
param([Parameter(Mandatory)][string]$ScriptList)

$ErrorActionPreference = 'Stop'
Set-StrictMode -Version 3.0

# Token kinds Windows PowerShell 5.1 does not know.
$newerTokens = @{
  'QuestionMark' = 'the ternary operator ?:'
  'QuestionQuestion' = 'the ?? operator'
  'QuestionQuestionEquals' = 'the ??= operator'
  'QuestionDot' = 'the ?. operator'
  'QuestionLBracket' = 'the ?[] operator'
  'AndAnd' = 'the pipeline chain &&'
  'OrOr' = 'the pipeline chain ||'
  'Clean' = 'a clean block'
}
$newerVariables = @('IsWindows', 'IsLinux', 'IsMacOS', 'IsCoreCLR', 'PSStyle',
  'PSNativeCommandArgumentPassing', 'PSNativeCommandUseErrorActionPreference', 'EnabledExperimentalFeatures')
# Cmdlets that only PowerShell 6 and later have.
$newerCmdlets = @('ConvertFrom-Markdown', 'Get-MarkdownOption', 'Set-MarkdownOption', 'Show-Markdown',
  'Get-Error', 'Test-Json', 'Get-Uptime', 'Remove-Alias', 'Remove-Service', 'Join-String',
  'ConvertTo-CliXml', 'ConvertFrom-CliXml', 'Get-SecureRandom', 'Get-PSSubsystem',
  'Enable-PSSubsystem', 'Disable-PSSubsystem', 'Get-ExperimentalFeature',
  'Enable-ExperimentalFeature', 'Disable-ExperimentalFeature', 'Start-ThreadJob',
  'Update-PSModuleManifest', 'Get-PSHostProcessInfo')
# Parameters that only PowerShell 6 and later have, by cmdlet.
$newerParameters = @{
  'ForEach-Object' = @('Parallel', 'ThrottleLimit', 'TimeoutSeconds', 'AsJob', 'UseNewRunspace')
  'Invoke-WebRequest' = @('SkipCertificateCheck', 'SkipHeaderValidation', 'SkipHttpErrorCheck',
    'Resume', 'Authentication', 'SslProtocol', 'StatusCodeVariable', 'MaximumRetryCount',
    'RetryIntervalSec', 'AllowUnencryptedAuthentication', 'Form', 'HttpVersion',
    'ConnectionTimeoutSeconds', 'OperationTimeoutSeconds', 'PreserveAuthorizationOnRedirect',
    'AllowInsecureRedirect', 'Token', 'CustomMethod', 'NoProxy', 'ResponseHeadersVariable')
  'Invoke-RestMethod' = @('SkipCertificateCheck', 'SkipHeaderValidation', 'SkipHttpErrorCheck',
    'Resume', 'Authentication', 'SslProtocol', 'StatusCodeVariable', 'MaximumRetryCount',
    'RetryIntervalSec', 'Form', 'HttpVersion', 'ResponseHeadersVariable', 'FollowRelLink')
  'ConvertTo-Json' = @('AsArray', 'EnumsAsStrings', 'EscapeHandling')
  'ConvertFrom-Json' = @('AsHashtable', 'Depth', 'NoEnumerate', 'DateKind')
  'Get-Content' = @('AsByteStream')
  'Set-Content' = @('AsByteStream', 'NoNewline')
  'Add-Content' = @('AsByteStream')
  'Select-Object' = @('SkipIndex', 'SkipLast')
  'Sort-Object' = @('Top', 'Bottom', 'Stable')
  'Split-Path' = @('Extension', 'LeafBase')
  'Join-Path' = @('AdditionalChildPath')
  'Get-Date' = @('AsUTC', 'UnixTimeSeconds')
  'Select-String' = @('Raw', 'NoEmphasis')
  'Format-Hex' = @('Count', 'Offset')
  'Get-Random' = @('Shuffle')
  'Start-Process' = @('Environment')
  'Test-Connection' = @('Ping', 'TcpPort', 'Traceroute', 'MtuSize', 'Repeat', 'IPv4', 'IPv6', 'ResolveDestination')
  'Get-ChildItem' = @('FollowSymlink')
  'Remove-Item' = @('Stream')
  'Out-String' = @('NoNewline')
  'Wait-Process' = @('Any', 'PassThru')
  'Get-Process' = @('IncludeUserName')
  'Import-Module' = @('UseWindowsPowerShell', 'SkipEditionCheck')
  'New-Item' = @('Target')
}

$failures = [System.Collections.Generic.List[string]]::new()
$failedEntries = [System.Collections.Generic.HashSet[int]]::new()
$entryIndex = 0
$counts = @{ parsed = 0; hostile = 0; refused = 0; builders = @{} }

function Show-Value([AllowNull()][string]$Value) {
  if ($null -eq $Value) { return '' }
  $shown = $Value -replace "`r", '`r' -replace "`n", '`n' -replace "`t", '`t'
  if ($shown.Length -gt 60) { $shown = $shown.Substring(0, 60) + "... ($($Value.Length) characters)" }
  return $shown
}

function Add-Failure($Entry, [string]$Message) {
  $where = $Entry.script
  if ($null -ne $Entry.parameter) { $where += " ($($Entry.parameter) = '$(Show-Value $Entry.input)')" }
  $failures.Add("FAIL ${where}: $Message")
  $null = $failedEntries.Add($script:entryIndex)
}

# The length of a command line that Windows' CreateProcess takes for these arguments: the longest
# program path in quotes, each argument after a blank as CommandLineToArgvW reads it back, and the
# closing zero, in UTF-16 code units.
function Get-CommandLineLength([string[]]$Arguments) {
  $length = 262 + 1
  foreach ($argument in $Arguments) {
    $length += 1
    if ($argument.Length -gt 0 -and $argument -notmatch '[ \t\n\v"]') { $length += $argument.Length; continue }
    $length += 2
    $backslashes = 0
    foreach ($c in $argument.ToCharArray()) {
      if ($c -eq '\') { $backslashes++; continue }
      if ($c -eq '"') { $length += 2 * $backslashes + 2 } else { $length += $backslashes + 1 }
      $backslashes = 0
    }
    $length += 2 * $backslashes
  }
  return $length
}

function Get-Tokens([string]$Text) {
  $tokens = $null
  $errors = $null
  $ast = [System.Management.Automation.Language.Parser]::ParseInput($Text, [ref]$tokens, [ref]$errors)
  return [pscustomobject]@{ Ast = $ast; Tokens = $tokens; Errors = $errors }
}

# Every token, with the tokens nested in expandable strings.
function Get-AllTokens($Tokens) {
  foreach ($token in $Tokens) {
    $token
    if ($token -is [System.Management.Automation.Language.StringExpandableToken] -and $token.NestedTokens) {
      Get-AllTokens $token.NestedTokens
    }
  }
}

function Test-WindowsPowerShell($Entry, $Parsed) {
  foreach ($token in (Get-AllTokens $Parsed.Tokens)) {
    $kind = [string]$token.Kind
    if ($newerTokens.ContainsKey($kind)) {
      Add-Failure $Entry "uses $($newerTokens[$kind]), which Windows PowerShell 5.1 lacks (line $($token.Extent.StartLineNumber): $($token.Text))"
    }
    if ($token -is [System.Management.Automation.Language.StringExpandableToken] -and $token.Text -match '`u\{') {
      Add-Failure $Entry "uses a ``u{} escape, which Windows PowerShell 5.1 reads as the letter u (line $($token.Extent.StartLineNumber))"
    }
  }
  $variables = $Parsed.Ast.FindAll({ $args[0] -is [System.Management.Automation.Language.VariableExpressionAst] }, $true)
  foreach ($variable in $variables) {
    if ($newerVariables -contains $variable.VariablePath.UserPath) {
      Add-Failure $Entry "uses `$$($variable.VariablePath.UserPath), which Windows PowerShell 5.1 lacks"
    }
  }
  $commands = $Parsed.Ast.FindAll({ $args[0] -is [System.Management.Automation.Language.CommandAst] }, $true)
  foreach ($command in $commands) {
    $name = $command.GetCommandName()
    if (-not $name) { continue }
    if ($name -eq '%' -or $name -eq 'foreach') { $name = 'ForEach-Object' }
    if ($newerCmdlets -contains $name) {
      Add-Failure $Entry "calls $name, which Windows PowerShell 5.1 lacks"
    }
    $newer = $newerParameters.Keys | Where-Object { $_ -eq $name } | Select-Object -First 1
    if (-not $newer) { continue }
    foreach ($element in $command.CommandElements) {
      if ($element -isnot [System.Management.Automation.Language.CommandParameterAst]) { continue }
      $written = $element.ParameterName
      foreach ($parameter in $newerParameters[$newer]) {
        if ($written.Length -ge 2 -and $parameter.StartsWith($written, [StringComparison]::OrdinalIgnoreCase)) {
          Add-Failure $Entry "gives $name -$written, a parameter Windows PowerShell 5.1 lacks (-$parameter)"
        }
      }
    }
  }
}

# The hostile value must be one single-quoted string constant, in the place of the harmless one,
# with every other token as the harmless script has it.
$baselines = [System.Collections.Generic.Dictionary[string, object]]::new([StringComparer]::Ordinal)
function Test-Injection($Entry, $Parsed) {
  if (-not $baselines.ContainsKey($Entry.baseline)) { $baselines[$Entry.baseline] = Get-Tokens $Entry.baseline }
  $baseline = $baselines[$Entry.baseline]
  $tokens = @($Parsed.Tokens)
  $expected = @($baseline.Tokens)
  if ($tokens.Count -ne $expected.Count) {
    Add-Failure $Entry "the value changes the script's tokens: $($tokens.Count) tokens against $($expected.Count) with a harmless value"
    return
  }
  $different = @(for ($i = 0; $i -lt $tokens.Count; $i++) {
    if ($tokens[$i].Kind -ne $expected[$i].Kind -or $tokens[$i].TokenFlags -ne $expected[$i].TokenFlags -or
        -not [string]::Equals($tokens[$i].Text, $expected[$i].Text, [StringComparison]::Ordinal)) { $i }
  })
  if ($different.Count -ne 1) {
    $shown = ($different | Select-Object -First 3 | ForEach-Object { "$($tokens[$_].Kind) [$(Show-Value $tokens[$_].Text)] at line $($tokens[$_].Extent.StartLineNumber)" }) -join '; '
    Add-Failure $Entry "the value reaches $($different.Count) tokens, not one: $shown"
    return
  }
  $token = $tokens[$different[0]]
  if ($token.Kind -ne 'StringLiteral' -or $expected[$different[0]].Kind -ne 'StringLiteral') {
    Add-Failure $Entry "the value lands in a $($token.Kind) token, not a single-quoted string: [$(Show-Value $token.Text)]"
    return
  }
  if (-not [string]::Equals($token.Value, $Entry.input, [StringComparison]::Ordinal)) {
    Add-Failure $Entry "the string constant reads as '$(Show-Value $token.Value)'"
    return
  }
  # A lone single-quoted string is only a value: evaluating it runs nothing.
  $evaluated = & ([scriptblock]::Create($token.Text))
  $bytes = [System.Text.Encoding]::UTF8.GetBytes([string]$evaluated)
  $wanted = [System.Text.Encoding]::UTF8.GetBytes([string]$Entry.input)
  if (-not [System.Linq.Enumerable]::SequenceEqual($bytes, $wanted)) {
    Add-Failure $Entry "PowerShell evaluates the string constant to '$(Show-Value ([string]$evaluated))'"
  }
}

$started = [System.Diagnostics.Stopwatch]::StartNew()
$entries = Get-Content -LiteralPath $ScriptList -Raw -Encoding utf8 | ConvertFrom-Json
foreach ($entry in $entries) {
  $entryIndex++
  $counts.builders[$entry.script] = $true
  $arguments = @('-NoProfile', '-NonInteractive', '-ExecutionPolicy', 'Bypass', '-Command', $entry.text)
  $tooLong = (Get-CommandLineLength $arguments) -gt 32767
  if ($null -ne $entry.parameter) { $counts.hostile++ }
  if ($tooLong) {
    $counts.refused++
    if ($null -eq $entry.refused) {
      Add-Failure $entry "the command line passes Windows' limit of 32767 characters, and Kelvra would send it cut"
    } elseif ($entry.refused -notmatch "over Windows' limit of 32767") {
      Add-Failure $entry "refused with an unclear error: $($entry.refused)"
    }
    continue
  }
  if ($null -ne $entry.refused) {
    Add-Failure $entry "refused though Windows takes its command line: $($entry.refused)"
    continue
  }
  $parsed = Get-Tokens $entry.text
  $counts.parsed++
  if ($parsed.Errors.Count -gt 0) {
    foreach ($parseError in $parsed.Errors) {
      Add-Failure $entry "parser error at line $($parseError.Extent.StartLineNumber), column $($parseError.Extent.StartColumnNumber): $($parseError.Message)"
    }
    continue
  }
  Test-WindowsPowerShell $entry $parsed
  if ($null -ne $entry.parameter) { Test-Injection $entry $parsed }
}

foreach ($failure in $failures) { Write-Output $failure }
Write-Output ("powershell: {0} builders, {1} texts parsed, {2} with a hostile value, {3} refused as too long, in {4:0.0} s" -f `
    $counts.builders.Count, $counts.parsed, $counts.hostile, $counts.refused, $started.Elapsed.TotalSeconds)
Write-Output "$($entries.Count - $failedEntries.Count) passed, $($failedEntries.Count) failed"
if ($failures.Count -gt 0) { exit 1 }
