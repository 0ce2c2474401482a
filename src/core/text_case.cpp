#include "core/text_case.h"

#include <utility>

namespace kelvra {
namespace {

struct Mapping {
  std::string_view from;
  std::string_view to;
};

// Characters outside ASCII whose full upper-case form contains ASCII letters.
constexpr Mapping kUpper[] = {
    {"\xC3\x9F", "SS"},         // ß
    {"\xC4\xB1", "I"},          // ı
    {"\xC5\xBF", "S"},          // ſ
    {"\xEF\xAC\x80", "FF"},     // ﬀ
    {"\xEF\xAC\x81", "FI"},     // ﬁ
    {"\xEF\xAC\x82", "FL"},     // ﬂ
    {"\xEF\xAC\x83", "FFI"},    // ﬃ
    {"\xEF\xAC\x84", "FFL"},    // ﬄ
    {"\xEF\xAC\x85", "ST"},     // ﬅ
    {"\xEF\xAC\x86", "ST"},     // ﬆ
    {"\xC5\x89", "\xCA\xBCN"},  // ŉ
};

// Characters outside ASCII whose lower-case form contains ASCII letters.
constexpr Mapping kLower[] = {
    {"\xE2\x84\xAA", "k"},      // Kelvin sign
    {"\xC4\xB0", "i\xCC\x87"},  // İ
};

template <size_t N>
std::string map_case(std::string_view text, const Mapping (&special)[N], char (*ascii)(char)) {
  std::string out;
  out.reserve(text.size());
  size_t i = 0;
  while (i < text.size()) {
    bool mapped = false;
    if (static_cast<unsigned char>(text[i]) >= 0x80) {
      for (const Mapping& m : special) {
        if (text.compare(i, m.from.size(), m.from) == 0) {
          out += m.to;
          i += m.from.size();
          mapped = true;
          break;
        }
      }
    }
    if (!mapped) out += ascii(text[i++]);
  }
  return out;
}

char ascii_upper(char c) {
  return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
}
char ascii_lower(char c) {
  return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

}  // namespace

std::string upper_for_search(std::string_view text) {
  return map_case(text, kUpper, ascii_upper);
}

std::string lower_for_search(std::string_view text) {
  return map_case(text, kLower, ascii_lower);
}

bool contains(std::string_view text, std::string_view needle) {
  return text.find(needle) != std::string_view::npos;
}

}  // namespace kelvra
