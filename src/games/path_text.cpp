#include "games/path_text.h"

#include <fmt/format.h>

#include "platform/process_runner.h"

namespace kelvra {

std::filesystem::path path_from_text(std::string_view utf8) {
  return {std::u8string(utf8.begin(), utf8.end())};
}

std::string path_text(const std::filesystem::path& path) {
  try {
    std::u8string text = path.u8string();
    return decode_lossy_utf8(
        std::string_view(reinterpret_cast<const char*>(text.data()), text.size()));
  } catch (const std::exception&) {
    // A name that is not valid UTF-16 cannot be converted at all.
    return "\xEF\xBF\xBD";
  }
}

std::string os_error_text(const std::error_code& error) {
  return fmt::format("{} (os error {})", error.message(), error.value());
}

}  // namespace kelvra
