#pragma once

#include <string>
#include <vector>

namespace kelvra::platform {

// The arguments as a Windows command line carries them after the program's name, each after one
// blank, so that CommandLineToArgvW reads them back unchanged: an argument that is empty or holds
// blanks or quotes is quoted, a quote in it is escaped with a backslash, and the backslashes
// before a quote (or before the closing quote) are doubled.
std::string command_line_arguments(const std::vector<std::string>& args);

// Windows' limit of a command line in UTF-16 code units, its terminating zero included.
inline constexpr size_t kCommandLineLimit = 32767;

// The longest Windows path of a program, written in quotes before its arguments.
inline constexpr size_t kLongestProgramText = 260 + 2;

}  // namespace kelvra::platform
