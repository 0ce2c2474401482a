#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kelvra::sim {

// PowerShell's tokens as far as the simulated PowerShell needs them to recognise a script.
enum class PsTokenKind {
  Word,          // a command, parameter, variable, number, operator, "|" or ","
  SingleQuoted,  // 'text' with any of the five single quotes; `text` is the value
  DoubleQuoted,  // "text" with any of the four double quotes; `text` is the content as written
  HereString,    // @'...'@ or @"..."@; `text` is the content as written
  Open,          // ( { [ @( @{ $(
  Close,         // ) } ]
  Separator,     // end of a statement: a line end or ";"
};

struct PsToken {
  PsTokenKind kind = PsTokenKind::Word;
  std::string text;
  size_t offset = 0;
};

// A script PowerShell's parser refuses before running any of it.
struct PsParseError {
  std::string message;
  std::string error_id;
  size_t offset = 0;
  // The console underlines to the end of the line (strings) or one character.
  bool to_line_end = false;
};

struct PsTokens {
  std::vector<PsToken> tokens;
  std::optional<PsParseError> error;
};

// Tokenizes as PowerShell reads a script: comments dropped, runs of separators collapsed, a
// doubled single quote inside a single-quoted string read as one. Unclosed quotes, here-strings,
// block comments, braces, parentheses and brackets, and closers that close nothing, are errors.
PsTokens tokenize_ps(std::string_view script);

// The parser's error as powershell.exe -Command prints it on standard error.
std::string ps_parse_error_text(std::string_view script, const PsParseError& error);

}  // namespace kelvra::sim
