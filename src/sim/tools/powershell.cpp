// powershell.exe: recognises Kelvra's fixed scripts and answers them against the machine state.
#include <algorithm>
#include <cctype>

#include "sim/tools/ps_scripts.h"

namespace kelvra::sim {

PsScript make_ps_script(const std::string& text) {
  PsScript script{text, ""};
  bool blank = false;
  for (unsigned char c : text) {
    if (std::isspace(c)) {
      blank = true;
      continue;
    }
    if (blank && !script.flat.empty()) script.flat.push_back(' ');
    blank = false;
    script.flat.push_back(static_cast<char>(c));
  }
  return script;
}

std::string ps_unquote(const std::string& literal) {
  std::string text;
  for (size_t i = 0; i < literal.size(); ++i) {
    text.push_back(literal[i]);
    if (literal[i] == '\'' && i + 1 < literal.size() && literal[i + 1] == '\'') ++i;
  }
  return text;
}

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

const PsRecognizer* recognize_ps_script(const PsScript& script,
                                        std::vector<std::string>& captures) {
  for (const auto& recognizer : ps_recognizers()) {
    captures.clear();
    bool all = true;
    for (const auto& pattern : recognizer.patterns) {
      std::smatch match;
      if (!std::regex_search(script.flat, match, std::regex(pattern, std::regex::icase))) {
        all = false;
        break;
      }
      for (size_t i = 1; i < match.size(); ++i) captures.push_back(match[i].str());
    }
    if (all) return &recognizer;
  }
  return nullptr;
}

ToolResult powershell_tool(const ToolArgs& args) {
  // Everything after -Command is the script, as PowerShell joins the remaining arguments.
  std::string script;
  bool found = false;
  for (size_t i = 0; i < args.size(); ++i) {
    std::string option = lower_text(args[i]);
    if (option == "-command" || option == "-c" || option == "/command") {
      for (size_t k = i + 1; k < args.size(); ++k) script += (k > i + 1 ? " " : "") + args[k];
      found = true;
      break;
    }
    if (option == "-executionpolicy") ++i;
  }
  if (!found) return {1, "", "kelvra-sim: script not simulated\n"};
  PsScript parsed = make_ps_script(script);
  std::vector<std::string> captures;
  const PsRecognizer* recognizer = recognize_ps_script(parsed, captures);
  if (!recognizer) return {1, "", "kelvra-sim: script not simulated\n"};
  return recognizer->answer(parsed, captures);
}

}  // namespace kelvra::sim
