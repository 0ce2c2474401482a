#include <windows.h>

#include "platform/memory_lists.h"
#include "platform/win32/wide_text.h"

namespace kelvra::platform {
namespace {

// NtSetSystemInformation is documented as exported by ntdll without a header: declared here.
// Its information class 80 (SystemMemoryListInformation) takes a memory list command, of which 4
// (MemoryPurgeStandbyList) empties the standby list.
using SetSystemInformation = LONG(NTAPI*)(ULONG information_class, PVOID information, ULONG length);
using NtStatusToDosError = ULONG(NTAPI*)(LONG status);
constexpr ULONG kSystemMemoryListInformation = 80;
constexpr ULONG kMemoryPurgeStandbyList = 4;

template <typename Function>
Function ntdll_function(const char* name) {
  return reinterpret_cast<Function>(
      reinterpret_cast<void*>(GetProcAddress(GetModuleHandleW(L"ntdll.dll"), name)));
}

// AdjustTokenPrivileges succeeds even when the token lacks the privilege; it then sets
// ERROR_NOT_ALL_ASSIGNED, which is the failure to report.
bool enable_privilege(const wchar_t* name, std::string* error) {
  HANDLE token = nullptr;
  if (!OpenProcessToken(GetCurrentProcess(), TOKEN_ADJUST_PRIVILEGES | TOKEN_QUERY, &token)) {
    if (error) *error = windows_error_text(GetLastError());
    return false;
  }
  TOKEN_PRIVILEGES privileges{};
  privileges.PrivilegeCount = 1;
  privileges.Privileges[0].Attributes = SE_PRIVILEGE_ENABLED;
  // Either call's failure, or after both ERROR_SUCCESS or ERROR_NOT_ALL_ASSIGNED.
  (void)(LookupPrivilegeValueW(nullptr, name, &privileges.Privileges[0].Luid) &&
         AdjustTokenPrivileges(token, FALSE, &privileges, 0, nullptr, nullptr));
  DWORD code = GetLastError();
  CloseHandle(token);
  if (code == ERROR_SUCCESS) return true;
  if (error) *error = windows_error_text(code);
  return false;
}

}  // namespace

bool purge_standby_list(std::string* error) {
  if (!enable_privilege(L"SeProfileSingleProcessPrivilege", error)) return false;
  static const auto set_system_information =
      ntdll_function<SetSystemInformation>("NtSetSystemInformation");
  static const auto status_to_error = ntdll_function<NtStatusToDosError>("RtlNtStatusToDosError");
  if (!set_system_information || !status_to_error) {
    if (error) *error = windows_error_text(ERROR_PROC_NOT_FOUND);
    return false;
  }
  ULONG command = kMemoryPurgeStandbyList;
  LONG status = set_system_information(kSystemMemoryListInformation, &command, sizeof(command));
  if (status >= 0) return true;
  if (error) *error = windows_error_text(status_to_error(status));
  return false;
}

}  // namespace kelvra::platform
