// powershell.exe: parses the script as PowerShell does, recognises Kelvra's fixed scripts and
// answers them against the machine state.
#include <algorithm>
#include <cctype>

#include "sim/tools/ps_scripts.h"

namespace kelvra::sim {
namespace {

bool word_equals(const std::string& a, const std::string& b) {
  return a.size() == b.size() && equals_ignore_case(a, b);
}

bool is_number(const std::string& text) {
  return !text.empty() &&
         std::all_of(text.begin(), text.end(), [](unsigned char c) { return std::isdigit(c); });
}

// "<name>" as a placeholder's name, "" for any other text.
std::string placeholder_name(const std::string& text) {
  if (text.size() < 3 || text.front() != '<' || text.back() != '>') return "";
  return text.substr(1, text.size() - 2);
}

bool same_token(const PsToken& script, const PsToken& fixed) {
  if (script.kind != fixed.kind || script.spaced != fixed.spaced) return false;
  if (fixed.kind == PsTokenKind::Word) return word_equals(script.text, fixed.text);
  return script.text == fixed.text;
}

bool match_template(const std::vector<PsToken>& script, const std::vector<PsToken>& fixed,
                    PsValues& values) {
  size_t at = 0;
  for (const PsToken& expected : fixed) {
    if (at >= script.size()) return false;
    const PsToken& token = script[at];
    std::string name = placeholder_name(expected.text);
    if (name.empty() || expected.kind == PsTokenKind::DoubleQuoted ||
        expected.kind == PsTokenKind::HereString) {
      if (!same_token(token, expected)) return false;
      ++at;
      continue;
    }
    if (token.spaced != expected.spaced) return false;
    if (expected.kind == PsTokenKind::Word) {
      if (token.kind != PsTokenKind::Word || !is_number(token.text)) return false;
      values.by_name[name] = {token.text};
      ++at;
      continue;
    }
    if (token.kind != PsTokenKind::SingleQuoted) return false;
    bool list = name.size() > 3 && name.compare(name.size() - 3, 3, "...") == 0;
    if (list) name.resize(name.size() - 3);
    std::vector<std::string>& taken = values.by_name[name];
    taken = {token.text};
    ++at;
    while (list && at + 1 < script.size() && script[at].kind == PsTokenKind::Word &&
           script[at].text == "," && script[at + 1].kind == PsTokenKind::SingleQuoted) {
      taken.push_back(script[at + 1].text);
      at += 2;
    }
  }
  return at == script.size();
}

}  // namespace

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
  // The templates are Kelvra's scripts as written; they always tokenize.
  static const std::vector<std::vector<PsToken>> templates = [] {
    std::vector<std::vector<PsToken>> all;
    for (const auto& recognizer : ps_recognizers())
      all.push_back(tokenize_ps(recognizer.script).tokens);
    return all;
  }();
  for (size_t i = 0; i < templates.size(); ++i) {
    values = {};
    if (match_template(script.tokens, templates[i], values)) return &ps_recognizers()[i];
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
  return recognizer->answer(script, values);
}

}  // namespace kelvra::sim
