#pragma once

#include <string>
#include <string_view>

#include "sim/machine_state.h"

namespace kelvra::sim {

// The machine's display language ("en-US" for a machine made before it had one).
std::string machine_language(const Json& state);

// `english`, a label or name a console tool prints, in `language` as real Windows prints it;
// the English text where that wording is not known here.
std::string localized(const std::string& language, std::string_view english);

// Console output as a tool writes it to a pipe: in the OEM code page of the display language
// (437 for en-US, 850 for de-DE and fr-FR, 866 for ru-RU, 936 for zh-CN), from UTF-8. A character
// the code page lacks becomes "?", as the console's conversion makes it.
std::string to_console_code_page(const std::string& utf8, const std::string& language);

}  // namespace kelvra::sim
