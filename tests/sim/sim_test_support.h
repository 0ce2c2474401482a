#pragma once

#include <map>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform/process_runner.h"
#include "sim/machine_state.h"
#include "sim/tools/ps_scripts.h"
#include "sim/tools/tool.h"

namespace kelvra::testing {

// The simulated PowerShell as Kelvra starts it.
inline sim::ToolResult run_sim_powershell(const std::string& script) {
  return sim::powershell_tool(
      {"-NoProfile", "-NonInteractive", "-ExecutionPolicy", "Bypass", "-Command", script});
}

// A recogniser's script with its placeholders filled as Kelvra fills them: strings through
// quote_ps, a list as quoted strings joined with ",", numbers as they are.
inline std::string fixed_script(
    const std::string& recognizer,
    const std::map<std::string, std::vector<std::string>>& values = {}) {
  for (const auto& r : sim::ps_recognizers()) {
    if (r.name != recognizer) continue;
    std::string script = r.script;
    for (const auto& [name, list] : values) {
      std::string quoted;
      for (const auto& value : list)
        quoted += (quoted.empty() ? "'" : ",'") + quote_ps(value) + "'";
      for (const auto& [placeholder, text] :
           {std::pair{"'<" + name + ">'", quoted}, std::pair{"'<" + name + "...>'", quoted},
            std::pair{"<" + name + ">", list.empty() ? "" : list.front()}}) {
        for (size_t at = script.find(placeholder); at != std::string::npos;
             at = script.find(placeholder, at + text.size()))
          script.replace(at, placeholder.size(), text);
      }
    }
    return script;
  }
  throw std::invalid_argument("no recogniser " + recognizer);
}

}  // namespace kelvra::testing
