#pragma once

#include <string>

namespace kelvra::sim {

// ASCII case folding: registry names, GUIDs and tool keywords compare without case, as on Windows.
std::string lower_text(std::string text);
bool equals_ignore_case(const std::string& a, const std::string& b);

}  // namespace kelvra::sim
