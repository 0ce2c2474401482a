// bcdedit /enum: the boot manager and the current boot loader entry; administrators only.
#include "sim/boot_configuration.h"
#include "sim/processes.h"
#include "sim/tools/tool.h"

namespace kelvra::sim {
namespace {

std::string field(const std::string& name, const std::string& value) {
  std::string line = name;
  line.resize(24, ' ');
  return line + value + "\n";
}

std::string boot_manager() {
  return "\nWindows Boot Manager\n--------------------\n" + field("identifier", "{bootmgr}") +
         field("device", "partition=\\Device\\HarddiskVolume1") +
         field("path", "\\EFI\\Microsoft\\Boot\\bootmgfw.efi") +
         field("description", "Windows Boot Manager") + field("locale", "en-US") +
         field("inherit", "{globalsettings}") + field("default", "{current}") +
         field("resumeobject", "{6f0bd2a4-5c1e-11ee-8c99-0242ac120002}") +
         field("displayorder", "{current}") + field("toolsdisplayorder", "{memdiag}") +
         field("timeout", "30");
}

std::string current_loader(const Json& state) {
  std::string caption = state["wmi"]["operatingSystem"].value("Caption", "");
  std::string description =
      caption.find("Server") != std::string::npos ? "Windows Server" : "Windows 11";
  std::string text =
      "\nWindows Boot Loader\n-------------------\n" + field("identifier", "{current}") +
      field("device", "partition=C:") + field("path", "\\WINDOWS\\system32\\winload.efi") +
      field("description", description) + field("locale", "en-US") +
      field("inherit", "{bootloadersettings}") +
      field("recoverysequence", "{6f0bd2a6-5c1e-11ee-8c99-0242ac120002}") +
      field("displaymessageoverride", "Recovery") + field("recoveryenabled", "Yes") +
      field("isolatedcontext", "Yes") + field("allowedinmemorysettings", "0x15000075") +
      field("osdevice", "partition=C:") + field("systemroot", "\\WINDOWS") +
      field("resumeobject", "{6f0bd2a4-5c1e-11ee-8c99-0242ac120002}") + field("nx", "OptIn") +
      field("bootmenupolicy", "Standard");
  if (sim_uses_platform_tick(state)) text += field("useplatformtick", "Yes");
  return text;
}

}  // namespace

ToolResult bcdedit_tool(const ToolArgs& args) {
  Json state = read_machine_state();
  if (!sim_elevated(state)) {
    return {1, "", "The boot configuration data store could not be opened.\nAccess is denied.\n"};
  }
  if (args.empty()) return {0, boot_manager() + current_loader(state), ""};
  std::string command = lower_text(args[0]);
  if (command == "/enum" || command == "-enum") {
    std::string which = args.size() > 1 ? lower_text(args[1]) : "active";
    if (which == "{current}") return {0, current_loader(state), ""};
    if (which == "{bootmgr}") return {0, boot_manager(), ""};
    if (which == "active" || which == "all") return {0, boot_manager() + current_loader(state), ""};
    return {1, "", "The specified entry type is invalid.\nThe parameter is incorrect.\n"};
  }
  return {1, "", "The parameter is incorrect.\nRun \"bcdedit /?\" for command line assistance.\n"};
}

}  // namespace kelvra::sim
