#include "app/commands.h"
#include "hardware/bios.h"
#include "hardware/hardware_scan.h"
#include "hardware/system_report.h"

namespace kelvra {

void bind_hardware_commands(CommandRouter& router) {
  router.bind("scan_hardware", [](const CommandArgs&, const AppHandle&) -> Result<Json> {
    auto report = scan_hardware();
    if (!report) return report.error();
    return to_json(*report);
  });
  router.bind("get_bios_checklist", [](const CommandArgs& args, const AppHandle&) -> Result<Json> {
    return to_json(bios_checklist(args.record<SystemReport>("report")));
  });
  router.bind("get_interactive_bios",
              [](const CommandArgs& args, const AppHandle&) -> Result<Json> {
                return to_json(interactive_bios_guide(args.record<SystemReport>("report")));
              });
  router.bind("reboot_to_bios", [](const CommandArgs& args, const AppHandle&) -> Result<Json> {
    Status restarted = reboot_to_bios(args.record<SystemReport>("report"));
    if (!restarted) return restarted.error();
    return nullptr;
  });
}

}  // namespace kelvra
