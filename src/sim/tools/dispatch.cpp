#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "sim/processes.h"
#include "sim/tools/language.h"
#include "sim/tools/tool.h"

namespace kelvra::sim {

void sleep_simulated_ms(double simulated_ms) {
  double wall_ms = simulated_ms * sim_time_scale();
  if (wall_ms > 0)
    std::this_thread::sleep_for(std::chrono::microseconds(static_cast<int64_t>(wall_ms * 1000)));
}

std::optional<std::string> tool_for_program_name(const std::string& file_name) {
  std::string name = lower_text(file_name);
  if (name.size() > 4 && name.compare(name.size() - 4, 4, ".exe") == 0)
    name.resize(name.size() - 4);
  // Downloaded PresentMon builds carry their version in the file name.
  if (name.rfind("presentmon", 0) == 0) return "presentmon";
  static const std::vector<std::string> tools = {"powershell", "powercfg", "netsh",     "bcdedit",
                                                 "nvidia-smi", "shutdown", "where",     "taskkill",
                                                 "steam",      "cs2",      "kelvra-sim"};
  if (std::find(tools.begin(), tools.end(), name) != tools.end()) return name;
  return std::nullopt;
}

namespace {

// A console tool's output through a pipe, in the code page of the machine's display language.
ToolResult in_console_code_page(ToolResult result) {
  std::string language;
  view_machine_state([&](const Json& state) { language = machine_language(state); });
  result.out = to_console_code_page(result.out, language);
  result.err = to_console_code_page(result.err, language);
  return result;
}

}  // namespace

ToolResult run_tool(const std::string& tool, const ToolArgs& args) {
  if (tool == "powershell") return powershell_tool(args);
  if (tool == "powercfg") return in_console_code_page(powercfg_tool(args));
  if (tool == "netsh") return in_console_code_page(netsh_tool(args));
  if (tool == "bcdedit") return in_console_code_page(bcdedit_tool(args));
  if (tool == "nvidia-smi") return nvidia_smi_tool(args);
  if (tool == "shutdown") return shutdown_tool(args);
  if (tool == "where") return where_tool(args);
  if (tool == "taskkill") return taskkill_tool(args);
  if (tool == "steam") return steam_tool(args);
  if (tool == "cs2") return cs2_tool(args);
  if (tool == "presentmon") return presentmon_tool(args);
  return sim_cli_tool(args);
}

int realistic_start_delay_ms(const std::string& tool) {
  const char* flag = std::getenv("KELVRA_SIM_REALISTIC_DELAYS");
  if (!flag || std::string(flag) != "1") return 0;
  if (tool == "powershell") return 300;
  if (tool == "powercfg" || tool == "netsh" || tool == "bcdedit") return 40;
  if (tool == "nvidia-smi") return 60;
  if (tool == "kelvra-sim") return 0;
  return 30;
}

bool tool_hangs(const std::string& tool) {
  if (tool == "kelvra-sim") return false;
  Json state = read_machine_state();
  const Json hung = state.value("hungTools", Json::array());
  return std::find(hung.begin(), hung.end(), tool) != hung.end();
}

}  // namespace kelvra::sim
