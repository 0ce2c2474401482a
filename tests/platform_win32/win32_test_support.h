#pragma once

#include <windows.h>

#include <filesystem>
#include <string>

#include "core/ids.h"
#include "platform/system.h"

namespace kelvra::testing {

// A fresh folder in the temporary folder, removed at the end of the test.
class TempFolder {
 public:
  TempFolder() : path_(platform::temp_folder() / ("kelvra-test-" + new_uuid_v4())) {
    std::filesystem::create_directories(path_);
  }
  ~TempFolder() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempFolder(const TempFolder&) = delete;
  TempFolder& operator=(const TempFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// The child program built beside the test program.
inline std::filesystem::path child_program() {
  return platform::executable_path()->parent_path() / "platform_win32_child.exe";
}

}  // namespace kelvra::testing
