#include "platform/admin_folder.h"

namespace kelvra::platform {

std::string admin_folder_error(const std::filesystem::path& path, const std::string& system_error) {
  return path.string() + ": " + system_error;
}

std::string admin_folder_not_a_folder(const std::filesystem::path& path) {
  return path.string() + " is a link or a file, not a folder; Kelvra runs no program from it";
}

std::string admin_folder_not_taken_back(const std::filesystem::path& path,
                                        const std::string& system_error) {
  return path.string() +
         " can be changed by users who are not administrators and could not be taken back: " +
         system_error;
}

}  // namespace kelvra::platform
