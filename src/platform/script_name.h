#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace kelvra {

// How the first line of every script Kelvra sends to PowerShell starts; the script's name follows
// up to the line end. PowerShell reads the line as a comment; the simulated PowerShell recognises
// the script by it.
inline constexpr std::string_view kScriptNameLine = "# kelvra: ";

// A script's name: lower-case letters, digits and hyphens, fixed when the program is built, so
// that no value from outside can reach the comment line (a line break there would end it).
class ScriptName {
 public:
  template <size_t N>
  consteval ScriptName(const char (&name)[N]) : name_(name, N - 1) {
    if (name_.empty()) throw "a script name is never empty";
    for (char c : name_) {
      if (!((c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-'))
        throw "a script name holds lower-case letters, digits and hyphens only";
    }
  }

  constexpr std::string_view text() const { return name_; }

 private:
  std::string_view name_;
};

// `body` after the line that names it.
inline std::string named_script(ScriptName name, std::string_view body) {
  std::string script(kScriptNameLine);
  script += name.text();
  script += '\n';
  script += body;
  return script;
}

}  // namespace kelvra
