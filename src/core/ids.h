#pragma once

#include <array>
#include <cstdint>
#include <string>

namespace kelvra {

// Random bytes from the system's cryptographic generator.
void fill_random(uint8_t* bytes, size_t count);

// A random version-4 UUID in lower-case hyphenated text.
std::string new_uuid_v4();

// Lower-case hexadecimal text of bytes.
std::string to_hex(const uint8_t* bytes, size_t count);

}  // namespace kelvra
