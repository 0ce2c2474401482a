#include <cstdlib>

#include "platform/system.h"

namespace kelvra::platform {
namespace {

std::string env_or_empty(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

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
