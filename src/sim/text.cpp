#include "sim/text.h"

#include <algorithm>
#include <cctype>

namespace kelvra::sim {

std::string lower_text(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

bool equals_ignore_case(const std::string& a, const std::string& b) {
  return lower_text(a) == lower_text(b);
}

}  // namespace kelvra::sim
