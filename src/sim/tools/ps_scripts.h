#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "sim/tools/ps_tokens.h"
#include "sim/tools/tool.h"

namespace kelvra::sim {

// A script as the simulated PowerShell received it.
struct PsScript {
  std::string text;
  std::vector<PsToken> tokens;
};

// The values a script carries, by the names its recogniser reads them under.
struct PsValues {
  std::map<std::string, std::vector<std::string>> by_name;

  const std::string& operator[](const std::string& name) const { return by_name.at(name).front(); }
  const std::vector<std::string>& list(const std::string& name) const { return by_name.at(name); }
};

enum class PsValueKind {
  Text,      // a single-quoted string
  Number,    // a decimal number
  TextList,  // single-quoted strings separated by commas, inside @( ) or not
};

// Where a script carries a value: right after the words `after` (compared without regard to case,
// as PowerShell compares names), at the first place where a value of its kind follows them.
struct PsValueSource {
  std::string name;
  std::vector<std::string> after;
  PsValueKind kind = PsValueKind::Text;
};

// One of Kelvra's scripts, known by the name on its first line (platform/script_name.h). Its text
// lives only in the code that writes it: the recogniser knows where the script carries the values
// its answer needs, and the answer.
struct PsRecognizer {
  std::string name;
  std::vector<PsValueSource> values;
  std::function<ToolResult(const PsScript& script, const PsValues& values)> respond;

  // The values of `values` that `script` carries; one it lacks is left out.
  PsValues read_values(const PsScript& script) const;
  // The error text for a value of `values` missing from `read`, or nullopt when none is.
  std::optional<std::string> missing_value(const PsValues& read) const;
  // `respond`'s answer; a script that lacks one of the values is refused with missing_value's
  // text.
  ToolResult answer(const PsScript& script, const PsValues& read) const;
};

// The name on the first line of `text` that is not blank, when that line is a script's name line;
// else "".
std::string ps_script_name(const std::string& text);

const std::vector<PsRecognizer>& ps_recognizers();

// The recogniser of the name on the script's first line, with the values read from the script into
// `values`, or nullptr ("script not simulated").
const PsRecognizer* recognize_ps_script(const PsScript& script, PsValues& values);

// Answers a recognised script as the machine has it: a script whose recogniser `hungScripts` names
// never answers (it sleeps until killed, or in the host until its `limit` has passed and it is
// stopped); one that `noisyScripts` names prints a warning line on standard output before its own
// output; one that `killedScripts` names ends the PowerShell process running it on the spot.
ToolResult answer_ps_script(const PsRecognizer& recognizer, const PsScript& script,
                            const PsValues& values,
                            std::optional<std::chrono::milliseconds> limit = std::nullopt);

// Windows line ends for a text whose lines end in "\n".
std::string crlf_lines(const std::string& text);

// PowerShell's error record as the console shows it for a failing command of the script.
std::string ps_error(const PsScript& script, const std::string& command, const std::string& message,
                     const std::string& category, const std::string& error_id);

}  // namespace kelvra::sim
