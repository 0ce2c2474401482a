#include <algorithm>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <string>

#include <gtest/gtest.h>
#include <poll.h>
#include <unistd.h>

#include "hardware/bios.h"
#include "hardware/timer_service.h"
#include "platform/powershell_host.h"
#include "platform/process_runner.h"
#include "sim/machine_state.h"
#include "support/temp_dir.h"

namespace kelvra {
namespace {

using testing::SandboxedMachine;
using testing::ScopedEnv;
using testing::TempDir;

TEST(PowerShellFrameTest, EveryByteValueAndAMebibyteComeBackWhole) {
  std::string every_byte;
  for (int value = 0; value < 256; ++value) every_byte.push_back(static_cast<char>(value));
  std::string mebibyte(size_t{1} << 20, '\0');
  for (size_t i = 0; i < mebibyte.size(); ++i) mebibyte[i] = static_cast<char>(i % 251);
  for (const std::string& body : {std::string(), every_byte, mebibyte}) {
    std::string buffer = platform::encode_frame(body) + platform::encode_frame("next");
    std::string first, second;
    bool malformed = true;
    ASSERT_TRUE(platform::take_frame(buffer, first, malformed));
    EXPECT_FALSE(malformed);
    EXPECT_TRUE(first == body) << "a frame of " << body.size() << " bytes changed";
    ASSERT_TRUE(platform::take_frame(buffer, second, malformed));
    EXPECT_EQ(second, "next");
    EXPECT_TRUE(buffer.empty());
  }
}

TEST(PowerShellFrameTest, AFrameIsTakenOnlyOnceItsLastByteHasArrived) {
  const std::string frame = platform::encode_frame(std::string("exit 1\0\xff''\n", 11));
  for (size_t cut = 0; cut < frame.size(); ++cut) {
    std::string buffer = frame.substr(0, cut), body = "untouched";
    bool malformed = true;
    EXPECT_FALSE(platform::take_frame(buffer, body, malformed)) << cut;
    EXPECT_FALSE(malformed) << cut;
    EXPECT_EQ(buffer.size(), cut);
    EXPECT_EQ(body, "untouched");
  }
  std::string negative = "\xff\xff\xff\xff";
  std::string body;
  bool malformed = false;
  EXPECT_FALSE(platform::take_frame(negative, body, malformed));
  EXPECT_TRUE(malformed);
}

// Scripts in the simulated PowerShell's host. Every test starts without a host and counts the
// PowerShell processes it starts.
class PowerShellHostTest : public ::testing::Test {
 protected:
  PowerShellHostTest() : tool_log_("KELVRA_SIM_TOOL_LOG", (log_dir_.path() / "tools").string()) {
    end_powershell_hosts();
  }
  ~PowerShellHostTest() override { end_powershell_hosts(); }

  size_t powershell_starts() const {
    std::ifstream log(log_dir_.path() / "tools");
    std::string line;
    size_t starts = 0;
    while (std::getline(log, line)) starts += line == "powershell";
    return starts;
  }

  static void list_scripts(const std::string& key, const std::vector<std::string>& names) {
    sim::with_machine_state([&](sim::Json& state) {
      state[key] = names;
      return true;
    });
  }

  static void expect_timer_answer(const Result<ProcessOutput>& run) {
    ASSERT_TRUE(run.ok()) << run.error().display();
    EXPECT_EQ(run->exit_code, 0u);
    EXPECT_TRUE(run->stdout_bytes.ends_with("\r\n")) << run->stdout_bytes;
    EXPECT_GT(std::stoul(run->stdout_bytes), 0u) << run->stdout_bytes;
  }

  SandboxedMachine machine_;
  TempDir log_dir_;
  ScopedEnv tool_log_;
};

TEST_F(PowerShellHostTest, OnlyTheFirstScriptStartsPowerShell) {
  for (int i = 0; i < 3; ++i) expect_timer_answer(run_powershell(timer_query_script()));
  auto probe = run_powershell(rebar_probe_script());
  ASSERT_TRUE(probe.ok()) << probe.error().display();
  EXPECT_EQ(probe->stdout_bytes, "unknown\r\n");
  EXPECT_EQ(powershell_starts(), 1u);
}

// The host outlives the command that started it: a descriptor of Kelvra's it took along (a
// bridge connection, opened without close-on-exec) would stay open as long as the host runs.
TEST_F(PowerShellHostTest, TheHostTakesNothingOfKelvraButItsPipes) {
  int ends[2];
  ASSERT_EQ(::pipe(ends), 0);
  expect_timer_answer(run_powershell(timer_query_script()));
  ::close(ends[1]);
  pollfd read_end{ends[0], POLLIN, 0};
  // With no writer left the read end reports its end at once; a host holding the write end would
  // keep it open until the host ends.
  EXPECT_EQ(::poll(&read_end, 1, 10000), 1);
  char byte;
  EXPECT_EQ(::read(ends[0], &byte, 1), 0);
  ::close(ends[0]);
  EXPECT_EQ(powershell_starts(), 1u);
}

TEST_F(PowerShellHostTest, AHungScriptIsStoppedAtItsLimitWithoutEndingOtherWork) {
  list_scripts("hungScripts", {"rebar-probe"});
  const std::chrono::milliseconds limit(300);
  auto hung = run_powershell(rebar_probe_script(), limit);
  ASSERT_FALSE(hung.ok());
  EXPECT_EQ(hung.error().display(), "powershell did not finish within 300 ms");
  // The host stopped the script and answered: it runs the next one.
  expect_timer_answer(run_powershell(timer_query_script()));
  EXPECT_EQ(powershell_starts(), 1u);

  // A script beside the hung one gets a host of its own and its answer.
  auto beside =
      std::async(std::launch::async, [&] { return run_powershell(rebar_probe_script(), limit); });
  expect_timer_answer(run_powershell(timer_query_script()));
  auto stopped = beside.get();
  ASSERT_FALSE(stopped.ok());
  EXPECT_EQ(stopped.error().display(), "powershell did not finish within 300 ms");
}

TEST_F(PowerShellHostTest, AHostKilledMidScriptFailsThatScriptOnceAndTheNextRunsInANewHost) {
  expect_timer_answer(run_powershell(timer_query_script()));
  list_scripts("killedScripts", {"rebar-probe"});
  auto killed = run_powershell(rebar_probe_script());
  ASSERT_FALSE(killed.ok());
  EXPECT_EQ(killed.error().display(),
            "PowerShell stopped while running rebar-probe");
  EXPECT_EQ(powershell_starts(), 1u) << "the script was run again";

  expect_timer_answer(run_powershell(timer_query_script()));
  EXPECT_EQ(powershell_starts(), 2u);
}

// The real PowerShell 7 as the simulated PC's PowerShell, when the build folder has it.
class RealPowerShellHostTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!std::filesystem::exists(KELVRA_TEST_PWSH)) {
      GTEST_SKIP() << "no PowerShell 7 at " << KELVRA_TEST_PWSH
                   << "; scripts/setup installs it";
    }
  }
  SandboxedMachine machine_;
  ScopedEnv powershell_{"KELVRA_SIM_POWERSHELL", KELVRA_TEST_PWSH};
};

std::string crlf_free(std::string text) {
  text.erase(std::remove(text.begin(), text.end(), '\r'), text.end());
  return text;
}

TEST_F(RealPowerShellHostTest, NothingCarriesOverAndExitCodesMeanWhatThePowerShellProcessGave) {
  auto first = run_powershell(
      "$kvLeft = 'left'; function Get-KvLeft { 1 }; $ErrorActionPreference = 'Stop'\n"
      "Set-Location -LiteralPath ([IO.Path]::GetTempPath())");
  ASSERT_TRUE(first.ok()) << first.error().display();
  ASSERT_EQ(first->exit_code, 0u) << first->stderr_bytes;
  auto next = run_powershell(
      "\"[$kvLeft]\"; [bool](Get-Command Get-KvLeft -ErrorAction SilentlyContinue)\n"
      "$ErrorActionPreference; (Get-Location).ProviderPath");
  ASSERT_TRUE(next.ok()) << next.error().display();
  EXPECT_EQ(crlf_free(next->stdout_bytes),
            "[]\nFalse\nContinue\n" + std::filesystem::current_path().string() + "\n");

  const struct {
    const char* script;
    uint32_t exit_code;
    const char* output;
    bool error_text;
  } cases[] = {
      {"'fine'", 0, "fine\n", false},
      {"'before'; exit 7; 'after'", 7, "before\n", false},
      {"'unknown' ; exit", 0, "unknown\n", false},
      {"'early'; return; 'late'", 0, "early\n", false},
      {"throw 'boom'", 1, "", true},
      {"Get-Item -LiteralPath '/kelvra/none'; 'after'", 0, "after\n", true},
      {"'before'; Get-Item -LiteralPath '/kelvra/none'", 1, "before\n", true},
      {"$ErrorActionPreference = 'Stop'; Get-Item -LiteralPath '/kelvra/none'; 'after'", 1, "",
       true},
      {"'unclosed", 1, "", true},
      {"[Console]::Out.WriteLine('direct'); exit 3", 3, "direct\n", false},
  };
  for (const auto& c : cases) {
    auto run = run_powershell(c.script);
    ASSERT_TRUE(run.ok()) << c.script << ": " << run.error().display();
    EXPECT_EQ(run->exit_code, c.exit_code) << c.script << ": " << run->stderr_bytes;
    EXPECT_EQ(crlf_free(run->stdout_bytes), c.output) << c.script;
    EXPECT_EQ(!run->stderr_bytes.empty(), c.error_text) << c.script << ": " << run->stderr_bytes;
  }
}

TEST_F(RealPowerShellHostTest, EveryCharacterAndAMebibyteComeBackWholeAndAHungScriptIsStopped) {
  std::string every;
  for (char32_t c = 1; c < 0x800; ++c) {
    if (c == '\n' || c == '\r') continue;
    if (c < 0x80) {
      every.push_back(static_cast<char>(c));
    } else {
      every.push_back(static_cast<char>(0xC0 | (c >> 6)));
      every.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  every += "\xE4\xB8\xAD\xF0\x9F\x8E\xAE";
  auto echoed = run_powershell("'" + quote_ps(every) + "'");
  ASSERT_TRUE(echoed.ok()) << echoed.error().display();
  EXPECT_TRUE(crlf_free(echoed->stdout_bytes) == every + "\n");

  auto big = run_powershell("[string]::new([char]'x', 1048576)");
  ASSERT_TRUE(big.ok()) << big.error().display();
  EXPECT_TRUE(crlf_free(big->stdout_bytes) == std::string(size_t{1} << 20, 'x') + "\n");

  auto hung = run_powershell("'started'; Start-Sleep -Seconds 60", std::chrono::milliseconds(500));
  ASSERT_FALSE(hung.ok());
  EXPECT_EQ(hung.error().display(), "powershell did not finish within 500 ms");
  auto after = run_powershell("'after'");
  ASSERT_TRUE(after.ok()) << after.error().display();
  EXPECT_EQ(crlf_free(after->stdout_bytes), "after\n");
}

}  // namespace
}  // namespace kelvra
