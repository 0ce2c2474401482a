#include "sim/host.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

#include "sim/sim_build_config.h"

namespace kelvra::sim {
namespace fs = std::filesystem;

HostFileLock::HostFileLock(const fs::path& file) {
  int fd = ::open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0 || ::flock(fd, LOCK_EX) != 0) {
    if (fd >= 0) ::close(fd);
    throw std::runtime_error("kelvra-sim: cannot lock " + file.string());
  }
  handle_ = fd;
}

HostFileLock::~HostFileLock() {
  ::close(static_cast<int>(handle_));  // closing releases the lock
}

bool host_process_alive(uint32_t pid) {
  return pid != 0 && ::kill(static_cast<pid_t>(pid), 0) == 0;
}

fs::path sim_drive_folder(const fs::path& home, char drive) {
  return home / (std::string("drive_") + static_cast<char>(std::tolower(drive)));
}

fs::path sim_executable() {
  const char* configured = std::getenv("KELVRA_SIM_EXE");
  if (configured && *configured) return configured;
  return kSimExecutableBuilt;
}

void place_sim_program(const fs::path& file) {
  fs::create_directories(file.parent_path());
  std::error_code ec;
  fs::remove(file, ec);
  fs::create_symlink(sim_executable(), file);
}

bool is_sim_program(const fs::path& file) {
  std::error_code ec;
  return fs::equivalent(file, sim_executable(), ec);
}

std::vector<std::string> sim_program_arguments(int argc, char** argv) {
  return std::vector<std::string>(argv, argv + argc);
}

void use_binary_standard_streams() {}

}  // namespace kelvra::sim
