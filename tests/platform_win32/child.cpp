// A child for the runner's tests: its first argument selects what it does.
// windows.h first: the shell headers rely on its types.
#include <windows.h>

#include <shellapi.h>

#include <cstdlib>
#include <string>

namespace {

void write_all(DWORD stream, const std::string& bytes) {
  HANDLE handle = GetStdHandle(stream);
  size_t done = 0;
  while (done < bytes.size()) {
    DWORD written = 0;
    if (!WriteFile(handle, bytes.data() + done, static_cast<DWORD>(bytes.size() - done), &written,
                   nullptr)) {
      return;
    }
    done += written;
  }
}

std::string utf8(const wchar_t* text) {
  int size = WideCharToMultiByte(CP_UTF8, 0, text, -1, nullptr, 0, nullptr, nullptr);
  std::string out(size > 0 ? size - 1 : 0, '\0');
  if (size > 1) WideCharToMultiByte(CP_UTF8, 0, text, -1, out.data(), size, nullptr, nullptr);
  return out;
}

}  // namespace

int main() {
  int argc = 0;
  wchar_t** argv = CommandLineToArgvW(GetCommandLineW(), &argc);
  std::string mode = argc > 1 ? utf8(argv[1]) : "";
  if (mode == "args") {
    // Each argument as the Windows rules read it back from the command line.
    std::string out;
    for (int i = 2; i < argc; ++i) out += "[" + utf8(argv[i]) + "]";
    write_all(STD_OUTPUT_HANDLE, out);
  } else if (mode == "exit" && argc > 2) {
    ExitProcess(static_cast<UINT>(std::wcstoul(argv[2], nullptr, 10)));
  } else if (mode == "streams") {
    write_all(STD_OUTPUT_HANDLE, "to out");
    write_all(STD_ERROR_HANDLE, "to err");
    return 3;
  } else if (mode == "flood") {
    write_all(STD_ERROR_HANDLE, std::string(1000000, 'e'));
    write_all(STD_OUTPUT_HANDLE, std::string(1000000, 'o'));
  } else if (mode == "stdin") {
    char byte = 0;
    DWORD read = 0;
    bool got = ReadFile(GetStdHandle(STD_INPUT_HANDLE), &byte, 1, &read, nullptr) && read > 0;
    write_all(STD_OUTPUT_HANDLE, got ? "data" : "eof");
  } else if (mode == "hang") {
    // A grandchild holds the pipes too, so the run ends only when both are gone.
    std::wstring line = L"\"" + std::wstring(argv[0]) + L"\" sleep";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &info)) {
      return 4;
    }
    write_all(STD_OUTPUT_HANDLE, "started");
    Sleep(120000);
  } else if (mode == "job") {
    // Whether this process runs inside a job. Wine answers no limit flags for a job, so the
    // kill-on-close flag itself cannot be read back here.
    BOOL in_job = FALSE;
    IsProcessInJob(GetCurrentProcess(), nullptr, &in_job);
    write_all(STD_OUTPUT_HANDLE, in_job ? "in a job" : "no job");
  } else if (mode == "sleep") {
    Sleep(120000);
  } else {
    return 2;
  }
  return 0;
}
