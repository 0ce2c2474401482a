#include "app/window_options.h"

#include <charconv>
#include <cstdint>
#include <string_view>

namespace kelvra {
bool should_relaunch_elevated(bool elevated, const std::optional<std::string>& retry_value) {
  return !elevated && !retry_value;
}

std::optional<uint16_t> bridge_port_from(const std::optional<std::string>& value,
                                         std::string& error) {
  if (!value || value->empty()) return std::nullopt;
  std::string_view text = *value;
  unsigned port = 0;
  auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), port);
  if (ec != std::errc() || end != text.data() + text.size() || port == 0 || port > 65535) {
    error = "KELVRA_PORT must be a port number from 1 to 65535";
    return std::nullopt;
  }
  return static_cast<uint16_t>(port);
}

}  // namespace kelvra
