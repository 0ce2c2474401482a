// powershell.exe: parses the script as PowerShell does, recognises Kelvra's fixed scripts and
// answers them against the machine state.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <thread>

#include "platform/powershell_host.h"
#include "sim/host.h"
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

bool is_list_name(const std::string& name) {
  return name.size() > 3 && name.compare(name.size() - 3, 3, "...") == 0;
}

// Whether the template's `{<name...>}` starts at `i`.
bool is_block_placeholder(const std::vector<PsToken>& fixed, size_t i) {
  return i + 2 < fixed.size() && fixed[i].kind == PsTokenKind::Open && fixed[i].text == "{" &&
         fixed[i + 1].kind == PsTokenKind::Word &&
         is_list_name(placeholder_name(fixed[i + 1].text)) &&
         fixed[i + 2].kind == PsTokenKind::Close;
}

// A script's tokens against a template's, taking the values its placeholders stand for.
class TemplateMatch {
 public:
  TemplateMatch(const PsScript& script, const std::vector<PsToken>& fixed, PsValues& values)
      : script_(script), tokens_(script.tokens), fixed_(fixed), values_(values) {}

  bool run() { return statements() && at_ == tokens_.size(); }

 private:
  const PsScript& script_;
  const std::vector<PsToken>& tokens_;
  const std::vector<PsToken>& fixed_;
  PsValues& values_;
  size_t at_ = 0;

  // The end of the template statement that starts at `i` when it ends in a block placeholder
  // (such a statement repeats), else 0.
  size_t repeated_statement_end(size_t i) const {
    if (i > 0 && fixed_[i - 1].kind != PsTokenKind::Separator) return 0;
    for (size_t k = i; k < fixed_.size() && fixed_[k].kind != PsTokenKind::Separator; ++k) {
      if (is_block_placeholder(fixed_, k)) {
        size_t end = k + 3;
        return end == fixed_.size() || fixed_[end].kind == PsTokenKind::Separator ? end : 0;
      }
    }
    return 0;
  }

  // The whole template; a statement that ends in a block placeholder may repeat.
  bool statements() {
    for (size_t i = 0; i < fixed_.size();) {
      size_t end = repeated_statement_end(i);
      bool repeats = end != 0;
      if (!repeats) end = i + (is_block_placeholder(fixed_, i) ? 3 : 1);
      if (!(repeats ? repeated(i, end) : plain(i, end))) return false;
      i = end;
    }
    return true;
  }

  // fixed_[begin, end) once, without repeating any statement.
  bool plain(size_t begin, size_t end) {
    for (size_t i = begin; i < end;) {
      if (is_block_placeholder(fixed_, i)) {
        if (!block(fixed_[i], placeholder_name(fixed_[i + 1].text))) return false;
        i += 3;
      } else if (!token(fixed_[i++])) {
        return false;
      }
    }
    return true;
  }

  // One or more statements in a row, each matching fixed_[begin, end).
  bool repeated(size_t begin, size_t end) {
    size_t count = 0;
    for (;;) {
      size_t before = at_;
      PsValues values_before = values_;
      bool separated =
          count == 0 || (at_ < tokens_.size() && tokens_[at_++].kind == PsTokenKind::Separator);
      if (!separated || !plain(begin, end)) {
        at_ = before;
        values_ = std::move(values_before);
        return count > 0;
      }
      ++count;
    }
  }

  // A script block whose content, as written, is one more value of `name`.
  bool block(const PsToken& open, std::string name) {
    if (at_ >= tokens_.size() || !same_token(tokens_[at_], open)) return false;
    const PsToken& opened = tokens_[at_];
    size_t depth = 0;
    for (size_t k = at_; k < tokens_.size(); ++k) {
      if (tokens_[k].kind == PsTokenKind::Open) ++depth;
      if (tokens_[k].kind != PsTokenKind::Close || --depth > 0) continue;
      size_t body = opened.offset + opened.text.size();
      name.resize(name.size() - 3);
      values_.by_name[name].push_back(script_.text.substr(body, tokens_[k].offset - body));
      at_ = k + 1;
      return true;
    }
    return false;
  }

  bool token(const PsToken& expected) {
    if (at_ >= tokens_.size()) return false;
    const PsToken& token = tokens_[at_];
    std::string name = placeholder_name(expected.text);
    if (name.empty() || expected.kind == PsTokenKind::DoubleQuoted ||
        expected.kind == PsTokenKind::HereString) {
      if (!same_token(token, expected)) return false;
      ++at_;
      return true;
    }
    if (token.spaced != expected.spaced) return false;
    if (expected.kind == PsTokenKind::Word) {
      if (token.kind != PsTokenKind::Word || !is_number(token.text)) return false;
      values_.by_name[name].push_back(token.text);
      ++at_;
      return true;
    }
    if (token.kind != PsTokenKind::SingleQuoted) return false;
    bool list = is_list_name(name);
    if (list) name.resize(name.size() - 3);
    std::vector<std::string>& taken = values_.by_name[name];
    taken.push_back(token.text);
    ++at_;
    while (list && at_ + 1 < tokens_.size() && tokens_[at_].kind == PsTokenKind::Word &&
           tokens_[at_].text == "," && tokens_[at_ + 1].kind == PsTokenKind::SingleQuoted) {
      taken.push_back(tokens_[at_ + 1].text);
      at_ += 2;
    }
    return true;
  }
};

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
    if (TemplateMatch(script, templates[i], values).run()) return &ps_recognizers()[i];
  }
  return nullptr;
}

namespace {

// One script's answer, as PowerShell gives it for the script text.
ToolResult run_script(const std::string& text, std::optional<std::chrono::milliseconds> limit) {
  PsTokens parsed = tokenize_ps(text);
  // PowerShell parses the whole script first and runs none of a script it cannot parse.
  if (parsed.error) return {1, "", ps_parse_error_text(text, *parsed.error)};
  PsScript script{text, std::move(parsed.tokens)};
  PsValues values;
  const PsRecognizer* recognizer = recognize_ps_script(script, values);
  if (!recognizer) return {1, "", "kelvra-sim: script not simulated\n"};
  return answer_ps_script(*recognizer, script, values, limit);
}

// Standard input's next frame; false once it has ended. fread waits for exactly the bytes asked
// for, so a frame is read by its header and then its length.
bool read_frame(std::string& body) {
  char header[4];
  if (std::fread(header, 1, sizeof header, stdin) != sizeof header) return false;
  int64_t length = platform::frame_length(std::string_view(header, sizeof header));
  if (length < 0) return false;
  body.assign(static_cast<size_t>(length), '\0');
  return std::fread(body.data(), 1, body.size(), stdin) == body.size();
}

void write_frame(std::string_view body) {
  std::string frame = platform::encode_frame(body);
  std::fwrite(frame.data(), 1, frame.size(), stdout);
}

// Kelvra's PowerShell host: each framed script is answered as a PowerShell process of its own
// would answer it; nothing is kept between scripts.
ToolResult run_host() {
  use_binary_standard_streams();
  write_frame("ready");
  std::fflush(stdout);
  std::string limit_text, text;
  while (read_frame(limit_text) && read_frame(text)) {
    std::optional<std::chrono::milliseconds> limit;
    if (limit_text != "-1") limit = std::chrono::milliseconds(std::stoll(limit_text));
    // A machine that marks PowerShell hung gets no more answers from a host already running.
    if (tool_hangs("powershell")) std::this_thread::sleep_for(std::chrono::minutes(2));
    ToolResult result;
    try {
      result = run_script(text, limit);
    } catch (const std::exception& error) {
      result = {1, "", std::string("kelvra-sim: ") + error.what() + "\n"};
    }
    write_frame(result.stopped ? "stopped" : std::to_string(result.exit_code));
    write_frame(crlf_lines(result.out));
    write_frame(crlf_lines(result.err));
    std::fflush(stdout);
  }
  return {0, "", ""};
}

}  // namespace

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
  if (text == platform::powershell_host_script()) return run_host();
  return run_script(text, std::nullopt);
}

}  // namespace kelvra::sim
