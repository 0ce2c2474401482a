#include "sim/tool_folder.h"

#include <cstdlib>
#include <system_error>

#include "sim/machine_state.h"

namespace kelvra::sim {
namespace fs = std::filesystem;

const std::vector<std::string>& sim_tool_names() {
  static const std::vector<std::string> names = {"powershell", "powercfg", "netsh", "bcdedit",
                                                 "nvidia-smi", "shutdown", "where", "taskkill"};
  return names;
}

fs::path sim_tool_folder() {
  fs::path folder = sim_home() / "bin";
  Json state = read_machine_state();
  bool has_nvidia_smi = state.value("/gpu/nvidiaSmi"_json_pointer, false);
  std::error_code ec;
  fs::create_directories(folder, ec);
  // A real PowerShell may answer instead of the simulated one: the suite that runs Kelvra's
  // scripts in one names it here.
  const char* powershell = std::getenv("KELVRA_SIM_POWERSHELL");
  for (const auto& tool : sim_tool_names()) {
    fs::path target =
        tool == "powershell" && powershell && *powershell ? fs::path(powershell) : sim_executable();
    fs::path link = folder / tool;
    bool wanted = tool != "nvidia-smi" || has_nvidia_smi;
    bool present = fs::is_symlink(fs::symlink_status(link, ec));
    if (present && (!wanted || fs::read_symlink(link, ec) != target)) {
      fs::remove(link, ec);
      present = false;
    }
    if (wanted && !present) fs::create_symlink(target, link, ec);
  }
  return folder;
}

}  // namespace kelvra::sim
