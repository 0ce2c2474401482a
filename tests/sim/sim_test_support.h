#pragma once

#include <string>

#include "sim/tools/tool.h"

namespace kelvra::testing {

// The simulated PowerShell as Kelvra starts it.
inline sim::ToolResult run_sim_powershell(const std::string& script) {
  return sim::powershell_tool(
      {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", script});
}

}  // namespace kelvra::testing
