// windows.h first: the security and shell headers rely on its types.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <string_view>
#include <utility>

#include "platform/admin_folder.h"
#include "platform/win32/admin_folder_rules.h"
#include "platform/win32/wide_text.h"

namespace kelvra::platform {
namespace {

namespace fs = std::filesystem;

// Those who may own or change the folder: SYSTEM, Administrators and Windows' installer service.
constexpr const wchar_t* kAdministratorSids[] = {
    L"S-1-5-18", L"S-1-5-32-544",
    L"S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464"};

// Every right that changes a folder, what it holds or who may do so.
constexpr ACCESS_MASK kChangeRights = FILE_ADD_FILE | FILE_ADD_SUBDIRECTORY | FILE_WRITE_EA |
                                      FILE_DELETE_CHILD | FILE_WRITE_ATTRIBUTES | DELETE |
                                      WRITE_DAC | WRITE_OWNER | GENERIC_WRITE | GENERIC_ALL;

// A handle closed when it goes out of scope.
class FolderHandle {
 public:
  explicit FolderHandle(HANDLE handle) : handle_(handle) {}
  ~FolderHandle() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  FolderHandle(FolderHandle&& other) noexcept
      : handle_(std::exchange(other.handle_, INVALID_HANDLE_VALUE)) {}
  FolderHandle& operator=(const FolderHandle&) = delete;
  FolderHandle& operator=(FolderHandle&& other) noexcept {
    std::swap(handle_, other.handle_);
    return *this;
  }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// Memory the security functions allocate with LocalAlloc.
struct LocalMemory {
  ~LocalMemory() { LocalFree(memory); }
  void* memory = nullptr;
};

bool is_administrator(PSID sid) {
  LPWSTR text = nullptr;
  if (!sid || !IsValidSid(sid) || !ConvertSidToStringSidW(sid, &text)) return false;
  LocalMemory owned{text};
  for (const wchar_t* administrator : kAdministratorSids) {
    if (std::wstring_view(text) == administrator) return true;
  }
  return false;
}

std::optional<fs::path> program_data_folder(std::string& error) {
  PWSTR folder = nullptr;
  HRESULT result = SHGetKnownFolderPath(FOLDERID_ProgramData, 0, nullptr, &folder);
  std::optional<fs::path> path;
  if (SUCCEEDED(result) && folder && *folder) {
    path = fs::path(folder);
  } else {
    error = "ProgramData: " + windows_error_text(static_cast<DWORD>(result));
  }
  CoTaskMemFree(folder);  // also required after a failure
  return path;
}

// Makes one level (with the administrators' descriptor from the start) or opens the one there,
// as itself when it is a reparse point, and without delete sharing: while it is held nobody can
// rename it or put another folder at its name.
std::optional<FolderHandle> open_level(const fs::path& path, PSECURITY_DESCRIPTOR descriptor,
                                       std::string& error) {
  SECURITY_ATTRIBUTES attributes{sizeof attributes, descriptor, FALSE};
  if (!CreateDirectoryW(path.c_str(), &attributes) && GetLastError() != ERROR_ALREADY_EXISTS) {
    error = admin_folder_error(path, windows_error_text(GetLastError()));
    return std::nullopt;
  }
  FolderHandle level(CreateFileW(
      path.c_str(), READ_CONTROL | WRITE_DAC | WRITE_OWNER, FILE_SHARE_READ | FILE_SHARE_WRITE,
      nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr));
  if (level.get() == INVALID_HANDLE_VALUE) {
    error = admin_folder_error(path, windows_error_text(GetLastError()));
    return std::nullopt;
  }
  BY_HANDLE_FILE_INFORMATION info{};
  if (!GetFileInformationByHandle(level.get(), &info)) {
    error = admin_folder_error(path, windows_error_text(GetLastError()));
    return std::nullopt;
  }
  if ((info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ||
      !(info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    error = admin_folder_not_a_folder(path);
    return std::nullopt;
  }
  return level;
}

}  // namespace

bool only_administrators_can_change(PSECURITY_DESCRIPTOR descriptor) {
  PSID owner = nullptr;
  PACL dacl = nullptr;
  BOOL present = FALSE, defaulted = FALSE;
  if (!GetSecurityDescriptorOwner(descriptor, &owner, &defaulted) ||
      !GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted)) {
    return false;
  }
  if (!is_administrator(owner) || !present || !dacl) return false;
  for (DWORD index = 0; index < dacl->AceCount; ++index) {
    void* entry = nullptr;
    if (!GetAce(dacl, index, &entry)) return false;
    const auto* header = static_cast<const ACE_HEADER*>(entry);
    if (header->AceType == ACCESS_DENIED_ACE_TYPE) continue;
    if (header->AceType != ACCESS_ALLOWED_ACE_TYPE) return false;
    auto* allowed = static_cast<ACCESS_ALLOWED_ACE*>(entry);
    if ((allowed->Mask & kChangeRights) && !is_administrator(&allowed->SidStart)) return false;
  }
  return true;
}

std::optional<AdminFolder> admin_only_folder(const fs::path& relative, std::string& error) {
  auto base = program_data_folder(error);
  if (!base) return std::nullopt;
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  if (!ConvertStringSecurityDescriptorToSecurityDescriptorW(kAdminOnlySddl, SDDL_REVISION_1,
                                                            &descriptor, nullptr)) {
    error = admin_folder_error(*base, windows_error_text(GetLastError()));
    return std::nullopt;
  }
  LocalMemory owned_descriptor{descriptor};

  AdminFolder folder;
  fs::path path = *base;
  // The level above stays held while the next is checked, so none can be renamed away meanwhile.
  FolderHandle parent(INVALID_HANDLE_VALUE);
  for (const fs::path& name : relative) {
    path /= name;
    auto level = open_level(path, descriptor, error);
    if (!level) return std::nullopt;
    PSECURITY_DESCRIPTOR current = nullptr;
    DWORD read = GetSecurityInfo(level->get(), SE_FILE_OBJECT,
                                 OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, nullptr,
                                 nullptr, nullptr, nullptr, &current);
    if (read != ERROR_SUCCESS) {
      error = admin_folder_error(path, windows_error_text(read));
      return std::nullopt;
    }
    LocalMemory owned_current{current};
    if (!only_administrators_can_change(current)) {
      folder.was_open_to_others = true;
      // Set on this handle alone: the folder's contents are not walked, so a link inside it
      // cannot lead this change anywhere else.
      if (!SetKernelObjectSecurity(level->get(),
                                   OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION |
                                       PROTECTED_DACL_SECURITY_INFORMATION,
                                   descriptor)) {
        error = admin_folder_not_taken_back(path, windows_error_text(GetLastError()));
        return std::nullopt;
      }
    }
    parent = std::move(*level);
  }
  folder.path = path;
  return folder;
}

}  // namespace kelvra::platform
