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
