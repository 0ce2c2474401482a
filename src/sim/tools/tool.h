#pragma once

#include <optional>
#include <string>
#include <vector>

#include "sim/machine_state.h"
#include "sim/text.h"

namespace kelvra::sim {

// What one run of a simulated tool printed and returned. Lines end in "\n"; the executable
// writes them with Windows line ends.
struct ToolResult {
  int exit_code = 0;
  std::string out;
  std::string err;
  bool stopped = false;  // a script the PowerShell host stopped at its limit
};

using ToolArgs = std::vector<std::string>;

ToolResult powershell_tool(const ToolArgs& args);
ToolResult powercfg_tool(const ToolArgs& args);
ToolResult netsh_tool(const ToolArgs& args);
ToolResult bcdedit_tool(const ToolArgs& args);
ToolResult nvidia_smi_tool(const ToolArgs& args);
ToolResult shutdown_tool(const ToolArgs& args);
ToolResult where_tool(const ToolArgs& args);
ToolResult taskkill_tool(const ToolArgs& args);
ToolResult steam_tool(const ToolArgs& args);
ToolResult cs2_tool(const ToolArgs& args);
// Records until its options say stop; writes the capture file as it goes.
ToolResult presentmon_tool(const ToolArgs& args);
// `kelvra-sim status` and `kelvra-sim reset [--profile NAME]`.
ToolResult sim_cli_tool(const ToolArgs& args);

// The tool a program file name stands for ("powershell", "steam", "presentmon", "kelvra-sim",
// ...): case-insensitive, with or without ".exe"; nullopt for a name that is no tool.
std::optional<std::string> tool_for_program_name(const std::string& file_name);

// Runs the tool named by tool_for_program_name.
ToolResult run_tool(const std::string& tool, const ToolArgs& args);

// With KELVRA_SIM_REALISTIC_DELAYS=1, how long the real tool takes to start on Windows.
int realistic_start_delay_ms(const std::string& tool);

// Whether the machine's `hungTools` lists the tool: such a tool never answers.
bool tool_hangs(const std::string& tool);

// Helpers shared by the tools (and sim/text.h's case folding).
// Sleeps `simulated_ms` of simulated time, compressed by KELVRA_SIM_TIME_SCALE.
void sleep_simulated_ms(double simulated_ms);

}  // namespace kelvra::sim
