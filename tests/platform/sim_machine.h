#pragma once

#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "core/json.h"
#include "support/temp_dir.h"

namespace kelvra::testing {

// A sandboxed simulated PC whose machine.json the test writes itself, so a test does not depend
// on the shipped machine profiles.
class WrittenMachine {
 public:
  explicit WrittenMachine(const Json& state) {
    std::filesystem::create_directories(machine_.sim_home());
    std::ofstream(machine_.sim_home() / "machine.json", std::ios::binary) << state.dump(2);
  }
  const SandboxedMachine& sandbox() const { return machine_; }

 private:
  SandboxedMachine machine_;
};

// Writes an executable shell script and returns its path.
inline std::filesystem::path write_script(const std::filesystem::path& folder,
                                          const std::string& name, const std::string& body) {
  auto path = folder / name;
  std::ofstream(path, std::ios::binary) << "#!/bin/sh\n" << body << "\n";
  ::chmod(path.c_str(), 0755);
  return path;
}

}  // namespace kelvra::testing
