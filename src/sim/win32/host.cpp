#include "sim/host.h"

#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <cctype>
#include <cstdio>

#include <stdexcept>
#include <string>
#include <system_error>

#include "platform/read_file.h"
#include "platform/system.h"
#include "platform/win32/wide_text.h"

namespace kelvra::sim {
namespace fs = std::filesystem;

HostFileLock::HostFileLock(const fs::path& file) {
  HANDLE handle = CreateFileW(file.wstring().c_str(), GENERIC_READ | GENERIC_WRITE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_ALWAYS,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
  OVERLAPPED whole{};
  if (handle == INVALID_HANDLE_VALUE ||
      !LockFileEx(handle, LOCKFILE_EXCLUSIVE_LOCK, 0, MAXDWORD, MAXDWORD, &whole)) {
    std::string reason = platform::windows_error_text(GetLastError());
    if (handle != INVALID_HANDLE_VALUE) CloseHandle(handle);
    throw std::runtime_error("kelvra-sim: cannot lock " + file.string() + ": " + reason);
  }
  handle_ = reinterpret_cast<intptr_t>(handle);
}

HostFileLock::~HostFileLock() {
  CloseHandle(reinterpret_cast<HANDLE>(handle_));  // closing releases the lock
}

std::string encode_code_page(const std::string& utf8, unsigned code_page) {
  std::wstring wide = platform::to_wide(utf8);
  if (wide.empty()) return {};
  int size = WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), nullptr,
                                 0, "?", nullptr);
  if (size <= 0) return utf8;
  std::string out(static_cast<size_t>(size), '\0');
  WideCharToMultiByte(code_page, 0, wide.data(), static_cast<int>(wide.size()), out.data(), size,
                      "?", nullptr);
  return out;
}

std::optional<uint32_t> host_timer_resolution() {
  // Not in the import libraries: looked up in ntdll at run time.
  using QueryTimerResolution = LONG(NTAPI*)(ULONG*, ULONG*, ULONG*);
  static const auto query = reinterpret_cast<QueryTimerResolution>(reinterpret_cast<void*>(
      GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtQueryTimerResolution")));
  ULONG coarsest = 0, finest = 0, current = 0;
  if (!query || query(&coarsest, &finest, &current) < 0) return std::nullopt;
  return static_cast<uint32_t>(current);
}

bool host_process_alive(uint32_t pid) {
  HANDLE process = OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, pid);
  if (!process) return false;
  DWORD code = 0;
  bool running = GetExitCodeProcess(process, &code) && code == STILL_ACTIVE;
  CloseHandle(process);
  return running;
}

fs::path sim_drive_folder(const fs::path&, char drive) {
  return fs::path(std::string(1, static_cast<char>(std::toupper(drive))) + ":\\");
}

fs::path sim_executable() {
  std::string error;
  auto path = platform::executable_path(&error);
  if (!path) throw std::runtime_error("kelvra-sim: cannot find its own file: " + error);
  return *path;
}

void place_sim_program(const fs::path& file) {
  fs::create_directories(file.parent_path());
  fs::copy_file(sim_executable(), file, fs::copy_options::overwrite_existing);
}

bool is_sim_program(const fs::path& file) {
  platform::FileContents candidate = platform::read_file(file);
  platform::FileContents own = platform::read_file(sim_executable());
  return candidate.opened && candidate.error.empty() && own.error.empty() &&
         candidate.bytes == own.bytes;
}

std::vector<std::string> sim_program_arguments(int argc, char** argv) {
  // The tool is named by its file, whatever the caller wrote as the program's first word.
  std::vector<std::string> arguments = platform::command_line_arguments(argc, argv);
  if (auto path = platform::executable_path(); path && !arguments.empty())
    arguments.front() = path->string();
  return arguments;
}

void use_binary_standard_streams() {
  _setmode(_fileno(stdin), _O_BINARY);
  _setmode(_fileno(stdout), _O_BINARY);
  _setmode(_fileno(stderr), _O_BINARY);
}

}  // namespace kelvra::sim
