#pragma once

#include <filesystem>
#include <string>

namespace kelvra::platform {

// The whole file at `path`, read with the operating system's own calls so that a failure keeps
// its reason. `error` is empty on success; otherwise it holds the system's text (access denied,
// sharing violation, ...) and `opened` says whether the file was opened before the failure.
struct FileContents {
  std::string bytes;
  std::string error;
  bool opened = false;
};
FileContents read_file(const std::filesystem::path& path);

}  // namespace kelvra::platform
