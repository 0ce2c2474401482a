// windows.h first: the security headers rely on its types.
#include <windows.h>

#include <aclapi.h>
#include <sddl.h>
#include <shlobj.h>

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "core/ids.h"
#include "platform/admin_folder.h"
#include "platform/win32/wide_text.h"

namespace kelvra {
namespace {

namespace fs = std::filesystem;

// What the folder holds itself, in SDDL: its owner and its DACL with the protection flag.
std::string owner_and_dacl(const fs::path& folder) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  DWORD read = GetNamedSecurityInfoW(folder.c_str(), SE_FILE_OBJECT,
                                     OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION,
                                     nullptr, nullptr, nullptr, nullptr, &descriptor);
  if (read != ERROR_SUCCESS) return "unreadable: " + platform::windows_error_text(read);
  LPWSTR text = nullptr;
  ConvertSecurityDescriptorToStringSecurityDescriptorW(
      descriptor, SDDL_REVISION_1, OWNER_SECURITY_INFORMATION | DACL_SECURITY_INFORMATION, &text,
      nullptr);
  std::string sddl = text ? platform::from_wide(text) : "";
  LocalFree(text);
  LocalFree(descriptor);
  return sddl;
}

// Gives Users write access to `folder`, as ProgramData's own inheritable entries would.
void open_to_users(const fs::path& folder) {
  PSECURITY_DESCRIPTOR descriptor = nullptr;
  ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(
      L"D:(A;OICI;FA;;;BA)(A;OICI;FA;;;BU)", SDDL_REVISION_1, &descriptor, nullptr));
  BOOL present = FALSE, defaulted = FALSE;
  PACL dacl = nullptr;
  GetSecurityDescriptorDacl(descriptor, &present, &dacl, &defaulted);
  DWORD set = SetNamedSecurityInfoW(const_cast<wchar_t*>(folder.c_str()), SE_FILE_OBJECT,
                                    DACL_SECURITY_INFORMATION, nullptr, nullptr, dacl, nullptr);
  LocalFree(descriptor);
  ASSERT_EQ(set, static_cast<DWORD>(ERROR_SUCCESS)) << platform::windows_error_text(set);
}

// The folder is made under ProgramData with the administrators' protected DACL on each level; a
// level opened to Users is given it back and the caller told not to trust what is inside.
TEST(Win32AdminFolderTest, EachLevelGetsTheAdministratorsProtectedDaclAndAnOpenOneIsTakenBack) {
  const std::string top = "Kelvra-test-" + new_uuid_v4();
  const std::string expected = "O:BAD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;0x1200a9;;;BU)";
  std::string error;
  auto made = platform::admin_only_folder(fs::path(top) / "tools", error);
  ASSERT_TRUE(made) << error;
  EXPECT_FALSE(made->was_open_to_others);
  fs::path upper = made->path.parent_path();
  EXPECT_EQ(upper.filename(), top);
  EXPECT_EQ(owner_and_dacl(upper), expected);
  EXPECT_EQ(owner_and_dacl(made->path), expected);

  for (const fs::path& level : {upper, made->path}) {
    SCOPED_TRACE(level.string());
    open_to_users(level);
    ASSERT_NE(owner_and_dacl(level), expected);
    auto again = platform::admin_only_folder(fs::path(top) / "tools", error);
    ASSERT_TRUE(again) << error;
    EXPECT_TRUE(again->was_open_to_others);
    EXPECT_EQ(owner_and_dacl(level), expected);
  }
  std::error_code ignored;
  fs::remove_all(upper, ignored);
}

}  // namespace
}  // namespace kelvra
