#include "app/window_options.h"

#include <charconv>
#include <cstdint>
#include <string_view>

namespace kelvra {
namespace {

bool valid_utf8(std::string_view text) {
  size_t i = 0;
  while (i < text.size()) {
    auto byte = static_cast<unsigned char>(text[i]);
    size_t length = byte < 0x80           ? 1
                    : (byte >> 5) == 0x6  ? 2
                    : (byte >> 4) == 0xE  ? 3
                    : (byte >> 3) == 0x1E ? 4
                                          : 0;
    if (length == 0 || i + length > text.size()) return false;
    uint32_t code = length == 1 ? byte : byte & (0xFF >> (length + 1));
    for (size_t k = 1; k < length; ++k) {
      auto next = static_cast<unsigned char>(text[i + k]);
      if ((next >> 6) != 0x2) return false;
      code = (code << 6) | (next & 0x3F);
    }
    static constexpr uint32_t kSmallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (code < kSmallest[length] || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF))
      return false;
    i += length;
  }
  return true;
}

}  // namespace

bool should_relaunch_elevated(bool elevated, const char* retry_value) {
  if (elevated) return false;
  return retry_value == nullptr || !valid_utf8(retry_value);
}

std::optional<uint16_t> bridge_port_from(const char* value, std::string& error) {
  if (!value || !*value) return std::nullopt;
  std::string_view text = value;
  unsigned port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port == 0 || port > 65535) {
    error = "KELVRA_PORT must be a port number from 1 to 65535";
    return std::nullopt;
  }
  return static_cast<uint16_t>(port);
}

}  // namespace kelvra
