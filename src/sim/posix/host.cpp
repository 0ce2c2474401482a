#include "sim/host.h"

#include <fcntl.h>
#include <iconv.h>
#include <signal.h>
#include <sys/file.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <string>
#include <system_error>

#include "sim/sim_build_config.h"

namespace kelvra::sim {
namespace fs = std::filesystem;

namespace {

// The length of the UTF-8 sequence that `lead` starts (1 for a stray byte).
size_t sequence_length(unsigned char lead) {
  if (lead >= 0xF0) return 4;
  if (lead >= 0xE0) return 3;
  if (lead >= 0xC0) return 2;
  return 1;
}

}  // namespace

std::string encode_code_page(const std::string& utf8, unsigned code_page) {
  iconv_t converter = iconv_open(("CP" + std::to_string(code_page)).c_str(), "UTF-8");
  if (converter == reinterpret_cast<iconv_t>(-1)) return utf8;
  std::string out;
  size_t at = 0;
  while (at < utf8.size()) {
    size_t length =
        std::min(sequence_length(static_cast<unsigned char>(utf8[at])), utf8.size() - at);
    char buffer[8];
    char* in = const_cast<char*>(utf8.data() + at);
    size_t in_left = length;
    char* converted = buffer;
    size_t out_left = sizeof buffer;
    if (iconv(converter, &in, &in_left, &converted, &out_left) == static_cast<size_t>(-1)) {
      out.push_back('?');
    } else {
      out.append(buffer, converted);
    }
    at += length;
  }
  iconv_close(converter);
  return out;
}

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

std::optional<uint32_t> host_timer_resolution() {
  return std::nullopt;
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
