#pragma once

#include <functional>
#include <regex>
#include <string>
#include <vector>

#include "sim/tools/tool.h"

namespace kelvra::sim {

// A script as the simulated PowerShell received it. `flat` has every run of white space
// collapsed into one blank, so recognisers do not depend on line breaks or indentation.
struct PsScript {
  std::string text;
  std::string flat;
};

// One of Kelvra's fixed scripts: recognised when every pattern is found in the flat text
// (case-insensitive); `captures` holds the capture groups of all patterns in order.
struct PsRecognizer {
  std::string name;
  std::vector<std::string> patterns;
  std::function<ToolResult(const PsScript& script, const std::vector<std::string>& captures)>
      answer;
};

const std::vector<PsRecognizer>& ps_recognizers();

// The recogniser that takes `script`, or nullptr ("script not simulated").
const PsRecognizer* recognize_ps_script(const PsScript& script, std::vector<std::string>& captures);

PsScript make_ps_script(const std::string& text);

// A single-quoted PowerShell literal's content with '' turned back into '.
std::string ps_unquote(const std::string& literal);

// PowerShell's error record as the console shows it for a failing command of the script.
std::string ps_error(const PsScript& script, const std::string& command, const std::string& message,
                     const std::string& category, const std::string& error_id);

}  // namespace kelvra::sim
