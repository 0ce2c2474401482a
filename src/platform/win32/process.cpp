#include "platform/process.h"

// windows.h first: the shell headers rely on its types.
#include <windows.h>

#include <shlobj.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <future>
#include <thread>

#include "platform/command_line.h"
#include "platform/win32/wide_text.h"

namespace kelvra::platform {
namespace {

// Closes a handle when it goes out of scope.
class Handle {
 public:
  Handle() = default;
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() { reset(); }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  HANDLE get() const { return handle_; }
  HANDLE* out() { return &handle_; }
  void reset() {
    if (handle_ && handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
    handle_ = nullptr;
  }

 private:
  HANDLE handle_ = nullptr;
};

std::wstring lower(std::wstring text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](wchar_t c) { return c < 128 ? static_cast<wchar_t>(towlower(c)) : c; });
  return text;
}

std::wstring system_folder() {
  wchar_t buffer[MAX_PATH];
  UINT length = GetSystemDirectoryW(buffer, MAX_PATH);
  if (length == 0 || length >= MAX_PATH) return L"C:\\Windows\\System32";
  return std::wstring(buffer, length);
}

bool file_exists(const std::wstring& path) {
  DWORD attributes = GetFileAttributesW(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

std::wstring nvsmi_folder() {
  PWSTR folder = nullptr;
  std::wstring path;
  if (SUCCEEDED(SHGetKnownFolderPath(FOLDERID_ProgramFiles, 0, nullptr, &folder)) && folder) {
    path = std::wstring(folder) + L"\\NVIDIA Corporation\\NVSMI";
  }
  CoTaskMemFree(folder);
  return path;
}

// A program given with a folder is used as given. A bare name is never looked up in the current
// folder or on PATH (Kelvra runs elevated): it is taken from the system folder, PowerShell from
// its own folder there, nvidia-smi from the system folder and then NVIDIA's NVSMI folder.
std::wstring resolve_program(const std::string& program) {
  std::wstring name = to_wide(program);
  if (name.find_first_of(L"\\/:") != std::wstring::npos) return name;
  std::wstring file = lower(name).ends_with(L".exe") ? name : name + L".exe";
  std::wstring system = system_folder();
  std::wstring base = lower(file);
  if (base == L"powershell.exe") return system + L"\\WindowsPowerShell\\v1.0\\" + file;
  if (base == L"nvidia-smi.exe") {
    std::wstring in_system = system + L"\\" + file;
    std::wstring nvsmi = nvsmi_folder();
    if (!file_exists(in_system) && !nvsmi.empty() && file_exists(nvsmi + L"\\" + file)) {
      return nvsmi + L"\\" + file;
    }
    return in_system;
  }
  return system + L"\\" + file;
}

std::wstring command_line(const std::wstring& application, const std::vector<std::string>& args) {
  // The program name is quoted whole: Windows paths cannot contain quotes.
  return L"\"" + application + L"\"" + to_wide(command_line_arguments(args));
}

void drain(HANDLE pipe, std::string& sink) {
  std::array<char, 65536> buffer;
  DWORD read = 0;
  while (ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr) &&
         read > 0) {
    sink.append(buffer.data(), read);
  }
}

bool create_inheritable_pipe(Handle& read_end, Handle& write_end, bool child_reads) {
  SECURITY_ATTRIBUTES attributes{sizeof(attributes), nullptr, TRUE};
  if (!CreatePipe(read_end.out(), write_end.out(), &attributes, 0)) return false;
  // Only the child's end is inherited.
  HANDLE ours = child_reads ? write_end.get() : read_end.get();
  return SetHandleInformation(ours, HANDLE_FLAG_INHERIT, 0) != 0;
}

DetachedProcess start_detached_file(const std::wstring& application,
                                    const std::vector<std::string>& args, std::string& error) {
  std::wstring line = command_line(application, args);
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION info{};
  if (!CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                      nullptr, &startup, &info)) {
    error = windows_error_text(GetLastError());
    return {};
  }
  CloseHandle(info.hThread);
  return {reinterpret_cast<uint64_t>(info.hProcess), static_cast<uint32_t>(info.dwProcessId)};
}

bool create_kill_on_close_job(Handle& job) {
  *job.out() = CreateJobObjectW(nullptr, nullptr);
  if (!job.get()) return false;
  JOBOBJECT_EXTENDED_LIMIT_INFORMATION limits{};
  limits.BasicLimitInformation.LimitFlags = JOB_OBJECT_LIMIT_KILL_ON_JOB_CLOSE;
  return SetInformationJobObject(job.get(), JobObjectExtendedLimitInformation, &limits,
                                 sizeof(limits)) != 0;
}

// Starts `program` suspended in a kill-on-close job of its own, with the three standard handles
// given and no other handle of Kelvra's inherited (so a concurrent child never holds another's
// pipes), puts it in the job and lets it run: everything it starts belongs to the job, which a
// time-out ends and Kelvra's own end closes, even a crash. A program that cannot be put in a job is
// not run. On success `job` and `started` own the job and the process.
bool start_in_job(const std::string& program, const std::vector<std::string>& args,
                  std::array<HANDLE, 3> standard, Handle& job, Handle& started, DWORD& process_id,
                  std::string& error) {
  SIZE_T list_size = 0;
  InitializeProcThreadAttributeList(nullptr, 1, 0, &list_size);
  std::vector<char> list_storage(list_size);
  auto list = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(list_storage.data());
  if (!InitializeProcThreadAttributeList(list, 1, 0, &list_size) ||
      !UpdateProcThreadAttribute(list, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, standard.data(),
                                 sizeof(standard), nullptr, nullptr)) {
    error = windows_error_text(GetLastError());
    return false;
  }
  STARTUPINFOEXW startup{};
  startup.StartupInfo.cb = sizeof(startup);
  startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
  startup.StartupInfo.hStdInput = standard[0];
  startup.StartupInfo.hStdOutput = standard[1];
  startup.StartupInfo.hStdError = standard[2];
  startup.lpAttributeList = list;

  std::wstring application = resolve_program(program);
  std::wstring line = command_line(application, args);
  if (!create_kill_on_close_job(job)) {
    error = windows_error_text(GetLastError());
    DeleteProcThreadAttributeList(list);
    return false;
  }
  DWORD flags = CREATE_NO_WINDOW | EXTENDED_STARTUPINFO_PRESENT | CREATE_SUSPENDED;
  PROCESS_INFORMATION info{};
  BOOL created = CreateProcessW(application.c_str(), line.data(), nullptr, nullptr, TRUE, flags,
                                nullptr, nullptr, &startup.StartupInfo, &info);
  DWORD create_error = GetLastError();
  DeleteProcThreadAttributeList(list);
  if (!created) {
    error = windows_error_text(create_error);
    return false;
  }
  Handle process(info.hProcess);
  Handle thread(info.hThread);
  if (!AssignProcessToJobObject(job.get(), process.get())) {
    error = windows_error_text(GetLastError());
    TerminateProcess(process.get(), 1);
    WaitForSingleObject(process.get(), INFINITE);
    return false;
  }
  ResumeThread(thread.get());
  *started.out() = process.get();
  *process.out() = nullptr;
  process_id = info.dwProcessId;
  return true;
}

}  // namespace

SpawnResult spawn_and_capture(const std::string& program, const std::vector<std::string>& args,
                              ProcessOutput& output, std::string& error, TimeLimit limit) {
  Handle in_read, in_write, out_read, out_write, err_read, err_write;
  if (!create_inheritable_pipe(in_read, in_write, true) ||
      !create_inheritable_pipe(out_read, out_write, false) ||
      !create_inheritable_pipe(err_read, err_write, false)) {
    error = windows_error_text(GetLastError());
    return SpawnResult::StartFailed;
  }
  in_write.reset();  // the child reads end of input at once

  Handle job, process;
  DWORD process_id = 0;
  if (!start_in_job(program, args, {in_read.get(), out_write.get(), err_write.get()}, job, process,
                    process_id, error)) {
    return SpawnResult::StartFailed;
  }
  // Our copies of the child's ends are closed so the pipes end when the child does.
  in_read.reset();
  out_write.reset();
  err_write.reset();

  // Both pipes are drained at the same time: a child that fills one never blocks. They end when
  // the last process holding their other ends does, which may outlive the child.
  std::promise<void> stdout_done, stderr_done;
  auto drained = [](HANDLE pipe, std::string& sink, std::promise<void>& done) {
    drain(pipe, sink);
    done.set_value();
  };
  std::thread stdout_reader(drained, out_read.get(), std::ref(output.stdout_bytes),
                            std::ref(stdout_done));
  std::thread stderr_reader(drained, err_read.get(), std::ref(output.stderr_bytes),
                            std::ref(stderr_done));
  bool finished = true;
  if (limit) {
    auto deadline = std::chrono::steady_clock::now() + *limit;
    auto wait_ms = std::clamp<int64_t>(limit->count(), 0, INFINITE - 1);
    finished = WaitForSingleObject(process.get(), static_cast<DWORD>(wait_ms)) == WAIT_OBJECT_0 &&
               stdout_done.get_future().wait_until(deadline) == std::future_status::ready &&
               stderr_done.get_future().wait_until(deadline) == std::future_status::ready;
    if (!finished && !TerminateJobObject(job.get(), 1)) TerminateProcess(process.get(), 1);
  }
  WaitForSingleObject(process.get(), INFINITE);
  stdout_reader.join();
  stderr_reader.join();
  if (!finished) return SpawnResult::TimedOut;
  DWORD code = 0;
  GetExitCodeProcess(process.get(), &code);
  output.exit_code = code;
  return SpawnResult::Finished;
}

std::string program_identity(const std::string& program) {
  return from_wide(resolve_program(program));
}

PipedProcess start_piped(const std::string& program, const std::vector<std::string>& args,
                         std::string& error) {
  Handle in_read, in_write, out_read, out_write;
  if (!create_inheritable_pipe(in_read, in_write, true) ||
      !create_inheritable_pipe(out_read, out_write, false)) {
    error = windows_error_text(GetLastError());
    return {};
  }
  SECURITY_ATTRIBUTES inherit{sizeof(inherit), nullptr, TRUE};
  Handle null_device(CreateFileW(L"NUL", GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE,
                                 &inherit, OPEN_EXISTING, 0, nullptr));
  if (null_device.get() == INVALID_HANDLE_VALUE) {
    error = windows_error_text(GetLastError());
    return {};
  }
  Handle job, process;
  DWORD process_id = 0;
  if (!start_in_job(program, args, {in_read.get(), out_write.get(), null_device.get()}, job,
                    process, process_id, error)) {
    return {};
  }
  PipedProcess piped{reinterpret_cast<uint64_t>(process.get()),
                     reinterpret_cast<uint64_t>(in_write.get()),
                     reinterpret_cast<uint64_t>(out_read.get()),
                     reinterpret_cast<uint64_t>(job.get()), static_cast<uint32_t>(process_id)};
  // The process now owns these; the child's ends close with the Handles here.
  *process.out() = nullptr;
  *in_write.out() = nullptr;
  *out_read.out() = nullptr;
  *job.out() = nullptr;
  return piped;
}

bool write_piped(const PipedProcess& process, std::string_view bytes) {
  auto pipe = reinterpret_cast<HANDLE>(process.input);
  while (!bytes.empty()) {
    DWORD written = 0;
    DWORD chunk = static_cast<DWORD>(std::min<size_t>(bytes.size(), 1 << 20));
    if (!WriteFile(pipe, bytes.data(), chunk, &written, nullptr) || written == 0) return false;
    bytes.remove_prefix(written);
  }
  return true;
}

PipedRead read_piped(const PipedProcess& process, std::string& sink,
                     const std::optional<std::chrono::steady_clock::time_point>& deadline) {
  // An anonymous pipe cannot be read with a time-out; what it holds is looked at first, so a read
  // never blocks past the deadline.
  auto pipe = reinterpret_cast<HANDLE>(process.output);
  for (;;) {
    DWORD available = 0;
    if (!PeekNamedPipe(pipe, nullptr, 0, nullptr, &available, nullptr)) return PipedRead::Ended;
    if (available > 0) {
      std::string buffer(std::min<DWORD>(available, 1 << 20), '\0');
      DWORD read = 0;
      if (!ReadFile(pipe, buffer.data(), static_cast<DWORD>(buffer.size()), &read, nullptr) ||
          read == 0) {
        return PipedRead::Ended;
      }
      sink.append(buffer.data(), read);
      return PipedRead::Data;
    }
    if (deadline && std::chrono::steady_clock::now() >= *deadline) return PipedRead::TimedOut;
    Sleep(1);
  }
}

void end_piped(PipedProcess& process, std::chrono::milliseconds grace) {
  if (process.process == 0) return;
  auto handle = reinterpret_cast<HANDLE>(process.process);
  auto job = reinterpret_cast<HANDLE>(process.group);
  CloseHandle(reinterpret_cast<HANDLE>(process.input));
  auto wait_ms = std::clamp<int64_t>(grace.count(), 0, INFINITE - 1);
  if (WaitForSingleObject(handle, static_cast<DWORD>(wait_ms)) != WAIT_OBJECT_0 &&
      !TerminateJobObject(job, 1)) {
    TerminateProcess(handle, 1);
  }
  WaitForSingleObject(handle, INFINITE);
  // Closing the job ends whatever its scripts started and left behind.
  CloseHandle(job);
  CloseHandle(reinterpret_cast<HANDLE>(process.output));
  CloseHandle(handle);
  process = {};
}

DetachedProcess start_detached(const std::string& program, const std::vector<std::string>& args,
                               std::string& error) {
  return start_detached_file(resolve_program(program), args, error);
}

bool has_exited(const DetachedProcess& process, uint32_t* exit_code) {
  if (process.handle == 0) return true;
  HANDLE handle = reinterpret_cast<HANDLE>(process.handle);
  if (WaitForSingleObject(handle, 0) == WAIT_TIMEOUT) return false;
  DWORD code = 0;
  if (exit_code && GetExitCodeProcess(handle, &code)) *exit_code = code;
  return true;
}

void terminate_detached(const DetachedProcess& process) {
  if (process.handle == 0) return;
  HANDLE handle = reinterpret_cast<HANDLE>(process.handle);
  if (TerminateProcess(handle, 1)) WaitForSingleObject(handle, 5000);
}

void release_detached(DetachedProcess& process) {
  if (process.handle != 0) CloseHandle(reinterpret_cast<HANDLE>(process.handle));
  process = {};
}

HeldProgram hold_program(const std::filesystem::path& path, std::string& error) {
  // Read sharing only: while the handle is open nobody can write, rename or delete the file, nor
  // rename a folder above it. A reparse point is opened as itself and refused, so the name cannot
  // lead elsewhere later.
  HANDLE file = CreateFileW(path.wstring().c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr,
                            OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
  if (file == INVALID_HANDLE_VALUE) {
    error = windows_error_text(GetLastError());
    return {};
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(file, &info) ||
      (info.dwFileAttributes & (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY))) {
    error = "not a program file";
    CloseHandle(file);
    return {};
  }
  return {reinterpret_cast<uint64_t>(file), path};
}

std::filesystem::path held_program_path(const HeldProgram& program) {
  return program.path;
}

bool read_held_program(const HeldProgram& program,
                       const std::function<void(std::string_view)>& piece, std::string& error) {
  if (program.handle == 0) {
    error = "the program file is not held";
    return false;
  }
  HANDLE file = reinterpret_cast<HANDLE>(program.handle);
  char buffer[65536];
  for (uint64_t offset = 0;;) {
    // Each read names its offset, so the handle's own position does not matter.
    OVERLAPPED at{};
    at.Offset = static_cast<DWORD>(offset);
    at.OffsetHigh = static_cast<DWORD>(offset >> 32);
    DWORD read = 0;
    if (!ReadFile(file, buffer, sizeof buffer, &read, &at)) {
      DWORD code = GetLastError();
      if (code == ERROR_HANDLE_EOF) return true;
      error = windows_error_text(code);
      return false;
    }
    if (read == 0) return true;
    piece(std::string_view(buffer, read));
    offset += read;
  }
}

DetachedProcess start_held_detached(const HeldProgram& program,
                                    const std::vector<std::string>& args, std::string& error) {
  if (program.handle == 0) {
    error = "the program file is not held";
    return {};
  }
  return start_detached_file(program.path.wstring(), args, error);
}

void release_program(HeldProgram& program) {
  if (program.handle != 0) CloseHandle(reinterpret_cast<HANDLE>(program.handle));
  program = {};
}

}  // namespace kelvra::platform
