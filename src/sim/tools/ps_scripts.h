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

// The values a script carries in its recogniser's placeholders, by placeholder name.
struct PsValues {
  std::map<std::string, std::vector<std::string>> by_name;

  const std::string& operator[](const std::string& name) const { return by_name.at(name).front(); }
  const std::vector<std::string>& list(const std::string& name) const { return by_name.at(name); }
};

// One of Kelvra's fixed scripts, written out whole. A script is recognised when its tokens are
// the template's (words case-insensitive; indentation, line-end style and comments aside), with
// values only where the template has placeholders: '<name>' takes one single-quoted string,
// '<name...>' one or more separated by commas, and a bare <name> a decimal number. A statement
// that ends in a script block holding only {<name...>} stands for one or more such statements in a
// row: each adds the block's content as written to `name` and its other values to theirs.
struct PsRecognizer {
  std::string name;
  std::string script;
  std::function<ToolResult(const PsScript& script, const PsValues& values)> answer;
};

const std::vector<PsRecognizer>& ps_recognizers();

// The recogniser that takes `script`, or nullptr ("script not simulated").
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
