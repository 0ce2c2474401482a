#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kelvra::sim {

// What the simulated PC asks of the host it runs on. On Linux it stands in for a whole Windows
// PC; built for Windows (the Wine suite) its drives, files and processes are the host's own.
// CMake picks posix/host.cpp or win32/host.cpp.

// An exclusive lock on a file, held for the object's lifetime (the machine's lock file).
class HostFileLock {
 public:
  explicit HostFileLock(const std::filesystem::path& file);
  ~HostFileLock();
  HostFileLock(const HostFileLock&) = delete;
  HostFileLock& operator=(const HostFileLock&) = delete;

 private:
  intptr_t handle_ = -1;
};

// The host's own timer resolution in 100 ns units, where requests for it reach the host's kernel
// (Windows: Kelvra's requests go there); nothing here, where the machine state keeps them.
std::optional<uint32_t> host_timer_resolution();

// Whether a process of the host with this id is running.
bool host_process_alive(uint32_t pid);

// The folder that stands for a Windows drive's root: a "drive_c" folder in the simulated PC's
// home on Linux, the drive itself on Windows.
std::filesystem::path sim_drive_folder(const std::filesystem::path& home, char drive);

// The kelvra-sim executable: KELVRA_SIM_EXE, else the one built beside Kelvra; on Windows the
// running program (every tool there is a copy of it).
std::filesystem::path sim_executable();

// Puts a program that acts as the tool its file name names at `file` (a link to kelvra-sim, on
// Windows a copy of it), replacing what was there.
void place_sim_program(const std::filesystem::path& file);

// Whether `file` is such a program (the one file on the simulated PC with Intel's signature).
bool is_sim_program(const std::filesystem::path& file);

// The program's arguments as UTF-8, the program's path first (on Windows the path of its file and
// the arguments read from the wide command line).
std::vector<std::string> sim_program_arguments(int argc, char** argv);

// `utf8` in the Windows code page `code_page` (437, 850, 866, 936...), as a console program writes
// to a pipe; a character the code page lacks becomes '?'.
std::string encode_code_page(const std::string& utf8, unsigned code_page);

// Makes standard input read, and standard output and error write, bytes as given: the tools write
// Windows line ends themselves.
void use_binary_standard_streams();

}  // namespace kelvra::sim
