#pragma once

#include <string>
#include <string_view>

namespace kelvra::platform {

inline constexpr char32_t kReplacementCharacter = 0xFFFD;

// The UTF-8 sequence at `offset`: its code point, with its length in `length`. An invalid
// sequence gives U+FFFD and the length of its maximal invalid prefix, as Unicode's substitution
// practice says.
char32_t next_code_point(std::string_view utf8, size_t offset, size_t& length);

void append_utf8(std::string& out, char32_t code_point);

// UTF-8 to UTF-16; invalid input sequences become U+FFFD.
std::u16string utf8_to_utf16(std::string_view utf8);

// UTF-16 to UTF-8; unpaired surrogates become U+FFFD.
std::string utf16_to_utf8(std::u16string_view utf16);

// UTF-16 code units stored little-endian, as the registry holds them; an odd last byte is dropped.
std::u16string utf16_from_le_bytes(std::string_view bytes);
std::string utf16_to_le_bytes(std::u16string_view units);

}  // namespace kelvra::platform
