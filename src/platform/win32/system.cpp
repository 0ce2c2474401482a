// windows.h first: the shell headers rely on its types.
#include <windows.h>

#include <shellapi.h>
#include <tlhelp32.h>

#include <cstdlib>

#include "platform/system.h"
#include "platform/win32/wide_text.h"

namespace kelvra::platform {

void restrict_library_search() {
  SetDefaultDllDirectories(LOAD_LIBRARY_SEARCH_SYSTEM32);
}

bool is_elevated() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  TOKEN_ELEVATION elevation{};
  DWORD size = 0;
  bool elevated =
      GetTokenInformation(token, TokenElevation, &elevation, sizeof(elevation), &size) &&
      elevation.TokenIsElevated != 0;
  CloseHandle(token);
  return elevated;
}

bool runs_as_local_system() {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_QUERY, &token)) return false;
  DWORD size = 0;
  GetTokenInformation(token, TokenUser, nullptr, 0, &size);
  std::string buffer(size, '\0');
  bool system = size > 0 &&
                GetTokenInformation(token, TokenUser, buffer.data(), size, &size) &&
                IsWellKnownSid(reinterpret_cast<TOKEN_USER*>(buffer.data())->User.Sid,
                               WinLocalSystemSid);
  CloseHandle(token);
  return system;
}

std::string expand_environment_text(const std::string& text) {
  std::wstring wide = to_wide(text);
  DWORD size = ExpandEnvironmentStringsW(wide.c_str(), nullptr, 0);
  if (size == 0) return text;
  std::wstring expanded(size, L'\0');
  DWORD written = ExpandEnvironmentStringsW(wide.c_str(), expanded.data(), size);
  if (written == 0 || written > size) return text;
  expanded.resize(written - 1);
  return from_wide(expanded);
}

std::optional<std::filesystem::path> executable_path(std::string* error) {
  std::wstring buffer(MAX_PATH, L'\0');
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) {
      if (error) *error = windows_error_text(GetLastError());
      return std::nullopt;
    }
    if (length < buffer.size()) {
      buffer.resize(length);
      return std::filesystem::path(buffer);
    }
    buffer.resize(buffer.size() * 2);  // the path was cut to the buffer
  }
}

RelaunchResult relaunch_elevated() {
  if (is_elevated()) return {};
  std::string error;
  auto program = executable_path(&error);
  if (!program) return {false, error};
  std::wstring file = program->wstring();
  std::wstring folder = program->has_parent_path() ? program->parent_path().wstring() : L"";
  _wputenv_s(L"KELVRA_ELEVATED_RETRY", L"1");

  SHELLEXECUTEINFOW info{};
  info.cbSize = sizeof(info);
  info.fMask = SEE_MASK_NOASYNC;
  info.lpVerb = L"runas";
  info.lpFile = file.c_str();
  info.lpParameters = nullptr;  // the copy starts without this instance's arguments
  info.lpDirectory = folder.c_str();
  info.nShow = SW_SHOW;
  BOOL executed = ShellExecuteExW(&info);
  auto code = reinterpret_cast<INT_PTR>(info.hInstApp);
  if (executed && code > 32) return {true, {}};
  return {false, "ShellExecute runas failed (code " + std::to_string(code) + ")"};
}

std::vector<std::string> command_line_arguments(int argc, char** argv) {
  int count = 0;
  LPWSTR* wide = CommandLineToArgvW(GetCommandLineW(), &count);
  if (!wide) return std::vector<std::string>(argv, argv + argc);
  std::vector<std::string> args;
  for (int i = 0; i < count; ++i) args.push_back(from_wide(wide[i]));
  LocalFree(wide);
  return args;
}

namespace {

// Whether the open process runs the image `image_name`; the open handle keeps its id from being
// given to another process meanwhile.
bool runs_image(HANDLE process, std::string_view image_name) {
  std::wstring path(32768, L'\0');
  DWORD size = static_cast<DWORD>(path.size());
  if (!QueryFullProcessImageNameW(process, 0, path.data(), &size)) return false;
  path.resize(size);
  std::wstring file = path.substr(path.find_last_of(L"\\/") + 1);
  std::wstring wanted = to_wide(std::string(image_name));
  return CompareStringOrdinal(file.c_str(), static_cast<int>(file.size()), wanted.c_str(),
                              static_cast<int>(wanted.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

bool set_process_affinity(uint32_t pid, std::string_view image_name, uint64_t mask) {
  HANDLE process = OpenProcess(PROCESS_SET_INFORMATION | PROCESS_QUERY_LIMITED_INFORMATION, FALSE,
                               static_cast<DWORD>(pid));
  if (!process) return false;
  bool set = runs_image(process, image_name) &&
             SetProcessAffinityMask(process, static_cast<DWORD_PTR>(mask)) != 0;
  CloseHandle(process);
  return set;
}

uint64_t system_affinity_mask() {
  DWORD_PTR process_mask = 0, system_mask = 0;
  if (!GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask)) return 0;
  return static_cast<uint64_t>(system_mask);
}

std::optional<std::vector<ProcessorCore>> processor_cores(std::string* error) {
  auto fail = [&] {
    if (error) *error = windows_error_text(GetLastError());
    return std::nullopt;
  };
  DWORD size = 0;
  if (GetLogicalProcessorInformationEx(RelationProcessorCore, nullptr, &size) ||
      GetLastError() != ERROR_INSUFFICIENT_BUFFER) {
    return fail();
  }
  // 8-byte elements keep the records, which hold 64-bit masks, aligned.
  std::vector<uint64_t> buffer((size + sizeof(uint64_t) - 1) / sizeof(uint64_t));
  auto* first = reinterpret_cast<SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(buffer.data());
  if (!GetLogicalProcessorInformationEx(RelationProcessorCore, first, &size)) return fail();

  std::vector<ProcessorCore> cores;
  const auto* bytes = reinterpret_cast<const BYTE*>(buffer.data());
  for (DWORD offset = 0; offset < size;) {
    const auto* info =
        reinterpret_cast<const SYSTEM_LOGICAL_PROCESSOR_INFORMATION_EX*>(bytes + offset);
    if (info->Size == 0) break;
    offset += info->Size;
    if (info->Relationship != RelationProcessorCore) continue;
    ProcessorCore core;
    // EfficiencyClass is the byte after Flags; older headers still call it reserved.
    core.efficiency_class = reinterpret_cast<const BYTE*>(&info->Processor)[1];
    for (WORD g = 0; g < info->Processor.GroupCount; ++g) {
      const GROUP_AFFINITY& group = info->Processor.GroupMask[g];
      for (uint32_t bit = 0; bit < 64; ++bit) {
        if (static_cast<uint64_t>(group.Mask) >> bit & 1) {
          core.logical_processors.push_back(uint32_t{group.Group} * 64 + bit);
        }
      }
    }
    cores.push_back(std::move(core));
  }
  return cores;
}

std::vector<RunningProcess> running_processes() {
  std::vector<RunningProcess> processes;
  HANDLE snapshot = CreateToolhelp32Snapshot(TH32CS_SNAPPROCESS, 0);
  if (snapshot == INVALID_HANDLE_VALUE) return processes;
  PROCESSENTRY32W entry{};
  entry.dwSize = sizeof(entry);
  for (BOOL more = Process32FirstW(snapshot, &entry); more;
       more = Process32NextW(snapshot, &entry)) {
    processes.push_back({static_cast<uint32_t>(entry.th32ProcessID), from_wide(entry.szExeFile)});
  }
  CloseHandle(snapshot);
  return processes;
}

std::optional<uint32_t> request_timer_resolution(uint32_t resolution_100ns, bool set) {
  // Not in the import libraries: looked up in ntdll at run time.
  using SetTimerResolution = LONG(NTAPI*)(ULONG, BOOLEAN, PULONG);
  static const auto set_timer_resolution =
      reinterpret_cast<SetTimerResolution>(reinterpret_cast<void*>(
          GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "NtSetTimerResolution")));
  if (!set_timer_resolution) return std::nullopt;
  ULONG current = 0;
  if (set_timer_resolution(resolution_100ns, set ? TRUE : FALSE, &current) < 0) return std::nullopt;
  return static_cast<uint32_t>(current);
}

}  // namespace kelvra::platform
