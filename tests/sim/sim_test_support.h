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

// The line that holds `{<name...>}` once per value of `name`: each copy's block holds that value
// and its quoted placeholders the values at the same position.
inline void repeat_block_statement(std::string& script, const std::string& name,
                                   const std::map<std::string, std::vector<std::string>>& values) {
  const std::string block = "{<" + name + "...>}";
  size_t at = script.find(block);
  if (at == std::string::npos) return;
  size_t begin = script.rfind('\n', at) + 1;
  size_t end = script.find('\n', at);
  const std::string line = script.substr(begin, end - begin);
  std::string lines;
  for (size_t i = 0; i < values.at(name).size(); ++i) {
    std::string copy = line;
    for (const auto& [other, list] : values) {
      const std::string quoted = "'<" + other + ">'";
      size_t q = copy.find(quoted);
      if (q != std::string::npos) copy.replace(q, quoted.size(), "'" + quote_ps(list.at(i)) + "'");
    }
    copy.replace(copy.find(block), block.size(), "{" + values.at(name)[i] + "}");
    lines += (i == 0 ? "" : "\n") + copy;
  }
  script.replace(begin, end - begin, lines);
}

// A recogniser's script with its placeholders filled as Kelvra fills them: strings through
// quote_ps, a list as quoted strings joined with ",", numbers as they are, and a statement ending
// in a block placeholder once per block.
inline std::string fixed_script(
    const std::string& recognizer,
    const std::map<std::string, std::vector<std::string>>& values = {}) {
  for (const auto& r : sim::ps_recognizers()) {
    if (r.name != recognizer) continue;
    std::string script = r.script;
    for (const auto& [name, list] : values) repeat_block_statement(script, name, values);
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
