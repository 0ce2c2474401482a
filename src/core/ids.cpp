#include "core/ids.h"

#include <random>

namespace kelvra {

void fill_random(uint8_t* bytes, size_t count) {
  // libstdc++'s random_device reads getrandom()/rdrand on Linux and RtlGenRandom on Windows.
  std::random_device device;
  for (size_t i = 0; i < count; i += 4) {
    uint32_t word = device();
    for (size_t b = 0; b < 4 && i + b < count; ++b)
      bytes[i + b] = static_cast<uint8_t>(word >> (8 * b));
  }
}

std::string to_hex(const uint8_t* bytes, size_t count) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(count * 2);
  for (size_t i = 0; i < count; ++i) {
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0xF]);
  }
  return text;
}

std::string new_uuid_v4() {
  std::array<uint8_t, 16> bytes{};
  fill_random(bytes.data(), bytes.size());
  bytes[6] = static_cast<uint8_t>((bytes[6] & 0x0F) | 0x40);
  bytes[8] = static_cast<uint8_t>((bytes[8] & 0x3F) | 0x80);
  std::string hex = to_hex(bytes.data(), bytes.size());
  return hex.substr(0, 8) + "-" + hex.substr(8, 4) + "-" + hex.substr(12, 4) + "-" +
         hex.substr(16, 4) + "-" + hex.substr(20, 12);
}

}  // namespace kelvra
