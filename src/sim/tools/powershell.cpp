// powershell.exe: parses the script as PowerShell does, recognises Kelvra's fixed scripts and
// answers them against the machine state.
#include <algorithm>
#include <cctype>

#include "sim/tools/ps_scripts.h"

namespace kelvra::sim {

std::string ps_error(const PsScript& script, const std::string& command, const std::string& message,
                     const std::string& category, const std::string& error_id) {
  // The console points at the first script line that holds the failing command.
  size_t line_number = 1, column = 0;
  std::string line;
  size_t number = 1;
  for (size_t begin = 0; begin <= script.text.size(); ++number) {
    size_t end = std::min(script.text.find('\n', begin), script.text.size());
    std::string candidate = script.text.substr(begin, end - begin);
    if (!candidate.empty() && candidate.back() == '\r') candidate.pop_back();
    size_t at = lower_text(candidate).find(lower_text(command));
    if (at != std::string::npos) {
      line = candidate;
      line_number = number;
      column = at;
      break;
    }
    begin = end + 1;
  }
  std::string underline(column, ' ');
  underline += std::string(std::max<size_t>(line.size() - column, 1), '~');
  std::string prefix = command.rfind("throw", 0) == 0 ? "" : command + " : ";
  return prefix + message + "\nAt line:" + std::to_string(line_number) +
         " char:" + std::to_string(column + 1) + "\n+ " + line + "\n+ " + underline +
         "\n    + CategoryInfo          : " + category +
         "\n    + FullyQualifiedErrorId : " + error_id + "\n \n";
}

const PsRecognizer* recognize_ps_script(const PsScript& script, PsValues& values) {
  values = {};
  const std::string name = ps_script_name(script.text);
  for (const auto& recognizer : ps_recognizers()) {
    if (recognizer.name != name) continue;
    values = recognizer.read_values(script);
    return &recognizer;
  }
  return nullptr;
}

ToolResult powershell_tool(const ToolArgs& args) {
  // Everything after -Command is the script, as PowerShell joins the remaining arguments.
  std::string text;
  bool found = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string option = lower_text(args[i]);
    if (option == "-command" || option == "-c" || option == "/command") {
      for (size_t k = i + 1; k < args.size(); ++k) text += (k > i + 1 ? " " : "") + args[k];
      found = true;
      break;
    }
    if (option == "-executionpolicy") ++i;
  }
  if (!found) return {1, "", "kelvra-sim: script not simulated\n"};
  PsTokens parsed = tokenize_ps(text);
  // PowerShell parses the whole script first and runs none of a script it cannot parse.
  if (parsed.error) return {1, "", ps_parse_error_text(text, *parsed.error)};
  PsScript script{text, std::move(parsed.tokens)};
  PsValues values;
  const PsRecognizer* recognizer = recognize_ps_script(script, values);
  if (!recognizer) return {1, "", "kelvra-sim: script not simulated\n"};
  return answer_ps_script(*recognizer, script, values);
}

}  // namespace kelvra::sim
