#include <windows.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "platform/atomic_file.h"
#include "platform/read_file.h"
#include "platform/system.h"
#include "platform/win32/wide_text.h"
#include "win32_test_support.h"

namespace kelvra {
namespace {

std::string read_file(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

TEST(Win32SystemTest, WineRunsEveryProcessElevatedSoRelaunchStartsNothing) {
  EXPECT_TRUE(platform::is_elevated());
  auto relaunch = platform::relaunch_elevated();
  EXPECT_FALSE(relaunch.started);
  EXPECT_EQ(relaunch.error, "");
}

TEST(Win32SystemTest, KnownFoldersAndExecutablePath) {
  auto local = platform::local_app_data_folder();
  ASSERT_TRUE(local);
  EXPECT_TRUE(std::filesystem::is_directory(*local)) << local->string();
  EXPECT_EQ(local->filename(), "Local");
  EXPECT_TRUE(std::filesystem::is_directory(platform::temp_folder()));
  EXPECT_FALSE(platform::is_simulated_pc());

  std::string error;
  auto exe = platform::executable_path(&error);
  ASSERT_TRUE(exe) << error;
  EXPECT_EQ(exe->filename(), "tests_platform_win32.exe");
  EXPECT_TRUE(exe->is_absolute());
}

// A data folder under a user profile with a non-ASCII name. Wine cannot move the LocalAppData
// known folder (it lacks SHSetKnownFolderPath), so the folder is made where the test may write.
TEST(Win32SystemTest, ADataFolderUnderANonAsciiUserNameIsWrittenAndRead) {
  testing::TempFolder folder;
  const std::filesystem::path local = folder.path() /
                                      platform::to_wide("J\xc3\xbcrgen \xe5\xb1\xb1\xe7\x94\xb0") /
                                      "AppData" / "Local";
  auto document = local / "Kelvra" / "backups.json";
  std::filesystem::create_directories(document.parent_path());
  ASSERT_EQ(platform::write_file_atomic(document, "{\"sessions\": []}"), "");
  platform::FileContents read = platform::read_file(document);
  EXPECT_EQ(read.error, "");
  EXPECT_EQ(read.bytes, "{\"sessions\": []}");
  EXPECT_EQ(read_file(local / "Kelvra" / "backups.json"), "{\"sessions\": []}");
}

TEST(Win32SystemTest, AtomicWriteReplacesTheFileAndLeavesNoTemporary) {
  testing::TempFolder folder;
  auto file = folder.path() / "document.json";
  std::ofstream(file, std::ios::binary) << "old contents that are longer";
  EXPECT_EQ(platform::write_file_atomic(file, "{\n  \"new\": true\n}"), "");
  EXPECT_EQ(read_file(file), "{\n  \"new\": true\n}");
  int entries = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(folder.path())) {
    ++entries;
  }
  EXPECT_EQ(entries, 1);
  EXPECT_NE(platform::write_file_atomic(folder.path() / "missing" / "x.json", "{}"), "");
}

TEST(Win32SystemTest, ReadFailuresKeepTheSystemsReason) {
  testing::TempFolder folder;
  auto file = folder.path() / "backups.json";
  std::ofstream(file, std::ios::binary) << "{}";
  platform::FileContents read = platform::read_file(file);
  EXPECT_EQ(read.error, "");
  EXPECT_EQ(read.bytes, "{}");

  // A writer that shares nothing keeps every reader out.
  HANDLE exclusive = CreateFileW(file.wstring().c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                 FILE_ATTRIBUTE_NORMAL, nullptr);
  ASSERT_NE(exclusive, INVALID_HANDLE_VALUE);
  read = platform::read_file(file);
  CloseHandle(exclusive);
  EXPECT_FALSE(read.opened);
  EXPECT_EQ(read.error, platform::windows_error_text(ERROR_SHARING_VIOLATION));

  read = platform::read_file(folder.path() / "missing.json");
  EXPECT_EQ(read.error, platform::windows_error_text(ERROR_FILE_NOT_FOUND));
}

TEST(Win32SystemTest, EnvironmentVariablesAreReadAsUtf16) {
  const std::pair<const wchar_t*, std::optional<std::string>> cases[] = {
      {L"C:\\Spiele\\\u00c4rger \u2713\\cs2.exe", "C:\\Spiele\\\u00c4rger \u2713\\cs2.exe"},
      {L"1", "1"},
      {L"", ""},
      {L"broken \xd800", std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    ASSERT_TRUE(SetEnvironmentVariableW(L"KELVRA_TEST_VALUE", value));
    EXPECT_EQ(platform::environment_variable("KELVRA_TEST_VALUE"), expected);
  }
  ASSERT_TRUE(SetEnvironmentVariableW(L"KELVRA_TEST_VALUE", nullptr));
  EXPECT_EQ(platform::environment_variable("KELVRA_TEST_VALUE"), std::nullopt);
}

TEST(Win32SystemTest, AffinityOfThisProcess) {
  DWORD_PTR process_mask = 0, system_mask = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask));
  const std::string image = "tests_platform_win32.exe";
  EXPECT_TRUE(platform::set_process_affinity(GetCurrentProcessId(), "TESTS_platform_win32.EXE",
                                             process_mask));
  EXPECT_FALSE(platform::set_process_affinity(GetCurrentProcessId(), image, 0));
  EXPECT_FALSE(platform::set_process_affinity(0xFFFFFFF0u, image, process_mask));
  // Another program's name under this id is refused.
  EXPECT_FALSE(platform::set_process_affinity(GetCurrentProcessId(), "cs2.exe", process_mask));
}

TEST(Win32SystemTest, ProcessorCoresCoverEveryLogicalProcessorOnce) {
  std::string error;
  auto cores = platform::processor_cores(&error);
  ASSERT_TRUE(cores) << error;
  ASSERT_FALSE(cores->empty());
  uint64_t covered = 0;
  for (const auto& core : *cores) {
    EXPECT_FALSE(core.logical_processors.empty());
    for (uint32_t n : core.logical_processors) {
      ASSERT_LT(n, 64u);
      EXPECT_EQ(covered >> n & 1, 0u) << "logical processor " << n << " in two cores";
      covered |= uint64_t{1} << n;
    }
  }
  DWORD_PTR process_mask = 0, system_mask = 0;
  ASSERT_TRUE(GetProcessAffinityMask(GetCurrentProcess(), &process_mask, &system_mask));
  EXPECT_EQ(platform::system_affinity_mask(), system_mask);
  EXPECT_EQ(covered, system_mask);
}

TEST(Win32SystemTest, ProcessSnapshotListsThisProcessByItsImageName) {
  auto processes = platform::running_processes();
  auto self = std::find_if(processes.begin(), processes.end(), [](const auto& process) {
    return process.pid == GetCurrentProcessId();
  });
  ASSERT_NE(self, processes.end());
  EXPECT_EQ(self->image_name, "tests_platform_win32.exe");
}

}  // namespace
}  // namespace kelvra
