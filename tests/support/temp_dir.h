#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/ids.h"

namespace kelvra::testing {

// A fresh folder removed again at the end of the test.
class TempDir {
 public:
  TempDir() : path_(std::filesystem::temp_directory_path() / ("kelvra-test-" + new_uuid_v4())) {
    std::filesystem::create_directories(path_);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(path_, ec);
  }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// Sets an environment variable for the lifetime of the object and restores the old value.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, const std::string& value) : name_(std::move(name)) {
    if (const char* old = std::getenv(name_.c_str())) old_ = old, had_old_ = true;
    ::setenv(name_.c_str(), value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (had_old_) {
      ::setenv(name_.c_str(), old_.c_str(), 1);
    } else {
      ::unsetenv(name_.c_str());
    }
  }
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::string name_;
  std::string old_;
  bool had_old_ = false;
};

// A temporary data directory (LocalAppData) and a fresh simulated PC for one test, in a display
// language of its own.
class SandboxedMachine {
 public:
  explicit SandboxedMachine(const std::string& profile = "amd-nvidia",
                            const std::string& language = "en-US")
      : data_("XDG_DATA_HOME", (root_.path() / "data").string()),
        sim_home_("KELVRA_SIM_HOME", (root_.path() / "sim").string()),
        sim_profile_("KELVRA_SIM_PROFILE", profile),
        sim_language_("KELVRA_SIM_LANGUAGE", language) {}

  std::filesystem::path data_dir() const { return root_.path() / "data" / "Kelvra"; }
  std::filesystem::path sim_home() const { return root_.path() / "sim"; }
  // The simulated PC's machine-wide data folder (ProgramData).
  std::filesystem::path program_data() const { return sim_home() / "drive_c" / "ProgramData"; }

 private:
  TempDir root_;
  ScopedEnv data_;
  ScopedEnv sim_home_;
  ScopedEnv sim_profile_;
  ScopedEnv sim_language_;
};

}  // namespace kelvra::testing
