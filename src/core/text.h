#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace kelvra {

// ASCII lower-casing, for tool output, HTTP tokens and other ASCII keywords.
std::string ascii_lower(std::string_view text);

// Without leading and trailing blanks, tabs, carriage returns and line feeds.
std::string_view trim_ascii(std::string_view text);

// The lines of a text, LF or CRLF ended, without their line ends.
std::vector<std::string_view> split_lines(std::string_view text);

}  // namespace kelvra
