#pragma once

#include <fstream>
#include <iterator>
#include <string>

namespace kelvra::testing {

// A real tool output kept in tests/fixtures.
inline std::string read_fixture(const std::string& name) {
  std::ifstream in(std::string(KELVRA_FIXTURES_DIR) + "/" + name, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), {}};
}

// The same text with Windows line ends, as the real tools print it.
inline std::string with_crlf(const std::string& text) {
  std::string out;
  for (char c : text) {
    if (c == '\n') out += '\r';
    out += c;
  }
  return out;
}

}  // namespace kelvra::testing
