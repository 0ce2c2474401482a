# Stand-ins for the Windows-only commands that Kelvra's reading scripts call, so that a real
# PowerShell on another system runs them: CIM classes, the network adapter, TCP, DNS and Defender
# cmdlets, and the HKLM: and HKCU: registry drives. Each answers from the simulated PC's state
# (machine.json in KELVRA_SIM_HOME) the way Windows documents the command: its parameters, the
# types and shapes of its objects' properties, and its errors (non-terminating unless the caller
# asks for -ErrorAction Stop).

function Get-MachineState {
  $file = Join-Path $env:KELVRA_SIM_HOME 'machine.json'
  return Get-Content -LiteralPath $file -Raw -Encoding utf8 | ConvertFrom-Json -AsHashtable
}

function New-StandInError([string]$Message, [string]$Id, [System.Management.Automation.ErrorCategory]$Category, $Target) {
  return [System.Management.Automation.ErrorRecord]::new([System.Exception]::new($Message), $Id, $Category, $Target)
}

# --- CIM ---

# The properties each class answers with, and their CIM types (Win32 and storage class schemas).
$script:cimClasses = @{
  'root/cimv2:Win32_Processor' = @{ State = 'processor'; Properties = [ordered]@{
      Manufacturer = 'string'; Name = 'string'; NumberOfCores = 'uint32'; NumberOfLogicalProcessors = 'uint32'
      MaxClockSpeed = 'uint32' } }
  'root/cimv2:Win32_VideoController' = @{ State = 'videoControllers'; Properties = [ordered]@{
      Name = 'string'; AdapterCompatibility = 'string'; AdapterRAM = 'uint32'; DriverVersion = 'string'
      PNPDeviceID = 'string'; CurrentRefreshRate = 'uint32'; CurrentHorizontalResolution = 'uint32'; CurrentVerticalResolution = 'uint32' } }
  'root/cimv2:Win32_ComputerSystem' = @{ State = 'computerSystem'; Properties = [ordered]@{
      TotalPhysicalMemory = 'uint64'; NumberOfLogicalProcessors = 'uint32' } }
  'root/cimv2:Win32_OperatingSystem' = @{ State = 'operatingSystem'; Properties = [ordered]@{
      Caption = 'string'; BuildNumber = 'string'; OSArchitecture = 'string' } }
  'root/cimv2:Win32_BaseBoard' = @{ State = 'baseBoard'; Properties = [ordered]@{
      Manufacturer = 'string'; Product = 'string' } }
  'root/cimv2:Win32_BIOS' = @{ State = 'bios'; Properties = [ordered]@{
      SMBIOSBIOSVersion = 'string'; Manufacturer = 'string' } }
  'root/cimv2:Win32_DiskDrive' = @{ State = 'disks'; Properties = [ordered]@{
      Model = 'string'; Size = 'uint64'; MediaType = 'string' } }
  'root/cimv2:Win32_PhysicalMemory' = @{ State = 'physicalMemory'; Properties = [ordered]@{
      Manufacturer = 'string'; Capacity = 'uint64'; Speed = 'uint32'; ConfiguredClockSpeed = 'uint32'
      PartNumber = 'string'; SMBIOSMemoryType = 'uint32'; FormFactor = 'uint16' } }
  'root/microsoft/windows/storage:MSFT_PhysicalDisk' = @{ State = 'physicalDisks'; Properties = [ordered]@{
      FriendlyName = 'string'; MediaType = 'uint16'; BusType = 'uint16'; SpindleSpeed = 'uint32'; Size = 'uint64' } }
  'root/wmi:WmiMonitorID' = @{ State = 'monitors'; Properties = [ordered]@{ UserFriendlyName = 'uint16[]' } }
}

function ConvertTo-CimValue($Value, [string]$Type) {
  if ($null -eq $Value) { return $null }
  switch ($Type) {
    'uint16' { return [uint16]$Value }
    'uint32' { return [uint32]$Value }
    'uint64' { return [uint64]$Value }
    default { return [string]$Value }
  }
}

function Get-CimInstance {
  [CmdletBinding()]
  param(
    [Parameter(Mandatory, Position = 0)][string]$ClassName,
    [string]$Namespace = 'root/cimv2',
    [string]$Filter
  )
  $key = ($Namespace -replace '\\', '/').ToLowerInvariant() + ':' + $ClassName
  $class = $script:cimClasses.Keys | Where-Object { $_ -eq $key } | Select-Object -First 1
  $wmi = (Get-MachineState)['wmi']
  if (-not $class) {
    $PSCmdlet.WriteError((New-StandInError 'Invalid class ' 'HRESULT 0x80041010,Microsoft.Management.Infrastructure.CimCmdlets.GetCimInstanceCommand' ObjectNotFound $ClassName))
    return
  }
  $definition = $script:cimClasses[$class]
  $instances = $wmi[$definition.State]
  if ($null -eq $instances) {
    # A machine without the class's provider (a monitor query on a virtual machine).
    $PSCmdlet.WriteError((New-StandInError 'Not supported ' 'HRESULT 0x8004100c,Microsoft.Management.Infrastructure.CimCmdlets.GetCimInstanceCommand' NotImplemented $ClassName))
    return
  }
  if ($instances -isnot [System.Collections.IList]) { $instances = @($instances) }
  foreach ($instance in $instances) {
    $object = [ordered]@{}
    foreach ($property in $definition.Properties.Keys) {
      $type = $definition.Properties[$property]
      if ($class -eq 'root/wmi:WmiMonitorID') {
        # The name's UTF-16 code units, padded with zeros to the field's 13 characters.
        $units = @([uint16[]][char[]][string]$instance['name'])
        while ($units.Count -lt 13) { $units += [uint16]0 }
        $object[$property] = [uint16[]]$units
      } elseif ($class -eq 'root/cimv2:Win32_ComputerSystem' -and $property -eq 'NumberOfLogicalProcessors') {
        # The logical processors of every processor of the machine.
        $total = 0
        foreach ($processor in @($wmi['processor'])) { $total += [uint32]$processor['NumberOfLogicalProcessors'] }
        $object[$property] = [uint32]$total
      } else {
        $object[$property] = ConvertTo-CimValue $instance[$property] $type
      }
    }
    $object['PSComputerName'] = $null
    [pscustomobject]$object
  }
}

# --- network adapters ---

# The interface's GUID names its key under Tcpip\Parameters\Interfaces; the simulated PC keeps
# none, so one is made from the interface index.
function Get-AdapterGuid($Adapter) {
  '{{00000000-0000-0000-0000-{0:d12}}}' -f [uint64]$Adapter['ifIndex']
}

function Get-NetAdapter {
  [CmdletBinding()]
  param([Parameter(Position = 0)][string[]]$Name, [switch]$Physical, [switch]$IncludeHidden)
  $found = $false
  foreach ($adapter in @((Get-MachineState)['adapters'])) {
    if ($Physical -and -not $adapter['Physical']) { continue }
    if ($Name -and -not ($Name | Where-Object { $adapter['Name'] -like $_ })) { continue }
    $found = $true
    [pscustomobject][ordered]@{
      Name = [string]$adapter['Name']
      InterfaceDescription = [string]$adapter['InterfaceDescription']
      ifIndex = [uint32]$adapter['ifIndex']
      InterfaceIndex = [uint32]$adapter['ifIndex']
      InterfaceGuid = Get-AdapterGuid $adapter
      Status = [string]$adapter['Status']
    }
  }
  if ($Name -and -not $found) {
    $PSCmdlet.WriteError((New-StandInError "No MSFT_NetAdapter objects found with property 'Name' equal to '$($Name -join ',')'.  Verify the value of the property and retry." 'CmdletizationQuery_NotFound_Name,Get-NetAdapter' ObjectNotFound $Name))
  }
}

# -Name takes wildcards; an adapter piped in (its MSFT_NetAdapter object) is taken by itself.
function Get-NetAdapterAdvancedProperty {
  [CmdletBinding(DefaultParameterSetName = 'ByName')]
  param(
    [Parameter(Position = 0, ParameterSetName = 'ByName')][string[]]$Name = '*',
    [Parameter(ValueFromPipeline, ParameterSetName = 'ByInstance')][psobject[]]$InputObject,
    [string[]]$RegistryKeyword,
    [switch]$AllProperties
  )
  process {
    $state = Get-MachineState
    $found = $false
    foreach ($adapter in @($state['adapters'])) {
      if ($InputObject) {
        if (-not ($InputObject | Where-Object { [uint32]$_.ifIndex -eq [uint32]$adapter['ifIndex'] })) { continue }
      } elseif (-not ($Name | Where-Object { $adapter['Name'] -like $_ })) {
        continue
      }
      foreach ($property in @($adapter['AdvancedProperties'])) {
        if ($RegistryKeyword -and -not ($RegistryKeyword | Where-Object { $property['RegistryKeyword'] -like $_ })) { continue }
        $found = $true
        $display = $property['DisplayName']
        if ($display -is [System.Collections.IDictionary]) { $display = $display[$state['language']] ?? $display['en-US'] }
        # RegistryValue and ValidRegistryValues are string arrays (MSFT_NetAdapterAdvancedPropertySettingData).
        [pscustomobject][ordered]@{
          Name = [string]$adapter['Name']
          InterfaceDescription = [string]$adapter['InterfaceDescription']
          DisplayName = [string]$display
          RegistryKeyword = [string]$property['RegistryKeyword']
          RegistryValue = [string[]]@($property['RegistryValue'])
          ValidRegistryValues = [string[]]@($property['ValidRegistryValues'])
        }
      }
    }
    if (-not $found -and -not $InputObject -and ($Name -notcontains '*')) {
      $PSCmdlet.WriteError((New-StandInError 'No matching MSFT_NetAdapterAdvancedPropertySettingData objects found by CIM query for instances of the ROOT/StandardCimv2/MSFT_NetAdapterAdvancedPropertySettingData class on the  CIM server: SELECT * FROM MSFT_NetAdapterAdvancedPropertySettingData. Verify query parameters and retry.' 'CmdletizationQuery_NotFound,Get-NetAdapterAdvancedProperty' ObjectNotFound $Name))
    }
  }
}

# --- TCP/IP settings ---

# The netsh words of the machine's state as the TCP/IP cmdlets' enumeration names.
function ConvertTo-TcpEnumName([string]$Word) {
  $names = @{ enabled = 'Enabled'; disabled = 'Disabled'; allowed = 'Allowed'; default = 'Default'
    normal = 'Normal'; restricted = 'Restricted'; highlyrestricted = 'HighlyRestricted'; experimental = 'Experimental' }
  if ($names.ContainsKey($Word)) { return $names[$Word] }
  return $Word
}

function Get-NetTCPSetting {
  [CmdletBinding()]
  param([Parameter(Position = 0)][string[]]$SettingName)
  $tcp = (Get-MachineState)['tcpGlobal']
  foreach ($name in @('Automatic', 'InternetCustom', 'DatacenterCustom', 'Compat', 'Datacenter', 'Internet')) {
    if ($SettingName -and -not ($SettingName | Where-Object { $name -like $_ })) { continue }
    [pscustomobject][ordered]@{
      SettingName = $name
      AutoTuningLevelLocal = ConvertTo-TcpEnumName $tcp['Receive Window Auto-Tuning Level']
      EcnCapability = ConvertTo-TcpEnumName $tcp['ECN Capability']
      Timestamps = ConvertTo-TcpEnumName $tcp['RFC 1323 Timestamps']
    }
  }
}

function Get-NetOffloadGlobalSetting {
  [CmdletBinding()]
  param()
  $tcp = (Get-MachineState)['tcpGlobal']
  [pscustomobject][ordered]@{
    ReceiveSideScaling = ConvertTo-TcpEnumName $tcp['Receive-Side Scaling State']
    ReceiveSegmentCoalescing = ConvertTo-TcpEnumName $tcp['Receive Segment Coalescing State']
  }
}

# Servers set by hand win; without them the interface uses those its DHCP server assigned.
function Get-EffectiveDnsServers($Adapter) {
  $fixed = @($Adapter['DnsServers'])
  if ($fixed.Count) { return $fixed }
  return @($Adapter['DhcpDnsServers'])
}

function Get-DnsClientServerAddress {
  [CmdletBinding()]
  param([Parameter(Position = 0)][string[]]$InterfaceAlias, [uint32[]]$InterfaceIndex,
    [ValidateSet('IPv4', 'IPv6')][string[]]$AddressFamily = @('IPv4', 'IPv6'))
  $found = $false
  foreach ($adapter in @((Get-MachineState)['adapters'])) {
    if ($InterfaceIndex -and $InterfaceIndex -notcontains [uint32]$adapter['ifIndex']) { continue }
    if ($InterfaceAlias -and -not ($InterfaceAlias | Where-Object { $adapter['Name'] -like $_ })) { continue }
    $found = $true
    foreach ($family in $AddressFamily) {
      # Address family 2 is IPv4, 23 IPv6; the simulated PC keeps IPv4 servers only.
      [pscustomobject][ordered]@{
        InterfaceAlias = [string]$adapter['Name']
        InterfaceIndex = [uint32]$adapter['ifIndex']
        AddressFamily = [uint16]($family -eq 'IPv4' ? 2 : 23)
        ServerAddresses = [string[]]($family -eq 'IPv4' ? @(Get-EffectiveDnsServers $adapter) : @())
      }
    }
  }
  if (-not $found -and $InterfaceIndex) {
    $PSCmdlet.WriteError((New-StandInError "No MSFT_DNSClientServerAddress objects found with property 'InterfaceIndex' equal to '$($InterfaceIndex -join ',')'.  Verify the value of the property and retry." 'CmdletizationQuery_NotFound_InterfaceIndex,Get-DnsClientServerAddress' ObjectNotFound $InterfaceIndex))
  }
}

# --- Defender ---

function Get-MpPreference {
  [CmdletBinding()]
  param()
  $state = Get-MachineState
  $paths = @($state['defender']['exclusionPaths'])
  if (-not $state['elevated']) {
    # Defender shows its exclusions to administrators only.
    $paths = @('N/A: Must be an administrator to view exclusions')
  }
  [pscustomobject][ordered]@{
    ExclusionPath = if ($paths.Count -gt 0) { [string[]]$paths } else { $null }
    ExclusionProcess = $null
  }
}

# --- the registry drives ---

$script:registryRoots = @{ HKLM = 'HKEY_LOCAL_MACHINE'; HKCU = 'HKEY_CURRENT_USER' }

# A registry path in any of PowerShell's spellings as its hive and key path, or $null when it is
# not a registry path.
function Split-RegistryPath([string]$Path) {
  $text = $Path -replace '^(Microsoft\.PowerShell\.Core\\)?Registry::', ''
  if ($text -match '^(HKLM|HKCU):\\?(.*)$') { return @($Matches[1].ToUpperInvariant(), $Matches[2].TrimEnd('\')) }
  foreach ($hive in $script:registryRoots.Keys) {
    $root = $script:registryRoots[$hive]
    if ($text -match "^$root\\?(.*)$") { return @($hive, $Matches[1].TrimEnd('\')) }
  }
  return $null
}

function ConvertTo-RegistryText([string]$Text) {
  @{ type = 1; hex = [Convert]::ToHexString([System.Text.Encoding]::Unicode.GetBytes($Text + [char]0)) }
}

function Get-RegistryKeys([string]$Hive) {
  $registry = (Get-MachineState)['registry']
  if (-not $registry -or -not $registry[$Hive]) { return @{} }
  return $registry[$Hive]
}

# The stored keys of a hive, and on HKLM each adapter's interface key as Windows keeps its DNS
# servers: those set by hand in NameServer, those from DHCP in DhcpNameServer (comma and space
# separated). The simulated PC's interface keys are not tied to its adapters, so these keys answer
# a read of the adapter's own key and are not listed among the interface keys.
function Get-RegistryKeysWithAdapterInterfaces([string]$Hive) {
  $keys = Get-RegistryKeys $Hive
  if ($Hive -ne 'HKLM') { return $keys }
  $keys = [System.Collections.Hashtable]::new($keys, [StringComparer]::OrdinalIgnoreCase)
  foreach ($adapter in @((Get-MachineState)['adapters'])) {
    $path = 'SYSTEM\CurrentControlSet\Services\Tcpip\Parameters\Interfaces\' + (Get-AdapterGuid $adapter)
    $values = @{}
    $fixed = @($adapter['DnsServers'])
    if ($fixed.Count) { $values['NameServer'] = ConvertTo-RegistryText ($fixed -join ',') }
    $dhcp = @($adapter['DhcpDnsServers'])
    if ($dhcp.Count) { $values['DhcpNameServer'] = ConvertTo-RegistryText ($dhcp -join ' ') }
    $keys[$path] = $values
  }
  return $keys
}

function Test-RegistryKey($Keys, [string]$Path) {
  if ($Path -eq '') { return $true }
  foreach ($key in $Keys.Keys) {
    if ($key -eq $Path -or $key.StartsWith("$Path\", [StringComparison]::OrdinalIgnoreCase)) { return $true }
  }
  return $false
}

function New-RegistryKeyObject([string]$Hive, [string]$Path) {
  $full = "$($script:registryRoots[$Hive])\$Path"
  $leaf = ($Path -split '\\')[-1]
  $parent = $full.Substring(0, $full.Length - $leaf.Length - 1)
  [pscustomobject][ordered]@{
    Name = $full
    PSPath = "Microsoft.PowerShell.Core\Registry::$full"
    PSParentPath = "Microsoft.PowerShell.Core\Registry::$parent"
    PSChildName = $leaf
    PSIsContainer = $true
  }
}

function Write-PathNotFound($Cmdlet, [string]$Path) {
  $exception = [System.Management.Automation.ItemNotFoundException]::new("Cannot find path '$Path' because it does not exist.")
  $Cmdlet.WriteError([System.Management.Automation.ErrorRecord]::new($exception, 'PathNotFound', 'ObjectNotFound', $Path))
}

# A stored value as Get-ItemProperty gives it: REG_DWORD as Int32, REG_QWORD as Int64, texts as
# strings (REG_EXPAND_SZ expanded), REG_MULTI_SZ as a string array, anything else as bytes.
function ConvertFrom-RegistryValue($Value) {
  $hex = [string]$Value['hex']
  [byte[]]$bytes = if ($hex.Length) { [Convert]::FromHexString($hex) } else { @() }
  switch ([int]$Value['type']) {
    4 { return [BitConverter]::ToInt32($bytes, 0) }
    11 { return [BitConverter]::ToInt64($bytes, 0) }
    { $_ -in 1, 2, 7 } {
      $text = [System.Text.Encoding]::Unicode.GetString($bytes)
      if ($_ -eq 7) { return [string[]]@($text.TrimEnd([char]0) -split [char]0 | Where-Object { $_ -ne '' }) }
      $text = $text -replace "`0.*$", ''
      if ($_ -eq 2) { return [Environment]::ExpandEnvironmentVariables($text) }
      return $text
    }
    default { return $bytes }
  }
}

function Get-ChildItem {
  [CmdletBinding()]
  param([Parameter(Position = 0)][string[]]$Path, [string[]]$LiteralPath, [switch]$Recurse, [switch]$Force, [switch]$Name)
  $paths = if ($LiteralPath) { $LiteralPath } else { $Path }
  $registry = @($paths | Where-Object { $_ -and (Split-RegistryPath $_) })
  if ($registry.Count -eq 0) {
    Microsoft.PowerShell.Management\Get-ChildItem @PSBoundParameters
    return
  }
  foreach ($item in $registry) {
    $hive, $keyPath = Split-RegistryPath $item
    $keys = Get-RegistryKeys $hive
    if (-not (Test-RegistryKey $keys $keyPath)) { Write-PathNotFound $PSCmdlet $item; continue }
    $prefix = if ($keyPath) { "$keyPath\" } else { '' }
    $children = [System.Collections.Generic.SortedSet[string]]::new([StringComparer]::OrdinalIgnoreCase)
    foreach ($key in $keys.Keys) {
      if (-not $key.StartsWith($prefix, [StringComparison]::OrdinalIgnoreCase) -or $key.Length -eq $prefix.Length) { continue }
      $null = $children.Add(($key.Substring($prefix.Length) -split '\\')[0])
    }
    foreach ($child in $children) {
      if ($Name) { $child } else { New-RegistryKeyObject $hive "$prefix$child" }
    }
  }
}

function Get-ItemProperty {
  [CmdletBinding()]
  param([Parameter(Position = 0)][string[]]$Path, [string[]]$LiteralPath, [Parameter(Position = 1)][string[]]$Name)
  $paths = if ($LiteralPath) { $LiteralPath } else { $Path }
  $registry = @($paths | Where-Object { $_ -and (Split-RegistryPath $_) })
  if ($registry.Count -eq 0) {
    Microsoft.PowerShell.Management\Get-ItemProperty @PSBoundParameters
    return
  }
  foreach ($item in $registry) {
    $hive, $keyPath = Split-RegistryPath $item
    $keys = Get-RegistryKeysWithAdapterInterfaces $hive
    if (-not (Test-RegistryKey $keys $keyPath)) { Write-PathNotFound $PSCmdlet $item; continue }
    $stored = $keys.Keys | Where-Object { $_ -eq $keyPath } | Select-Object -First 1
    $values = if ($stored) { $keys[$stored] } else { @{} }
    $object = [ordered]@{}
    foreach ($valueName in $values.Keys) {
      if ($Name -and -not ($Name | Where-Object { $valueName -like $_ })) { continue }
      $object[$valueName] = ConvertFrom-RegistryValue $values[$valueName]
    }
    if ($Name -and $object.Count -eq 0) {
      $exception = [System.Management.Automation.PSArgumentException]::new("Property $($Name -join ',') does not exist at path $item.")
      $PSCmdlet.WriteError([System.Management.Automation.ErrorRecord]::new($exception, 'System.Management.Automation.PSArgumentException,Microsoft.PowerShell.Commands.GetItemPropertyCommand', 'InvalidArgument', $item))
      continue
    }
    $key = New-RegistryKeyObject $hive $keyPath
    $object['PSPath'] = $key.PSPath
    $object['PSParentPath'] = $key.PSParentPath
    $object['PSChildName'] = $key.PSChildName
    [pscustomobject]$object
  }
}

# The system timer as Windows keeps it, read again by each runspace that imports the stand-ins (a
# host runs each script in one of its own): the finest resolution that a live process still requests
# (a request not renewed for 5 seconds lapses), else the default; ntdll.dll's stand-in answers it
# from the file KELVRA_STAND_IN_TIMER names.
$timer = (Get-Content -LiteralPath (Join-Path $env:KELVRA_SIM_HOME 'machine.json') -Raw | ConvertFrom-Json -AsHashtable)['timer']
if ($timer -and $env:KELVRA_STAND_IN_TIMER) {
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

Export-ModuleMember -Function Get-CimInstance, Get-NetAdapter, Get-NetAdapterAdvancedProperty, Get-NetTCPSetting,
  Get-NetOffloadGlobalSetting, Get-DnsClientServerAddress, Get-MpPreference, Get-ChildItem, Get-ItemProperty
