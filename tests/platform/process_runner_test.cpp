#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <thread>

#include <gtest/gtest.h>

#include "platform/process_runner.h"
#include "platform/system.h"
#include "sim_machine.h"
#include "support/wait.h"

namespace kelvra {
namespace {

using testing::ScopedEnv;
using testing::TempDir;
using testing::write_script;

class ProcessRunnerTest : public ::testing::Test {
 protected:
  std::string script(const std::string& name, const std::string& body) {
    return write_script(dir_.path(), name, body).string();
  }
  TempDir dir_;
};

TEST_F(ProcessRunnerTest, CapturesExitCodeAndBothStreamsApart) {
  auto output = run_captured(script("child", "printf 'to out'; printf 'to err' >&2; exit 3"), {});
  ASSERT_TRUE(output.ok()) << output.error().display();
  EXPECT_EQ(output->exit_code, 3u);
  EXPECT_EQ(output->stdout_bytes, "to out");
  EXPECT_EQ(output->stderr_bytes, "to err");
}

TEST_F(ProcessRunnerTest, PassesEachArgumentUnchangedAndNeverThroughAShell) {
  std::filesystem::path marker = dir_.path() / "injected";
  std::string injection = "$(touch " + marker.string() + ")";
  const std::vector<std::string> args = {"two words", "quote \" inside", "back\\slash\\", injection,
                                         ""};
  auto output =
      run_captured(script("args", "for a in \"$@\"; do printf '[%s]' \"$a\"; done"), args);
  ASSERT_TRUE(output.ok()) << output.error().display();
  EXPECT_EQ(output->stdout_bytes,
            "[two words][quote \" inside][back\\slash\\][" + injection + "][]");
  EXPECT_FALSE(std::filesystem::exists(marker));
}

TEST_F(ProcessRunnerTest, ChildReadsEndOfInputAtOnce) {
  auto output =
      run_captured(script("reader", "if read line; then echo got; else echo eof; fi"), {});
  ASSERT_TRUE(output.ok());
  EXPECT_EQ(output->stdout_bytes, "eof\n");
}

TEST_F(ProcessRunnerTest, ChildFillingBothPipesNeverDeadlocks) {
  // Far more than a pipe buffer on each stream, stderr first, so a runner that reads the streams
  // one after the other would block forever.
  auto output = run_captured(
      script("flood", "head -c 1000000 /dev/zero >&2; head -c 1000000 /dev/zero; exit 0"), {});
  ASSERT_TRUE(output.ok());
  EXPECT_EQ(output->stdout_bytes.size(), 1000000u);
  EXPECT_EQ(output->stderr_bytes.size(), 1000000u);
}

// Whether a process has ended (gone, or a zombie waiting to be reaped).
bool process_ended(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return true;
  size_t name_end = line.rfind(')');
  return name_end == std::string::npos || line.substr(name_end + 2, 1) == "Z";
}

TEST_F(ProcessRunnerTest, ARunPastItsLimitIsStoppedWithEverythingItStarted) {
  using namespace std::chrono_literals;
  // The grandchild sleeps for an hour: a run that ended only when it did would hold the suite past
  // its time limit, not pass late.
  const std::pair<const char*, const char*> cases[] = {
      {"holds-pipes", "sleep 3600 & echo $! > \"$1\"; printf started; wait"},
      // The child closes its pipes first, so only its own end tells that it finished.
      {"closes-pipes", "sleep 3600 & echo $! > \"$1\"; exec >&- 2>&-; wait"},
  };
  for (const auto& [name, body] : cases) {
    SCOPED_TRACE(name);
    std::string program = script(name, body);
    auto pid_file = dir_.path() / (std::string(name) + ".pid");
    auto output = run_captured(program, {pid_file.string()}, 2s);
    ASSERT_FALSE(output.ok());
    EXPECT_EQ(output.error().display(), program + " did not finish within 2000 ms");

    pid_t grandchild = 0;
    std::ifstream(pid_file) >> grandchild;
    ASSERT_GT(grandchild, 0);
    auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!process_ended(grandchild) && std::chrono::steady_clock::now() < deadline) {
      std::this_thread::yield();
    }
    EXPECT_TRUE(process_ended(grandchild));
  }
}

TEST_F(ProcessRunnerTest, ARunWithinItsLimitIsCapturedAsAnyOther) {
  auto output = run_captured(script("child", "printf 'to out'; printf 'to err' >&2; exit 3"), {},
                             std::chrono::seconds(60));
  ASSERT_TRUE(output.ok()) << output.error().display();
  EXPECT_EQ(output->exit_code, 3u);
  EXPECT_EQ(output->stdout_bytes, "to out");
  EXPECT_EQ(output->stderr_bytes, "to err");
}

TEST_F(ProcessRunnerTest, RunTextErrorsUseTheFixedTexts) {
  struct Case {
    const char* body;
    std::string expected;  // "{program}" stands for the path of the script
  };
  const Case cases[] = {
      {"echo ' only stdout '; exit 1", "{program} failed (exit code: 1):  only stdout"},
      {"echo oops >&2; echo partial; exit 2", "{program} failed (exit code: 2): oops partial"},
      {"kill -SEGV $$", "{program} failed (0xc0000005):  "},
  };
  int index = 0;
  for (const auto& c : cases) {
    std::string program = script("failing" + std::to_string(index++), c.body);
    auto text = run_text(program, {});
    ASSERT_FALSE(text.ok()) << c.body;
    std::string expected = c.expected;
    expected.replace(expected.find("{program}"), 9, program);
    EXPECT_EQ(text.error().display(), expected) << c.body;
  }
}

TEST_F(ProcessRunnerTest, RunTextReturnsUntrimmedLossyOutputOnSuccess) {
  auto text = run_text(script("bytes", "printf ' ok\\377\\n'"), {});
  ASSERT_TRUE(text.ok());
  EXPECT_EQ(*text, " ok\xEF\xBF\xBD\n");
}

TEST_F(ProcessRunnerTest, ACommandLinePastWindowsLimitIsRefusedBeforeAnythingStarts) {
  std::filesystem::path marker = dir_.path() / "started";
  std::string program = script("marker", "touch '" + marker.string() + "'");
  // Windows' limit less the longest program path in its quotes, the argument's blank and the
  // closing zero.
  const size_t fits = 32767 - 262 - 1 - 1;
  std::string games;
  for (size_t i = 0; i < fits / 2; ++i) games += "\U0001F3AE";
  const std::string past_limit = "over Windows' limit of 32767";
  const struct {
    std::string arg;
    std::string error;  // empty: the program runs
  } cases[] = {
      {std::string(fits, 'a'), ""},
      {std::string(fits + 1, 'a'), past_limit},
      // Windows' quoting counts: each quote takes a backslash, and blanks put the argument in
      // quotes.
      {std::string(fits / 2 + 1, '"'), past_limit},
      {std::string(fits - 2, ' '), ""},
      {std::string(fits - 1, ' '), past_limit},
      // A character past the Basic Multilingual Plane is two UTF-16 units (and four UTF-8 bytes).
      {games, ""},
      {games + "ab", past_limit},
      {std::string("cut\0here", 8), "holds a NUL character"},
  };
  for (const auto& c : cases) {
    auto output = run_captured(program, {c.arg});
    EXPECT_EQ(std::filesystem::exists(marker), c.error.empty()) << c.arg.size();
    std::filesystem::remove(marker);
    if (c.error.empty()) {
      EXPECT_TRUE(output.ok()) << c.arg.size() << output.error().display();
    } else {
      ASSERT_FALSE(output.ok()) << c.arg.size();
      EXPECT_NE(output.error().display().find(c.error), std::string::npos)
          << output.error().display();
      EXPECT_NE(output.error().display().find(program), std::string::npos);
    }
  }
}

TEST_F(ProcessRunnerTest, MissingProgramIsAStartFailureNamingTheProgram) {
  std::string missing = (dir_.path() / "nvidia-smi").string();
  auto output = run_text(missing, {});
  ASSERT_FALSE(output.ok());
  EXPECT_EQ(output.error().display(), "Failed to run " + missing + ": No such file or directory");
}

TEST_F(ProcessRunnerTest, DetachedProcessReportsWhenItHasExited) {
  std::string fifo = (dir_.path() / "release").string();
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  std::string error;
  auto process =
      platform::start_detached(script("waiter", "read line < \"$1\"; exit 7"), {fifo}, error);
  ASSERT_NE(process.handle, 0u) << error;
  EXPECT_FALSE(platform::has_exited(process));

  int writer = ::open(fifo.c_str(), O_WRONLY);  // blocks until the child opened its end
  ASSERT_GE(writer, 0);
  ASSERT_EQ(::write(writer, "go\n", 3), 3);
  ::close(writer);
  uint32_t code = 0;
  EXPECT_TRUE(testing::wait_until([&] { return platform::has_exited(process, &code); }));
  EXPECT_EQ(code, 7u);
  platform::release_detached(process);
}

TEST_F(ProcessRunnerTest, DetachedStartOfAMissingProgramFails) {
  std::string error;
  auto process = platform::start_detached((dir_.path() / "absent").string(), {}, error);
  EXPECT_EQ(process.handle, 0u);
  EXPECT_EQ(error, "No such file or directory");
}

// The simulated PC's tools: the fake tool stands in for kelvra-sim and shows how it was called.
class SimulatedToolTest : public ProcessRunnerTest {
 protected:
  SimulatedToolTest()
      : tool_("KELVRA_SIM_EXE", script("fake-tool",
                                       "case \"$6\" in\n"
                                       "  fail*) echo 'bad thing' >&2; echo ' partial '; exit 1;;\n"
                                       "  args*) printf '%s|' \"$0\" \"$@\";;\n"
                                       "  *) printf '%s' \"$6\";;\n"
                                       "esac")) {}
  testing::SandboxedMachine machine_;
  ScopedEnv tool_;
};

TEST_F(SimulatedToolTest, BareNamesResolveOnlyInTheSimulatedToolFolder) {
  auto output = run_captured("shutdown", {"-", "-", "-", "-", "-", "args"});
  ASSERT_TRUE(output.ok()) << output.error().display();
  EXPECT_EQ(output->stdout_bytes,
            (machine_.sim_home() / "bin" / "shutdown").string() + "|-|-|-|-|-|args|");

  // Host programs are never found, even the ones every host has.
  for (const char* host_program : {"sh", "ls", "true"}) {
    auto host = run_captured(host_program, {});
    ASSERT_FALSE(host.ok()) << host_program;
    EXPECT_EQ(host.error().display(),
              std::string("Failed to run ") + host_program + ": No such file or directory");
  }
}

TEST_F(SimulatedToolTest, PowerShellGetsItsArgumentListWithTheScriptAsOneArgument) {
  std::string script_text = "args: line one\nline \"two\" 'three'";
  auto output = run_powershell(script_text);
  ASSERT_TRUE(output.ok()) << output.error().display();
  EXPECT_EQ(output->stdout_bytes, (machine_.sim_home() / "bin" / "powershell").string() +
                                      "|-NoProfile|-NonInteractive|-ExecutionPolicy|Bypass|"
                                      "-Command|" +
                                      script_text + "|");
}

TEST_F(SimulatedToolTest, PowerShellJsonReadsTheTrimmedOutput) {
  // The fake tool prints the script back, so each script is the output it stands for.
  const std::pair<const char*, Json> cases[] = {
      {"", nullptr},
      {" \t\n", nullptr},
      {"  {\"cores\": 8}\r\n", {{"cores", 8}}},
      {"[1, 2]", Json::array({1, 2})},
  };
  for (const auto& [output, expected] : cases) {
    auto result = run_powershell_json(output);
    ASSERT_TRUE(result.ok()) << output << ": " << result.error().display();
    EXPECT_EQ(*result, expected) << output;
  }
}

TEST_F(SimulatedToolTest, PowerShellJsonFailures) {
  auto failed = run_powershell_json("failing script");
  ASSERT_FALSE(failed.ok());
  EXPECT_EQ(failed.error().display(), "PowerShell failed: bad thing partial");

  auto unparsable = run_powershell_json(" not json \n");
  ASSERT_FALSE(unparsable.ok());
  std::string text = unparsable.error().display();
  EXPECT_TRUE(text.starts_with("PowerShell JSON parse: ")) << text;
  EXPECT_NE(text.find("syntax error"), std::string::npos) << text;
  EXPECT_TRUE(text.ends_with(" (not json)")) << text;
  EXPECT_EQ(text.find("[json.exception"), std::string::npos) << text;
}

TEST(UnreadableMachineTest, SeamFailsCleanlyInsteadOfThrowing) {
  testing::SandboxedMachine machine;
  std::filesystem::create_directories(machine.sim_home());
  std::ofstream(machine.sim_home() / "machine.json") << "{";

  auto output = run_captured("powershell", {});
  ASSERT_FALSE(output.ok());
  EXPECT_TRUE(output.error().display().starts_with("Failed to run powershell: "))
      << output.error().display();
  EXPECT_FALSE(platform::is_elevated());
}

TEST(ProcessTextTest, StatusTexts) {
  EXPECT_EQ(exit_status_text(0), "exit code: 0");
  EXPECT_EQ(exit_status_text(1), "exit code: 1");
  EXPECT_EQ(exit_status_text(2147483647u), "exit code: 2147483647");
  EXPECT_EQ(exit_status_text(3221225477u), "0xc0000005");
  EXPECT_EQ(exit_status_text(0x80000000u), "0x80000000");
}

TEST(ProcessTextTest, LossyDecodingReplacesEachInvalidSequence) {
  const std::pair<std::string, std::string> cases[] = {
      {"plain", "plain"},
      {"caf\xC3\xA9", "caf\xC3\xA9"},
      {"\xFF", "\xEF\xBF\xBD"},
      {"a\xC3", "a\xEF\xBF\xBD"},      // truncated sequence at the end
      {"\xE2\x82x", "\xEF\xBF\xBDx"},  // maximal invalid prefix is one replacement
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xF0\x9F\x8E\xAE", "\xF0\x9F\x8E\xAE"},
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(decode_lossy_utf8(input), expected);
}

TEST(ProcessTextTest, TrimRemovesUnicodeWhiteSpaceOnly) {
  const std::pair<std::string, std::string> cases[] = {
      {" \t\r\n value \r\n", "value"},
      {"\xC2\xA0\xE3\x80\x80wide\xE2\x80\xA8", "wide"},  // NBSP, ideographic space, line sep.
      {"a b", "a b"},
      {"   ", ""},
      {"\xEF\xBB\xBFx", "\xEF\xBB\xBFx"},  // a byte-order mark is not white space
  };
  for (const auto& [input, expected] : cases) EXPECT_EQ(trim_unicode(input), expected);
}

TEST(ProcessTextTest, QuotePsDoublesEveryCharacterPowerShellTakesForASingleQuote) {
  const std::pair<std::string, std::string> cases[] = {
      {"C:\\Games\\Kid's Stuff", "C:\\Games\\Kid''s Stuff"},
      {"''", "''''"},
      {"a\u2018b\u2019c\u201Ad\u201Be", "a\u2018\u2018b\u2019\u2019c\u201A\u201Ad\u201B\u201Be"},
      {"D:\\Lib\u2019; Remove-Item C:\\; \u2019",
       "D:\\Lib\u2019\u2019; Remove-Item C:\\; \u2019\u2019"},
      // Double quotes and the neighbours of the four in their UTF-8 block stay as they are.
      {"\"x\" \u201Cy\u201D \u2017", "\"x\" \u201Cy\u201D \u2017"},
      {"cut \xE2\x80", "cut \xE2\x80"},
  };
  for (const auto& [value, quoted] : cases) EXPECT_EQ(quote_ps(value), quoted) << value;
}

}  // namespace
}  // namespace kelvra
