#include <windows.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process.h"
#include "platform/process_runner.h"
#include "win32_test_support.h"

namespace kelvra {
namespace {

using testing::child_program;

std::string child() {
  return child_program().string();
}

TEST(Win32RunnerTest, CapturesExitCodeAndBothStreamsApart) {
  auto output = run_captured(child(), {"streams"});
  ASSERT_TRUE(output.ok()) << output.error().display();
  EXPECT_EQ(output->exit_code, 3u);
  EXPECT_EQ(output->stdout_bytes, "to out");
  EXPECT_EQ(output->stderr_bytes, "to err");
}

TEST(Win32RunnerTest, ExitCodesAndTheirStatusTexts) {
  const std::pair<const char*, const char*> cases[] = {
      {"1", "exit code: 1"},
      {"255", "exit code: 255"},
      {"3221225477", "0xc0000005"},
  };
  for (const auto& [code, status] : cases) {
    auto text = run_text(child(), {"exit", code});
    ASSERT_FALSE(text.ok()) << code;
    EXPECT_EQ(text.error().display(), child() + " failed (" + status + "):  ") << code;
  }
  auto success = run_text(child(), {"exit", "0"});
  ASSERT_TRUE(success.ok()) << success.error().display();
  EXPECT_EQ(*success, "");
}

TEST(Win32RunnerTest, ARunPastItsLimitIsStoppedWithEverythingItStarted) {
  // The call returns only once the grandchild, which holds the pipes too, has ended.
  auto output = run_captured(child(), {"hang"}, std::chrono::seconds(2));
  ASSERT_FALSE(output.ok());
  EXPECT_EQ(output.error().display(), child() + " did not finish within 2000 ms");
}

TEST(Win32RunnerTest, EveryRunIsInAJob) {
  // With a limit or without, the tool runs in Kelvra's job, so all it starts ends with the job.
  for (TimeLimit limit : {TimeLimit{}, TimeLimit{std::chrono::seconds(30)}}) {
    auto output = run_text(child(), {"job"}, limit);
    ASSERT_TRUE(output.ok()) << output.error().display();
    EXPECT_EQ(*output, "in a job") << (limit ? "limited" : "unlimited");
  }
}

TEST(Win32RunnerTest, ArgumentsRoundTripThroughTheWindowsQuotingRules) {
  const std::vector<std::string> args = {"plain",
                                         "two words",
                                         "quote \" inside",
                                         "\"quoted\"",
                                         "back\\slash",
                                         "trailing slash\\",
                                         "ends\\\\",
                                         "\\\"mixed\\\\\" text",
                                         "",
                                         "tab\there",
                                         "C:\\Games\\Kid's Stuff\\",
                                         "caf\xC3\xA9"};
  std::vector<std::string> call = {"args"};
  call.insert(call.end(), args.begin(), args.end());
  auto output = run_captured(child(), call);
  ASSERT_TRUE(output.ok()) << output.error().display();
  std::string expected;
  for (const auto& arg : args) expected += "[" + arg + "]";
  EXPECT_EQ(output->stdout_bytes, expected);
}

TEST(Win32RunnerTest, ChildReadsEndOfInputAtOnce) {
  auto output = run_captured(child(), {"stdin"});
  ASSERT_TRUE(output.ok()) << output.error().display();
  EXPECT_EQ(output->stdout_bytes, "eof");
}

TEST(Win32RunnerTest, ChildFillingBothPipesNeverDeadlocks) {
  auto output = run_captured(child(), {"flood"});
  ASSERT_TRUE(output.ok()) << output.error().display();
  EXPECT_EQ(output->stderr_bytes, std::string(1000000, 'e'));
  EXPECT_EQ(output->stdout_bytes, std::string(1000000, 'o'));
}

TEST(Win32RunnerTest, ConcurrentCallsKeepTheirOwnOutput) {
  std::vector<std::thread> threads;
  std::vector<std::string> outputs(4);
  for (size_t i = 0; i < outputs.size(); ++i) {
    threads.emplace_back([&, i] {
      auto output = run_captured(child(), {"args", std::to_string(i)});
      outputs[i] = output.ok() ? output->stdout_bytes : output.error().display();
    });
  }
  for (auto& thread : threads) thread.join();
  for (size_t i = 0; i < outputs.size(); ++i) EXPECT_EQ(outputs[i], "[" + std::to_string(i) + "]");
}

TEST(Win32RunnerTest, MissingProgramIsAStartFailureNamingTheProgramAsCalled) {
  std::string absent = (child_program().parent_path() / "absent.exe").string();
  for (const std::string& program : {absent, std::string("nvidia-smi")}) {
    auto output = run_text(program, {});
    ASSERT_FALSE(output.ok()) << program;
    std::string prefix = "Failed to run " + program + ": ";
    EXPECT_TRUE(output.error().display().starts_with(prefix)) << output.error().display();
    EXPECT_GT(output.error().display().size(), prefix.size()) << program;
  }
}

TEST(Win32RunnerTest, BareNamesAreNeverTakenFromTheCurrentFolderOrPath) {
  // Copies of the child that would print "[planted]" if they were ever run.
  testing::TempFolder folder;
  for (const char* name : {"kelvra-planted.exe", "netsh.exe", "powershell.exe"}) {
    std::filesystem::copy_file(testing::child_program(), folder.path() / name);
  }
  wchar_t previous[MAX_PATH];
  GetCurrentDirectoryW(MAX_PATH, previous);
  ASSERT_TRUE(SetCurrentDirectoryW(folder.path().wstring().c_str()));
  std::wstring old_path(32767, L'\0');
  old_path.resize(GetEnvironmentVariableW(L"PATH", old_path.data(), 32767));
  SetEnvironmentVariableW(L"PATH", (folder.path().wstring() + L";" + old_path).c_str());

  auto planted = run_captured("kelvra-planted", {"args", "planted"});
  auto netsh = run_captured("netsh", {"args", "planted"});
  auto powershell = run_powershell("args planted");

  SetEnvironmentVariableW(L"PATH", old_path.c_str());
  SetCurrentDirectoryW(previous);
  ASSERT_FALSE(planted.ok());
  EXPECT_TRUE(planted.error().display().starts_with("Failed to run kelvra-planted: "));
  // The system's own tools run instead (Wine's are stubs).
  ASSERT_TRUE(netsh.ok()) << netsh.error().display();
  EXPECT_NE(netsh->stdout_bytes, "[planted]");
  ASSERT_TRUE(powershell.ok()) << powershell.error().display();
  EXPECT_EQ(powershell->stdout_bytes.find("[planted]"), std::string::npos);
}

TEST(Win32RunnerTest, DetachedProcessReportsItsExit) {
  std::string error;
  auto process = platform::start_detached(child(), {"exit", "7"}, error);
  ASSERT_NE(process.handle, 0u) << error;
  EXPECT_NE(process.pid, 0u);
  uint32_t code = 0;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!platform::has_exited(process, &code) && std::chrono::steady_clock::now() < deadline) {
    WaitForSingleObject(reinterpret_cast<HANDLE>(process.handle), 1000);
  }
  EXPECT_EQ(code, 7u);
  platform::release_detached(process);
  EXPECT_EQ(process.handle, 0u);

  auto missing = platform::start_detached("kelvra-absent", {}, error);
  EXPECT_EQ(missing.handle, 0u);
  EXPECT_FALSE(error.empty());
}

// The held file is read through its own handle, whole and in order across several reads, while
// no one may write it.
TEST(Win32RunnerTest, AHeldProgramIsReadWholeThroughItsHandleAndCannotBeWritten) {
  testing::TempFolder folder;
  std::filesystem::path file = folder.path() / "held.exe";
  std::string bytes;
  for (size_t i = 0; i < 200000; ++i) bytes += static_cast<char>((i * 7 + i / 251) & 0xff);
  std::ofstream(file, std::ios::binary) << bytes;

  std::string error;
  platform::HeldProgram held = platform::hold_program(file, error);
  ASSERT_NE(held.handle, 0u) << error;
  std::string read;
  size_t pieces = 0;
  ASSERT_TRUE(platform::read_held_program(
      held,
      [&](std::string_view piece) {
        read += piece;
        ++pieces;
      },
      error))
      << error;
  EXPECT_EQ(read, bytes);
  EXPECT_GT(pieces, 1u);
  EXPECT_FALSE(std::ofstream(file, std::ios::binary | std::ios::app).is_open());
  platform::release_program(held);
  EXPECT_TRUE(std::ofstream(file, std::ios::binary | std::ios::app).is_open());
}

}  // namespace
}  // namespace kelvra
