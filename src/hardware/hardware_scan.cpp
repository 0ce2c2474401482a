#include "hardware/hardware_scan.h"

#include <algorithm>
#include <cctype>
#include <optional>
#include <regex>

#include <fmt/format.h>

#include "core/text_case.h"
#include "hardware/memory_rating.h"
#include "hardware/score.h"
#include "platform/process_runner.h"
#include "platform/system.h"

namespace kelvra {

std::string wmi_scan_script() {
  return R"(
$cpu = Get-CimInstance Win32_Processor | Select-Object -First 1
$videos = @(Get-CimInstance Win32_VideoController | Where-Object { $_.Name -notmatch 'Microsoft Basic' })
$gpu = $videos | Select-Object -First 1
$cs = Get-CimInstance Win32_ComputerSystem
$os = Get-CimInstance Win32_OperatingSystem
$board = Get-CimInstance Win32_BaseBoard | Select-Object -First 1
$bios = Get-CimInstance Win32_BIOS | Select-Object -First 1
$disks = Get-CimInstance Win32_DiskDrive | Select-Object Model, Size, MediaType
$physicalDisks = @()
try { $physicalDisks = @(Get-CimInstance -Namespace root/Microsoft/Windows/Storage -ClassName MSFT_PhysicalDisk -ErrorAction Stop | Select-Object FriendlyName, MediaType, BusType, SpindleSpeed, Size) } catch {}
$monitors = @()
try {
  Get-CimInstance -Namespace root/wmi -ClassName WmiMonitorID -ErrorAction Stop | ForEach-Object {
    $name = ($_.UserFriendlyName | ForEach-Object { [char]$_ }) -join ''
    $monitors += @{ name = $name.Trim([char]0); refreshHz = $null; resolution = $null }
  }
} catch {}
if ($monitors.Count -eq 0) { $monitors = @(@{ name = 'Primary'; refreshHz = $null; resolution = $null }) }
$modules = @()
try { $modules = @(Get-CimInstance Win32_PhysicalMemory -ErrorAction Stop | Select-Object Capacity, Speed, ConfiguredClockSpeed, PartNumber, SMBIOSMemoryType, FormFactor) } catch {}
$adapters = @($videos | ForEach-Object {
  $memorySize = $null
  try {
    $driver = (Get-ItemProperty -LiteralPath ('HKLM:\SYSTEM\CurrentControlSet\Enum\' + $_.PNPDeviceID) -Name Driver -ErrorAction Stop).Driver
    $memorySize = (Get-ItemProperty -LiteralPath ('HKLM:\SYSTEM\CurrentControlSet\Control\Class\' + $driver) -Name 'HardwareInformation.qwMemorySize' -ErrorAction Stop).'HardwareInformation.qwMemorySize'
    if ($memorySize -is [byte[]]) { $memorySize = [BitConverter]::ToUInt64($memorySize, 0) }
  } catch {}
  $_ | Select-Object Name, AdapterCompatibility, AdapterRAM, DriverVersion, CurrentRefreshRate, CurrentHorizontalResolution, CurrentVerticalResolution, @{ Name = 'MemorySize'; Expression = { $memorySize } }
})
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
    speedMhz = $null
    ratedSpeedMhz = $null
    xmpProfileDetected = $false
    runningBelowRated = $false
  }
  storage = @($disks | ForEach-Object {
    @{
      model = $_.Model.Trim()
      kind = 'Unknown'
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
  memoryModules = $modules
  physicalDisks = $physicalDisks
  videoControllers = $adapters
  scanWarnings = @()
} | ConvertTo-Json -Compress -Depth 6
)";
}

namespace {

// A processor's model number and what follows it ("7800" and "X3D" in "Ryzen 7 7800X3D").
struct ModelNumber {
  std::string digits;
  std::string suffix;  // the letters and digits right after the number, upper-cased
};

// The first run of `min_digits` or more digits after `marker` in the upper-cased model.
std::optional<ModelNumber> number_after(const std::string& upper, const std::string& marker,
                                        size_t min_digits) {
  size_t at = upper.find(marker);
  while (at != std::string::npos) {
    size_t begin = at + marker.size();
    size_t end = begin;
    while (end < upper.size() && std::isdigit(static_cast<unsigned char>(upper[end]))) ++end;
    if (end - begin >= min_digits) {
      size_t suffix_end = end;
      while (suffix_end < upper.size() &&
             std::isalnum(static_cast<unsigned char>(upper[suffix_end]))) {
        ++suffix_end;
      }
      return ModelNumber{upper.substr(begin, end - begin), upper.substr(end, suffix_end - end)};
    }
    at = upper.find(marker, at + 1);
  }
  return std::nullopt;
}

std::string ordinal_generation(int generation) {
  const char* suffix = (generation % 100 >= 11 && generation % 100 <= 13) ? "th"
                       : generation % 10 == 1                             ? "st"
                       : generation % 10 == 2                             ? "nd"
                       : generation % 10 == 3                             ? "rd"
                                                                          : "th";
  return std::to_string(generation) + suffix + " Gen";
}

// Core i3/i5/i7/i9: three digits are the first generation; four digits name it by the first
// digit, except the 10th to 13th generation's laptop parts (1165G7, 1260P), which start with 1;
// five digits by the first two.
std::string intel_generation(const std::string& upper) {
  // Core Ultra 7 155H is series 1, Core Ultra 9 285K series 2.
  if (size_t ultra = upper.find("ULTRA "); ultra != std::string::npos) {
    auto number = number_after(upper.substr(ultra), " ", 3);
    if (!number || number->digits.size() != 3) return "Unknown";
    return "Core Ultra Series " + number->digits.substr(0, 1);
  }
  for (const char* tier : {"I3-", "I5-", "I7-", "I9-"}) {
    auto number = number_after(upper, tier, 3);
    if (!number) continue;
    const std::string& d = number->digits;
    if (d.size() == 3) return ordinal_generation(1);
    if (d.size() == 4)
      return ordinal_generation(d[0] == '1' ? std::stoi(d.substr(0, 2)) : d[0] - '0');
    if (d.size() == 5) return ordinal_generation(std::stoi(d.substr(0, 2)));
  }
  return "Unknown";
}

// Ryzen's thousands digit names the series; within a series the desktop parts share one core
// design. The 7000 laptop parts mix designs and say which by their third digit (7530U is Zen 3,
// 7840HS Zen 4); the 2000 and 3000 parts with graphics (2400G, 3400G) are a design behind.
std::string amd_generation(const std::string& upper) {
  if (contains(upper, "RYZEN AI")) return "Zen 5";
  auto number = number_after(upper, " ", 4);
  if (!number || number->digits.size() != 4) return "Unknown";
  const std::string& d = number->digits;
  bool graphics = number->suffix.starts_with("G");
  bool laptop = number->suffix.starts_with("U") || number->suffix.starts_with("H");
  switch (d[0]) {
    case '1':
      return "Zen";
    case '2':
      return graphics ? "Zen" : "Zen+";
    case '3':
      return graphics ? "Zen+" : "Zen 2";
    case '4':
      return "Zen 2";
    case '5':
      return "Zen 3";
    case '7':
      if (laptop && d[2] == '2') return "Zen 2";
      if (laptop && d[2] == '3') return "Zen 3";
      return "Zen 4";
    case '8':
      return "Zen 4";
    case '9':
      return "Zen 5";
    default:
      return "Unknown";
  }
}

}  // namespace

std::string generation_hint(const std::string& model) {
  std::string upper = upper_for_search(model);
  if (contains(upper, "INTEL")) return intel_generation(upper);
  if (contains(upper, "RYZEN")) return amd_generation(upper);
  return "Unknown";
}

namespace {

constexpr double kBytesPerGib = 1073741824.0;

// One Win32_PhysicalMemory module. Speed is the module's standard (JEDEC) speed, not the kit's
// rated profile speed; ConfiguredClockSpeed is the speed it runs at. Windows writes 0 or null for
// either when the firmware does not say.
struct MemoryModule {
  std::optional<double> capacity;
  std::optional<uint32_t> speed;
  std::optional<uint32_t> configuredClockSpeed;
  std::optional<std::string> partNumber;
  std::optional<uint32_t> smbiosMemoryType;
  std::optional<uint32_t> formFactor;
};
constexpr auto record_fields(const MemoryModule*) {
  using R = MemoryModule;
  return std::make_tuple(
      field("Capacity", &R::capacity), field("Speed", &R::speed),
      field("ConfiguredClockSpeed", &R::configuredClockSpeed), field("PartNumber", &R::partNumber),
      field("SMBIOSMemoryType", &R::smbiosMemoryType), field("FormFactor", &R::formFactor));
}

// One MSFT_PhysicalDisk of the storage subsystem, its media and bus types as their numbers.
struct PhysicalDisk {
  std::optional<std::string> friendlyName;
  std::optional<uint32_t> mediaType;
  std::optional<uint32_t> busType;
  std::optional<uint32_t> spindleSpeed;
  std::optional<double> size;
};
constexpr auto record_fields(const PhysicalDisk*) {
  using R = PhysicalDisk;
  return std::make_tuple(field("FriendlyName", &R::friendlyName), field("MediaType", &R::mediaType),
                         field("BusType", &R::busType), field("SpindleSpeed", &R::spindleSpeed),
                         field("Size", &R::size));
}

// One Win32_VideoController with the memory size its driver wrote to the registry. An adapter
// that drives no display has no current mode.
struct VideoController {
  std::optional<std::string> name;
  std::optional<std::string> adapterCompatibility;
  std::optional<double> adapterRam;
  std::optional<std::string> driverVersion;
  std::optional<uint32_t> currentRefreshRate;
  std::optional<uint32_t> currentHorizontalResolution;
  std::optional<uint32_t> currentVerticalResolution;
  std::optional<double> memorySize;
};
constexpr auto record_fields(const VideoController*) {
  using R = VideoController;
  return std::make_tuple(
      field("Name", &R::name), field("AdapterCompatibility", &R::adapterCompatibility),
      field("AdapterRAM", &R::adapterRam), field("DriverVersion", &R::driverVersion),
      field("CurrentRefreshRate", &R::currentRefreshRate),
      field("CurrentHorizontalResolution", &R::currentHorizontalResolution),
      field("CurrentVerticalResolution", &R::currentVerticalResolution),
      field("MemorySize", &R::memorySize));
}

// The WMI answers the script passes on as they came; an older output without them reads as empty.
struct ScanAnswers {
  std::vector<MemoryModule> memoryModules;
  std::vector<PhysicalDisk> physicalDisks;
  std::vector<VideoController> videoControllers;
};
constexpr auto record_fields(const ScanAnswers*) {
  using R = ScanAnswers;
  return std::make_tuple(
      field("memoryModules", &R::memoryModules, kDefaulted | kObjectAsList),
      field("physicalDisks", &R::physicalDisks, kDefaulted | kObjectAsList),
      field("videoControllers", &R::videoControllers, kDefaulted | kObjectAsList));
}

std::optional<uint32_t> known(std::optional<uint32_t> value) {
  return value.value_or(0) == 0 ? std::nullopt : value;
}

// The slowest module decides: the memory runs and is rated as its slowest part.
std::optional<uint32_t> slowest(const std::vector<MemoryModule>& modules,
                                std::optional<uint32_t> MemoryModule::*member) {
  std::optional<uint32_t> result;
  for (const MemoryModule& module : modules) {
    if (auto value = known(module.*member)) result = std::min(result.value_or(*value), *value);
  }
  return result;
}

// The kit's rating is the slowest module's, and only where every module's part number states one:
// a module without a stated rating may be the slow one.
void read_rating(const std::vector<MemoryModule>& modules, RamInfo& ram) {
  std::optional<PartNumberRating> rating;
  std::string part_number;
  for (const MemoryModule& module : modules) {
    std::string part = trim_unicode(module.partNumber.value_or(""));
    auto decoded = rating_from_part_number(part);
    if (!decoded) return;
    if (!rating || decoded->speedMhz < rating->speedMhz) {
      rating = decoded;
      part_number = part;
    }
  }
  if (!rating) return;
  ram.ratedSpeedMhz = rating->speedMhz;
  ram.ratedSpeedSource = rating->scheme + " part number " + part_number;
}

void read_memory_modules(const std::vector<MemoryModule>& modules, RamInfo& ram) {
  if (modules.empty()) return;
  double installed = 0.0;
  for (const MemoryModule& module : modules) installed += module.capacity.value_or(0.0);
  if (installed > 0.0) ram.installedGb = installed / kBytesPerGib;
  ram.speedMhz = slowest(modules, &MemoryModule::configuredClockSpeed);
  ram.ratedSpeedMhz = std::nullopt;
  ram.ratedSpeedSource = "unknown";
  ram.memoryOnBoard = std::any_of(modules.begin(), modules.end(), [](const MemoryModule& module) {
    return memory_is_soldered(module.smbiosMemoryType, module.formFactor);
  });
  if (!ram.memoryOnBoard) read_rating(modules, ram);
  ram.runningBelowRated = ram.speedMhz && ram.ratedSpeedMhz && *ram.speedMhz < *ram.ratedSpeedMhz;
}

// MSFT_PhysicalDisk bus types.
constexpr uint32_t kBusUsb = 7, kBusSd = 12, kBusMmc = 13, kBusNvme = 17;
// MSFT_PhysicalDisk media types: 3 a hard disk, 4 a solid-state disk, 0 unspecified.
constexpr uint32_t kMediaHdd = 3, kMediaSsd = 4;
constexpr uint32_t kSpindleUnknown = 0xFFFFFFFF;

// Model names that only NVMe drives carry: the word itself, Samsung's 9x0 retail and MZVL OEM
// series, WD's SN series, Micron's MTFDKB/MTFDHB, Kioxia's KBG and SK hynix's PC/BC series.
bool names_nvme_drive(const std::string& upper_name) {
  static const std::regex nvme_model(
      R"(NVME|SAMSUNG SSD 9[789]0|MZVL|\bSN[5-8]\d0|MTFD[KH]B|KBG\d|\b(PC|BC)[0-9]{3}\b)");
  return std::regex_search(upper_name, nvme_model);
}

// Behind a RAID or VMD controller every disk reports that controller's bus, so the disk's own
// word counts too: its media type, its spindle and its model.
std::string storage_kind(const PhysicalDisk& disk) {
  std::string name = upper_for_search(disk.friendlyName.value_or(""));
  uint32_t bus = disk.busType.value_or(0);
  if (bus == kBusUsb || bus == kBusSd || bus == kBusMmc) return "Removable";
  if (bus == kBusNvme || names_nvme_drive(name)) return "NVMe";
  if (disk.mediaType == kMediaSsd) return "SSD";
  if (disk.mediaType == kMediaHdd) return "HDD";
  uint32_t spindle = disk.spindleSpeed.value_or(0);
  if (spindle != 0 && spindle != kSpindleUnknown) return "HDD";
  if (contains(name, "SSD")) return "SSD";
  return "Unknown";
}

// The storage subsystem knows each disk's kind; Win32_DiskDrive's list stands only without it.
void read_physical_disks(const std::vector<PhysicalDisk>& disks,
                         std::vector<StorageInfo>& storage) {
  if (disks.empty()) return;
  storage.clear();
  for (const PhysicalDisk& disk : disks) {
    storage.push_back({trim_unicode(disk.friendlyName.value_or("Unknown")), storage_kind(disk),
                       disk.size.value_or(0.0) / kBytesPerGib, std::nullopt});
  }
}

// AdapterRAM is a 32-bit field: every card of 4 GiB or more reads at its ceiling (0xFFF00000 or
// above), which is no size.
constexpr double kAdapterRamCeiling = 4293918720.0;

std::optional<uint32_t> video_memory_mb(const VideoController& adapter) {
  double bytes = adapter.memorySize.value_or(0.0);
  if (!(bytes > 0.0)) {
    bytes = adapter.adapterRam.value_or(0.0);
    if (!(bytes > 0.0) || bytes >= kAdapterRamCeiling) return std::nullopt;
  }
  return static_cast<uint32_t>(bytes / 1048576.0);
}

// NVIDIA makes no integrated graphics for Windows PCs; AMD's and Intel's discrete cards carry a
// series in their names (Radeon RX, Radeon Pro, Arc A770), their integrated ones do not.
bool is_discrete_adapter(const VideoController& adapter) {
  static const std::regex discrete_name(R"(RADEON(\(TM\))? (RX|PRO)|FIREPRO|ARC(\(TM\))? [AB]\d)");
  std::string vendor = upper_for_search(adapter.adapterCompatibility.value_or(""));
  std::string name = upper_for_search(adapter.name.value_or(""));
  if (contains(vendor, "NVIDIA") || contains(name, "NVIDIA")) return true;
  return std::regex_search(name, discrete_name);
}

// The adapter the PC is scored and planned for: a discrete one before an integrated one, then the
// one with more memory; WMI's list order decides nothing but ties.
const VideoController* counting_adapter(const std::vector<VideoController>& adapters) {
  const VideoController* best = nullptr;
  auto rank = [](const VideoController& adapter) {
    double memory = adapter.memorySize.value_or(adapter.adapterRam.value_or(0.0));
    return std::make_pair(is_discrete_adapter(adapter), memory);
  };
  for (const VideoController& adapter : adapters) {
    if (!best || rank(adapter) > rank(*best)) best = &adapter;
  }
  return best;
}

bool drives_display(const VideoController& adapter) {
  return known(adapter.currentRefreshRate).has_value();
}

// The script's own adapter size is AdapterRAM in MiB, so 4095 and above is the ceiling.
constexpr uint32_t kAdapterRamCeilingMb = 4095;

void read_video_controllers(const std::vector<VideoController>& adapters, GpuInfo& gpu) {
  const VideoController* chosen = counting_adapter(adapters);
  if (!chosen) {
    if (gpu.vramMb.value_or(0) >= kAdapterRamCeilingMb) gpu.vramMb = std::nullopt;
    return;
  }
  std::string compatibility = chosen->adapterCompatibility.value_or("");
  gpu.vendor = compatibility.empty() ? "GPU" : compatibility;
  gpu.model = chosen->name.value_or("Unknown");
  gpu.vramMb = video_memory_mb(*chosen);
  gpu.driverVersion = chosen->driverVersion;
  gpu.displayAdapter = std::nullopt;
  if (drives_display(*chosen)) return;
  auto driving = std::find_if(adapters.begin(), adapters.end(), drives_display);
  if (driving != adapters.end()) gpu.displayAdapter = driving->name;
}

// Win32_VideoController gives each adapter's current mode, not each monitor's, and no link
// between the two: the adapters that drive a display are matched to the monitors in order, so a
// single monitor (the usual gaming PC) gets its true mode and a monitor with no adapter left keeps
// an unknown rate.
void read_display_modes(const std::vector<VideoController>& adapters,
                        std::vector<MonitorInfo>& monitors) {
  size_t next = 0;
  for (const VideoController& adapter : adapters) {
    if (!drives_display(adapter)) continue;
    if (next == monitors.size()) break;
    MonitorInfo& monitor = monitors[next++];
    monitor.refreshHz = adapter.currentRefreshRate;
    if (known(adapter.currentHorizontalResolution) && known(adapter.currentVerticalResolution)) {
      monitor.resolution = fmt::format("{}x{}", *adapter.currentHorizontalResolution,
                                       *adapter.currentVerticalResolution);
    }
  }
}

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
  ScanAnswers answers;
  try {
    report = system_report_from_json(scan_output);
    answers = read_record<ScanAnswers>(scan_output);
  } catch (const nlohmann::json::exception& e) {
    return AppError::message("WMI hardware scan JSON: " + json_error_text(e));
  }
  read_video_controllers(answers.videoControllers, report.gpu);
  fill_blanks(report);
  read_memory_modules(answers.memoryModules, report.ram);
  read_physical_disks(answers.physicalDisks, report.storage);
  read_display_modes(answers.videoControllers, report.monitors);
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
