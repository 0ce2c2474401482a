#include "platform/atomic_file.h"

namespace kelvra::platform {

std::string write_new_file(const std::filesystem::path& path, std::string_view contents) {
  std::string error;
  NewFile file = create_new_file(path, error);
  if (file.handle == 0) return error;
  error = write_new_file_bytes(file, contents);
  close_new_file(file);
  return error;
}

}  // namespace kelvra::platform
