#pragma once

#include <cstdlib>
#include <filesystem>
#include <string>

#include "core/ids.h"

namespace kelvra {

// A fresh data directory and simulated PC for a whole benchmark run, removed at the end. Its tools
// take as long to start as Windows' own (PowerShell about 300 ms, powercfg, netsh and bcdedit
// about 40 ms).
class BenchMachine {
 public:
  explicit BenchMachine(const std::string& profile)
      : root_(std::filesystem::temp_directory_path() / ("kelvra-bench-" + new_uuid_v4())) {
    std::filesystem::create_directories(root_);
    ::setenv("XDG_DATA_HOME", (root_ / "data").c_str(), 1);
    ::setenv("KELVRA_SIM_HOME", (root_ / "sim").c_str(), 1);
    ::setenv("KELVRA_SIM_PROFILE", profile.c_str(), 1);
    ::setenv("KELVRA_SIM_REALISTIC_DELAYS", "1", 1);
  }
  ~BenchMachine() {
    std::error_code ec;
    std::filesystem::remove_all(root_, ec);
  }
  BenchMachine(const BenchMachine&) = delete;
  BenchMachine& operator=(const BenchMachine&) = delete;

 private:
  std::filesystem::path root_;
};

}  // namespace kelvra
