#include "hardware/hardware_scan.h"

#include "core/text_case.h"
#include "hardware/score.h"
#include "platform/process_runner.h"
#include "platform/system.h"

namespace kelvra {

std::string wmi_scan_script() {
  return R"(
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
if ($monitors.Count -eq 0) { $monitors = @(@{ name = 'Primary'; refreshHz = $null; resolution = $null }) }
$ramSpeed = $null
try { $ramSpeed = (Get-CimInstance Win32_PhysicalMemory | Select-Object -First 1).Speed } catch {}
@{
  cpu = @{
    vendor = $cpu.Manufacturer
    model = $cpu.Name.Trim()
    cores = if ($cpu.NumberOfCores) { [uint32]$cpu.NumberOfCores } else { 0 }
    logicalProcessors = if ($cpu.NumberOfLogicalProcessors) { [uint32]$cpu.NumberOfLogicalProcessors } else { 0 }
    generationHint = ''
    baseClockMhz = if ($cpu.MaxClockSpeed) { [uint32]$cpu.MaxClockSpeed } else { $null }
  }
  gpu = if ($gpu) {
    @{
      vendor = if ($gpu.AdapterCompatibility) { $gpu.AdapterCompatibility } else { 'GPU' }
      model = $gpu.Name
      vramMb = if ($gpu.AdapterRAM) { [uint32]($gpu.AdapterRAM / 1MB) } else { $null }
      driverVersion = $gpu.DriverVersion
    }
  } else {
    @{ vendor = 'GPU'; model = 'Unknown'; vramMb = $null; driverVersion = $null }
  }
  ram = @{
    totalGb = [double]($cs.TotalPhysicalMemory / 1GB)
    speedMhz = if ($ramSpeed) { [uint32]$ramSpeed } else { $null }
    ratedSpeedMhz = $null
    xmpProfileDetected = $false
    runningBelowRated = $false
  }
  storage = @($disks | ForEach-Object {
    @{
      model = $_.Model.Trim()
      kind = if ($_.MediaType -match 'SSD|NVMe|Fixed') { 'SSD/NVMe' } else { 'HDD' }
      sizeGb = [double]($_.Size / 1GB)
      freeGb = $null
    }
  })
  motherboard = @{
    manufacturer = $board.Manufacturer.Trim()
    model = $board.Product.Trim()
    biosVersion = $bios.SMBIOSBIOSVersion
    biosVendor = $bios.Manufacturer
  }
  monitors = $monitors
  windows = @{
    version = $os.Caption
    build = $os.BuildNumber
    edition = $os.OSArchitecture
  }
  scanWarnings = @()
} | ConvertTo-Json -Compress -Depth 6
)";
}

std::string generation_hint(const std::string& model) {
  std::string upper = upper_for_search(model);
  if (contains(upper, "14900") || contains(upper, "13900")) return "14th/13th Gen";
  if (contains(upper, "13700") || contains(upper, "12700")) return "12th/13th Gen";
  if (contains(upper, "RYZEN 9") || contains(upper, "7950")) return "Zen 4";
  if (contains(upper, "RYZEN 7") || contains(upper, "5800")) return "Zen 3";
  return "Unknown";
}

namespace {

void fill_blanks(SystemReport& report) {
  if (report.cpu.generationHint.empty()) {
    report.cpu.generationHint = generation_hint(report.cpu.model);
  }
  if (report.cpu.vendor.empty()) {
    report.cpu.vendor = contains(upper_for_search(report.cpu.model), "AMD") ? "AMD" : "Intel";
  }
  if (report.gpu.vendor.empty()) {
    std::string model = upper_for_search(report.gpu.model);
    report.gpu.vendor = contains(model, "NVIDIA") ? "NVIDIA"
                        : contains(model, "AMD")  ? "AMD"
                                                  : "GPU";
  }
  if (report.monitors.empty()) report.monitors.push_back({"Primary", std::nullopt, std::nullopt});
  if (report.storage.empty()) report.storage.push_back({"Unknown", "SSD", 512.0, std::nullopt});
}

}  // namespace

Result<SystemReport> report_from_scan(const Json& scan_output, SystemTime scanned_at,
                                      bool demo_data) {
  if (scan_output.is_null()) return AppError::message("WMI hardware scan returned empty output");
  SystemReport report;
  try {
    report = system_report_from_json(scan_output);
  } catch (const nlohmann::json::exception& e) {
    return AppError::message("WMI hardware scan JSON: " + json_error_text(e));
  }
  fill_blanks(report);
  report.scannedAt = format_rfc3339(scanned_at);
  report.isDemoData = demo_data;
  report.scanMethod = "WMI";
  PerformanceScore score = score_report(report);
  report.performanceScore = score.score;
  report.scoreBreakdown = std::move(score.breakdown);
  return report;
}

Result<SystemReport> scan_hardware() {
  auto output = run_powershell_json(wmi_scan_script());
  if (!output) return output.error();
  return report_from_scan(*output, std::chrono::system_clock::now(), platform::is_simulated_pc());
}

}  // namespace kelvra
