#include "hardware/bios.h"

#include <limits>

#include "core/data_store.h"
#include "core/text_case.h"
#include "core/time.h"
#include "hardware/vendor.h"
#include "platform/process_runner.h"

namespace kelvra {
namespace {

constexpr const char* kPendingFile = "bios_reboot_pending.json";
constexpr const char* kRebootCommand = "shutdown /r /fw /t 0";

struct MenuPaths {
  const char* memory;
  const char* resizable_bar;
};

MenuPaths family_paths(const std::string& family) {
  if (family == "ASUS") {
    return {"Advanced → Ai Tweaker → DRAM Frequency / XMP",
            "Advanced → System Agent → Above 4G Decoding + Re-Size BAR Support"};
  }
  if (family == "MSI") {
    return {"OC → DRAM Setup / A-XMP",
            "Settings → Advanced → PCI Subsystem → Re-Size BAR + Above 4G"};
  }
  if (family == "Gigabyte") {
    return {"Tweaker → Extreme Memory Profile (X.M.P.)",
            "Settings → IO Ports → Above 4G + Re-Size BAR"};
  }
  if (family == "ASRock") {
    return {"OC Tweaker → DRAM Configuration → Load XMP",
            "Advanced → PCI Configuration → Above 4G + Re-Size BAR"};
  }
  return {"Memory / Overclocking → XMP or EXPO profile",
          "PCIe / GPU → Above 4G Decoding and Resizable BAR"};
}

// Windows does not report the memory profile's speed; only a part number states it. Without it
// no number is given, since a guessed speed above what the kit is rated for leaves the PC unable
// to start; and no speed below the one the memory already runs at is ever advised.
std::string rated_speed_advice(const RamInfo& ram) {
  uint32_t rated = ram.ratedSpeedMhz.value_or(0);
  uint32_t running = ram.speedMhz.value_or(0);
  if (rated == 0) return "Rated kit speed (load the XMP/EXPO profile)";
  if (running >= rated) {
    return "Keep " + std::to_string(running) + " MHz (at or above the rated kit speed)";
  }
  return std::to_string(rated) + " MHz (rated kit speed)";
}

std::string motherboard_text(const MotherboardInfo& board) {
  return board.manufacturer + " " + board.model;
}

uint32_t saturating_add(uint32_t a, uint32_t b) {
  uint32_t sum = a + b;
  return sum < a ? std::numeric_limits<uint32_t>::max() : sum;
}

// Truncates towards zero; negative gives 0 and anything too large the maximum.
uint32_t saturating_u32(float value) {
  if (!(value > 0.0f)) return 0;
  if (value >= 4294967296.0f) return std::numeric_limits<uint32_t>::max();
  return static_cast<uint32_t>(value);
}

// A speed is only called optimal against a known rating: without one, any speed may be the
// default that the kit's profile would raise.
std::string memory_status(bool verified, const RamInfo& ram) {
  if (verified) return "optimal";
  if (ram.runningBelowRated) return "suboptimal";
  if (ram.speedMhz.value_or(0) == 0 || ram.ratedSpeedMhz.value_or(0) == 0) return "unknown";
  return *ram.speedMhz < *ram.ratedSpeedMhz ? "suboptimal" : "optimal";
}

std::string speed_text(std::optional<uint32_t> mhz) {
  return mhz.value_or(0) == 0 ? "speed unknown" : std::to_string(*mhz) + " MHz";
}

// "Running 4800 MHz vs rated 6000 MHz (Kingston FURY part number KF560C36-32)",
// "Running 4800 MHz; rated speed unknown".
std::string memory_detail(bool verified, const RamInfo& ram) {
  bool rated_known = ram.ratedSpeedMhz.value_or(0) != 0;
  std::string source = ram.ratedSpeedSource == "unknown" || ram.ratedSpeedSource.empty()
                           ? ""
                           : " (" + ram.ratedSpeedSource + ")";
  std::string rated =
      rated_known ? "rated " + speed_text(ram.ratedSpeedMhz) + source : "rated speed unknown";
  if (verified) return "Post-reboot: running " + speed_text(ram.speedMhz) + " (" + rated + ")";
  return "Running " + speed_text(ram.speedMhz) + (rated_known ? " vs " : "; ") + rated;
}

// WMI names AMD's adapters "Advanced Micro Devices, Inc.", which holds no "amd".
bool has_discrete_gpu_vendor(const GpuInfo& gpu) {
  std::string vendor = lower_for_search(gpu.vendor);
  return contains(vendor, "nvidia") || contains(vendor, "amd") ||
         contains(vendor, "advanced micro devices");
}

std::optional<BiosRebootPending> read_pending() {
  auto pending = read_document<std::optional<BiosRebootPending>>(
      kPendingFile, std::nullopt,
      [](const Json& json) { return std::optional(read_record<BiosRebootPending>(json)); });
  if (!pending) return std::nullopt;
  return *pending;
}

void delete_pending() {
  auto path = document_path(kPendingFile);
  if (!path) return;
  std::error_code ignored;
  std::filesystem::remove(*path, ignored);
}

}  // namespace

std::string board_family(const std::string& manufacturer) {
  std::string upper = upper_for_search(manufacturer);
  if (contains(upper, "ASUS") || contains(upper, "ASUSTEK")) return "ASUS";
  // Windows names MSI's boards by the company's full name, which holds no "MSI".
  if (contains(upper, "MSI") || contains(upper, "MICRO-STAR")) return "MSI";
  if (contains(upper, "GIGABYTE")) return "Gigabyte";
  if (contains(upper, "ASROCK")) return "ASRock";
  return "Generic UEFI";
}

BiosChecklist bios_checklist(const SystemReport& report) {
  std::string family = board_family(report.motherboard.manufacturer);
  MenuPaths paths = family_paths(family);
  bool amd = is_amd_cpu(report.cpu);

  std::vector<BiosChecklistItem> items;
  // Memory soldered on the board has no profile to load.
  if (!report.ram.memoryOnBoard) {
    items.push_back({"xmp_expo", amd ? "Enable EXPO memory profile" : "Enable XMP memory profile",
                     rated_speed_advice(report.ram), paths.memory,
                     "Runs RAM at advertised speed for higher 1% lows and frame pacing.", "low"});
  }
  std::vector<BiosChecklistItem> common = {
      {"resizable_bar", "Enable Resizable BAR / Re-Size BAR + Above 4G Decoding",
       "Enabled (with modern GPU + UEFI)", paths.resizable_bar,
       "Can improve GPU throughput in DX12 titles when driver supports SAM/ReBAR.", "medium"},
      {"csm_off", "Disable CSM (UEFI-only boot)", "CSM Disabled, OS type: Windows UEFI",
       "Boot → CSM / UEFI mode", "Ensures modern GPU features and faster boot.", "medium"},
      {"fan_curve", "Set aggressive CPU fan curve", "60–70% by 70°C, 100% by 85°C",
       "Monitor / Hardware Monitor → Fan Control",
       "Sustains boost clocks during long competitive sessions.", "low"},
  };
  items.insert(items.end(), common.begin(), common.end());
  if (amd) {
    items.push_back({"amd_pbo", "Precision Boost Overdrive (optional)",
                     "PBO: Advanced, limits: motherboard, Curve Optimizer per-core -5 to -15",
                     "OC → AMD Overclocking → Precision Boost Overdrive",
                     "Can lift FPS ceiling; test stability with OCCT / y-cruncher.", "high"});
    items.push_back({"amd_cstates", "Global C-states for latency",
                     "Disabled for minimum latency; Enabled for cooler idle",
                     "Advanced → AMD CBS → CPU Common Options → Global C-state",
                     "Disabling reduces idle power but can cut wake latency.", "medium"});
  } else if (is_intel_cpu(report.cpu)) {
    items.push_back({"intel_turbo", "Intel Turbo & power limits",
                     "Turbo: Enabled; PL1/PL2 at board limits (watch temps)",
                     "Advanced → CPU Power Management / Turbo",
                     "Prevents artificial power clamp during bursts.", "medium"});
    items.push_back({"intel_cstates", "C-states (competitive profile)",
                     "Package C-state: C0/C1 only for lowest latency",
                     "Advanced → CPU Power Management → C-states",
                     "Reduces core wake delay; increases idle power draw.", "medium"});
  }
  return {family, motherboard_text(report.motherboard), report.cpu.vendor, std::move(items),
          kRebootCommand};
}

bool memory_change_verified(const BiosRebootPending& pending, const RamInfo& ram) {
  uint32_t current = ram.speedMhz.value_or(0);
  uint32_t rated = ram.ratedSpeedMhz.value_or(pending.ratedSpeedMhz);
  if (rated != 0 && current >= saturating_u32(static_cast<float>(rated) * 0.92f)) return true;
  if (pending.runningBelowRated && !ram.runningBelowRated) return true;
  return current > saturating_add(pending.ramSpeedMhz, 200);
}

InteractiveBiosGuide build_interactive_guide(const SystemReport& report,
                                             const std::optional<BiosRebootPending>& pending,
                                             bool verified, RebarProbe rebar) {
  BiosChecklist checklist = bios_checklist(report);
  InteractiveBiosGuide guide;
  guide.vendor = checklist.vendor;
  guide.motherboard = checklist.motherboard;
  guide.rebootToFirmwareCommand = checklist.rebootToFirmwareCommand;
  // Soldered memory has no profile whose change could be awaited.
  guide.postRebootVerificationPending =
      pending.has_value() && !verified && !report.ram.memoryOnBoard;
  for (const BiosChecklistItem& item : checklist.items) {
    BiosSetting setting;
    setting.id = item.id;
    setting.title = item.title;
    setting.explanation = item.why;
    setting.competitiveFpsNote = "CS2: stable 1% lows depend on RAM fabric speed — " + item.title;
    setting.recommendedValue = item.recommendedValue;
    setting.menuPath = item.menuPath;
    setting.risk = item.risk;
    if (item.id == "xmp_expo") {
      setting.detectedStatus = memory_status(verified, report.ram);
      setting.detectedDetail = memory_detail(verified, report.ram);
      setting.verifiedAfterReboot = verified;
    } else if (item.id == "resizable_bar") {
      switch (rebar) {
        case RebarProbe::NotApplicable:
          setting.detectedStatus = "firmwareonly";
          setting.detectedDetail = "ReBAR not applicable — discrete GPU not detected";
          break;
        case RebarProbe::Ran:
          setting.detectedStatus = "unknown";
          setting.detectedDetail =
              "ReBAR state requires GPU driver panel — enable Above 4G Decoding + Re-Size BAR "
              "in BIOS.";
          break;
        case RebarProbe::CouldNotStart:
          setting.detectedStatus = "unknown";
          setting.detectedDetail = "Could not query ReBAR state";
          break;
      }
    } else {
      setting.detectedStatus = "firmwareonly";
      setting.detectedDetail =
          pending ? "Re-scan after firmware — confirm manually in BIOS" : "Verify in firmware";
    }
    guide.settings.push_back(std::move(setting));
  }
  return guide;
}

std::string rebar_probe_script() {
  return R"(
$dev = Get-PnpDevice -Class Display -Status OK -ErrorAction SilentlyContinue | Select-Object -First 1
if (-not $dev) { 'unknown' ; exit }
$res = Get-PnpDeviceProperty -InstanceId $dev.InstanceId -KeyName 'DEVPKEY_Device_LocationPaths' -ErrorAction SilentlyContinue
'unknown'
)";
}

InteractiveBiosGuide interactive_bios_guide(const SystemReport& report) {
  std::optional<BiosRebootPending> pending = read_pending();
  bool verified = pending && memory_change_verified(*pending, report.ram);
  if (verified || (pending && report.ram.memoryOnBoard)) delete_pending();

  RebarProbe rebar = RebarProbe::NotApplicable;
  if (has_discrete_gpu_vendor(report.gpu)) {
    // Whatever the probe prints, Windows does not tell the ReBAR state; only a start failure
    // changes the wording.
    rebar = run_powershell(rebar_probe_script()) ? RebarProbe::Ran : RebarProbe::CouldNotStart;
  }
  return build_interactive_guide(report, pending, verified, rebar);
}

Status reboot_to_bios(const SystemReport& report) {
  BiosRebootPending pending{now_rfc3339(), report.ram.speedMhz.value_or(0),
                            report.ram.ratedSpeedMhz.value_or(0), report.ram.runningBelowRated};
  if (Status written = write_document(kPendingFile, to_json(pending)); !written) return written;

  // shutdown returns as soon as the restart is scheduled, so its exit code is worth waiting
  // for: it is how a machine that cannot restart into its firmware (a legacy BIOS boot) says so.
  auto restarted = run_text("shutdown", {"/r", "/fw", "/t", "0"});
  if (!restarted) {
    delete_pending();
    return restarted.error();
  }
  return ok_status();
}

}  // namespace kelvra
