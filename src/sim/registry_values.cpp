#include "sim/registry_store.h"

#include "platform/utf16.h"

namespace kelvra::sim {

SimValue sim_dword(uint32_t value) {
  std::string bytes(4, '\0');
  for (int i = 0; i < 4; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return {4, bytes};
}

SimValue sim_qword(uint64_t value) {
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((value >> (8 * i)) & 0xFF);
  return {11, bytes};
}

SimValue sim_string(const std::string& utf8, uint32_t type) {
  // Stored as Windows stores it: UTF-16LE with one terminating NUL.
  return {type, platform::utf16_to_le_bytes(platform::utf8_to_utf16(utf8) + u'\0')};
}

SimValue sim_multi_string(const std::vector<std::string>& utf8_texts) {
  std::string bytes;
  for (const auto& text : utf8_texts) bytes += sim_string(text, 7).bytes;
  bytes.append(2, '\0');
  return {7, bytes};
}

std::optional<uint32_t> sim_value_dword(const SimValue& value) {
  if (value.type != 4 || value.bytes.size() != 4) return std::nullopt;
  uint32_t result = 0;
  for (int i = 3; i >= 0; --i) result = (result << 8) | static_cast<unsigned char>(value.bytes[i]);
  return result;
}

std::optional<uint64_t> sim_value_qword(const SimValue& value) {
  if (value.type != 11 || value.bytes.size() != 8) return std::nullopt;
  uint64_t result = 0;
  for (int i = 7; i >= 0; --i) result = (result << 8) | static_cast<unsigned char>(value.bytes[i]);
  return result;
}

std::optional<std::string> sim_value_string(const SimValue& value) {
  if (value.type != 1 && value.type != 2 && value.type != 7) return std::nullopt;
  std::string text;
  for (size_t i = 0; i + 1 < value.bytes.size(); i += 2) {
    uint32_t unit = static_cast<unsigned char>(value.bytes[i]) |
                    (static_cast<unsigned char>(value.bytes[i + 1]) << 8);
    if (unit == 0) {
      if (value.type == 7) {
        text.push_back('\n');
        continue;
      }
      break;
    }
    if (unit < 0x80) {
      text.push_back(static_cast<char>(unit));
    } else if (unit < 0x800) {
      text.push_back(static_cast<char>(0xC0 | (unit >> 6)));
      text.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    } else {
      text.push_back(static_cast<char>(0xE0 | (unit >> 12)));
      text.push_back(static_cast<char>(0x80 | ((unit >> 6) & 0x3F)));
      text.push_back(static_cast<char>(0x80 | (unit & 0x3F)));
    }
  }
  while (!text.empty() && text.back() == '\n') text.pop_back();
  return text;
}

}  // namespace kelvra::sim
