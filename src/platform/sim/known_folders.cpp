#include <cstdlib>

#include "platform/system.h"
#include "platform/utf16.h"

namespace kelvra::platform {
namespace {

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

std::optional<std::string> environment_variable(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (!value) return std::nullopt;
  // Only valid UTF-8 survives the round trip unchanged.
  std::string text = value;
  if (utf16_to_utf8(utf8_to_utf16(text)) != text) return std::nullopt;
  return text;
}

std::optional<std::filesystem::path> local_app_data_folder() {
  std::string data = env_or_empty("XDG_DATA_HOME");
  if (!data.empty()) return std::filesystem::path(data);
  std::string home = env_or_empty("HOME");
  if (home.empty()) return std::nullopt;
  return std::filesystem::path(home) / ".local" / "share";
}

bool is_simulated_pc() {
  return true;
}

std::filesystem::path temp_folder() {
  std::error_code ec;
  auto folder = std::filesystem::temp_directory_path(ec);
  return ec ? std::filesystem::path("/tmp") : folder;
}

}  // namespace kelvra::platform
