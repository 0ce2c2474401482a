#pragma once

#include <optional>
#include <string>
#include <vector>

#include "core/json.h"
#include "core/record.h"
#include "core/result.h"
#include "hardware/system_report.h"

namespace kelvra {

struct BiosChecklistItem {
  std::string id;
  std::string title;
  std::string recommendedValue;
  std::string menuPath;  // steps joined by " → "
  std::string why;
  std::string risk;  // "low", "medium" or "high"
};
KELVRA_RECORD(BiosChecklistItem, id, title, recommendedValue, menuPath, why, risk)

struct BiosChecklist {
  std::string vendor;  // board family
  std::string motherboard;
  std::string cpuVendor;
  std::vector<BiosChecklistItem> items;
  std::string rebootToFirmwareCommand;
};
KELVRA_RECORD(BiosChecklist, vendor, motherboard, cpuVendor, items, rebootToFirmwareCommand)

struct BiosSetting {
  std::string id;
  std::string title;
  std::string explanation;
  std::string competitiveFpsNote;
  std::string detectedStatus;  // "optimal", "suboptimal", "unknown" or "firmwareonly"
  std::string detectedDetail;
  std::string recommendedValue;
  std::string menuPath;
  std::string risk;
  bool requiresReboot = true;
  bool verifiedAfterReboot = false;
};
KELVRA_RECORD(BiosSetting, id, title, explanation, competitiveFpsNote, detectedStatus,
              detectedDetail, recommendedValue, menuPath, risk, requiresReboot, verifiedAfterReboot)

struct InteractiveBiosGuide {
  std::string vendor;
  std::string motherboard;
  std::vector<BiosSetting> settings;
  std::string rebootToFirmwareCommand;
  bool postRebootVerificationPending = false;
};
KELVRA_RECORD(InteractiveBiosGuide, vendor, motherboard, settings, rebootToFirmwareCommand,
              postRebootVerificationPending)

// The memory state recorded just before a restart into the firmware setup.
struct BiosRebootPending {
  std::string markedAt;
  uint32_t ramSpeedMhz = 0;
  uint32_t ratedSpeedMhz = 0;
  bool runningBelowRated = false;
};
KELVRA_RECORD(BiosRebootPending, markedAt, ramSpeedMhz, ratedSpeedMhz, runningBelowRated)

// "ASUS", "MSI", "Gigabyte", "ASRock" or "Generic UEFI" from the board maker's text.
std::string board_family(const std::string& manufacturer);

// The firmware checklist for the report's board family and processor vendor: four common items,
// then the AMD or the Intel pair.
BiosChecklist bios_checklist(const SystemReport& report);

// Whether the memory change asked for before a firmware restart shows in the report.
bool memory_change_verified(const BiosRebootPending& pending, const RamInfo& ram);

// What the Resizable BAR probe found out.
enum class RebarProbe { NotApplicable, Ran, CouldNotStart };

// The guide from its inputs: the checklist, the report, the pending record if any, and the
// probe's outcome. Pure; `verified` is memory_change_verified for the pending record.
InteractiveBiosGuide build_interactive_guide(const SystemReport& report,
                                             const std::optional<BiosRebootPending>& pending,
                                             bool verified, RebarProbe rebar);

// The PowerShell script that looks for the display device before the ReBAR note.
std::string rebar_probe_script();

// Reads the pending record (any problem counts as none), probes Resizable BAR for an NVIDIA or
// AMD adapter, builds the guide and deletes the pending record once the memory change shows.
InteractiveBiosGuide interactive_bios_guide(const SystemReport& report);

// Records the memory state, then restarts the machine into its firmware setup. Fails, without
// restarting, when the record cannot be written; fails with shutdown's error, and without the
// record, when shutdown cannot be started or refuses the restart.
Status reboot_to_bios(const SystemReport& report);

}  // namespace kelvra
