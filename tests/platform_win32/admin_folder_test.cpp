// windows.h first: the security headers rely on its types.
#include <windows.h>

#include <sddl.h>

#include <filesystem>
#include <fstream>
#include <string>

#include <gtest/gtest.h>

#include "core/ids.h"
#include "platform/admin_folder.h"
#include "platform/win32/admin_folder_rules.h"

namespace kelvra {
namespace {

namespace fs = std::filesystem;

// Which descriptors count as the administrators' alone. Wine keeps no DACL on its files (it maps
// them to Unix permissions), so the rule is checked here on descriptors built in memory.
TEST(Win32AdminFolderTest, OnlyDescriptorsThatLetNoOneElseChangeTheFolderAreTrusted) {
  struct Case {
    const wchar_t* sddl;
    bool trusted;
  };
  const Case cases[] = {
      {platform::kAdminOnlySddl, true},
      {L"O:SYD:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", true},
      {L"O:S-1-5-80-956008885-3418522649-1831038044-1853292631-2271478464D:P(A;;FA;;;S-1-5-80-"
       L"956008885-3418522649-1831038044-1853292631-2271478464)(A;;FRFX;;;BU)",
       true},
      // Users denied everything and everyone allowed to read: nothing lets another change it.
      {L"O:BAD:P(A;;FA;;;BA)(D;;FA;;;BU)(A;;FRFX;;;WD)", true},
      // Owned by a user, who may always rewrite the DACL.
      {L"O:S-1-5-21-1-2-3-1001D:P(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)", false},
      // What a folder inherits from ProgramData: Users may add files and folders.
      {L"O:BAD:(A;OICI;FA;;;SY)(A;OICI;FA;;;BA)(A;OICI;FRFX;;;BU)(A;CI;0x116;;;BU)", false},
      {L"O:BAD:P(A;OICI;FA;;;BA)(A;OICIIO;FA;;;CO)", false},
      {L"O:BAD:P(A;;FA;;;BA)(A;;SD;;;BU)", false},
      {L"O:BAD:P(A;;FA;;;BA)(A;;WD;;;BU)", false},
      {L"O:BAD:P(A;;FA;;;BA)(A;;GW;;;AU)", false},
      {L"O:BAD:P(A;;FA;;;BA)(A;OICI;0x1301bf;;;AU)", false},
      {L"O:BA", false},
  };
  for (const Case& c : cases) {
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    ASSERT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(c.sddl, SDDL_REVISION_1,
                                                                     &descriptor, nullptr))
        << GetLastError();
    EXPECT_EQ(platform::only_administrators_can_change(descriptor), c.trusted)
        << fs::path(c.sddl).string();
    LocalFree(descriptor);
  }

  // A null DACL, which grants everyone everything, on a folder the Administrators own.
  SECURITY_DESCRIPTOR open_to_all;
  ASSERT_TRUE(InitializeSecurityDescriptor(&open_to_all, SECURITY_DESCRIPTOR_REVISION));
  PSID administrators = nullptr;
  ASSERT_TRUE(ConvertStringSidToSidW(L"S-1-5-32-544", &administrators));
  ASSERT_TRUE(SetSecurityDescriptorOwner(&open_to_all, administrators, FALSE));
  ASSERT_TRUE(SetSecurityDescriptorDacl(&open_to_all, TRUE, nullptr, FALSE));
  EXPECT_FALSE(platform::only_administrators_can_change(&open_to_all));
  LocalFree(administrators);
}

// Both levels are made under ProgramData as folders, and asking again gives the same folder; a
// file at a level's name is refused, never taken for a folder.
TEST(Win32AdminFolderTest, TheFolderIsMadeUnderProgramDataAndAFileAtALevelIsRefused) {
  const std::string top = "Kelvra-test-" + new_uuid_v4();
  std::string error;
  auto made = platform::admin_only_folder(fs::path(top) / "tools", error);
  ASSERT_TRUE(made) << error;
  fs::path upper = made->path.parent_path();
  EXPECT_EQ(upper.filename(), top);
  EXPECT_EQ(upper.parent_path().filename(), "ProgramData");
  EXPECT_TRUE(fs::is_directory(made->path));
  auto again = platform::admin_only_folder(fs::path(top) / "tools", error);
  ASSERT_TRUE(again) << error;
  EXPECT_EQ(again->path, made->path);

  std::ofstream(upper / "file") << "x";
  EXPECT_FALSE(platform::admin_only_folder(fs::path(top) / "file" / "tools", error));
  EXPECT_EQ(error, (upper / "file").string() +
                       " is a link or a file, not a folder; Kelvra runs no program from it");
  std::error_code ignored;
  fs::remove_all(upper, ignored);
}

}  // namespace
}  // namespace kelvra
