#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>

#include <gtest/gtest.h>

#include "app/commands.h"
#include "platform/system.h"
#include "relaunch_report.h"
#include "sim/machine_state.h"
#include "sim_machine.h"

namespace kelvra {
namespace {

using testing::ScopedEnv;
using testing::WrittenMachine;

TEST(EnvironmentVariableTest, ValuesReadAsWrittenAndInvalidTextAsUnset) {
  const std::pair<const char*, std::optional<std::string>> cases[] = {
      {"/games/\xc3\x84rger \xe2\x9c\x93/cs2.exe", "/games/\xc3\x84rger \xe2\x9c\x93/cs2.exe"},
      {"", ""},
      {"\xff", std::nullopt},
      {"\xed\xa0\x80", std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    ScopedEnv variable("KELVRA_TEST_VALUE", value);
    EXPECT_EQ(platform::environment_variable("KELVRA_TEST_VALUE"), expected) << value;
  }
  EXPECT_EQ(platform::environment_variable("KELVRA_TEST_VALUE"), std::nullopt);
}

Json machine(bool elevated, const std::string& consent) {
  return {{"profile", "test"},
          {"elevated", elevated},
          {"consent", consent},
          {"registry", Json::object()}};
}

// Restores KELVRA_ELEVATED_RETRY, which a relaunch sets in this process.
class RetryVariableGuard {
 public:
  RetryVariableGuard() { ::unsetenv("KELVRA_ELEVATED_RETRY"); }
  ~RetryVariableGuard() { ::unsetenv("KELVRA_ELEVATED_RETRY"); }
};

class ElevationCommandsTest : public ::testing::Test {
 protected:
  ElevationCommandsTest() { bind_platform_commands(router_); }
  EventBus events_;
  CommandRouter router_{events_};
  RetryVariableGuard retry_;
};

TEST_F(ElevationCommandsTest, StatusFollowsTheMachineAndTheElevatedMarker) {
  struct Case {
    bool machine_elevated;
    const char* marker;  // KELVRA_SIM_ELEVATED of this process
    Json expected;
  };
  const Json elevated = {{"isWindows", true},
                         {"isElevated", true},
                         {"message", "Running with administrator privileges."}};
  const Json standard = {
      {"isWindows", true},
      {"isElevated", false},
      {"message", "Restart Kelvra as administrator to apply system-wide tweaks."}};
  const Case cases[] = {
      {true, "", elevated},
      {false, "", standard},
      {false, "0", standard},
      {false, "1", elevated},
  };
  for (const auto& c : cases) {
    WrittenMachine pc(machine(c.machine_elevated, "decline"));
    ScopedEnv marker("KELVRA_SIM_ELEVATED", c.marker);
    Reply reply = router_.invoke("get_elevation_status", Json::object());
    ASSERT_TRUE(reply.ok) << reply.error;
    EXPECT_EQ(reply.value.dump(), c.expected.dump()) << c.machine_elevated << c.marker;
  }
}

TEST_F(ElevationCommandsTest, ElevatedProcessStartsNothing) {
  WrittenMachine pc(machine(true, "accept"));
  Reply reply = router_.invoke("request_elevation", Json::object());
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.value, Json(false));
  EXPECT_EQ(std::getenv("KELVRA_ELEVATED_RETRY"), nullptr);
}

TEST_F(ElevationCommandsTest, DeclinedConsentFailsEveryTimeAndMarksTheRetry) {
  WrittenMachine pc(machine(false, "decline"));
  for (int attempt = 0; attempt < 2; ++attempt) {
    Reply reply = router_.invoke("request_elevation", Json::object());
    ASSERT_FALSE(reply.ok);
    EXPECT_EQ(reply.error, "ShellExecute runas failed (code 5)");
    ASSERT_NE(std::getenv("KELVRA_ELEVATED_RETRY"), nullptr);
    EXPECT_STREQ(std::getenv("KELVRA_ELEVATED_RETRY"), "1");
  }
}

TEST_F(ElevationCommandsTest, AcceptedConsentStartsAnElevatedCopyInTheExecutableFolder) {
  WrittenMachine pc(machine(false, "accept"));
  auto fifo = pc.sandbox().sim_home() / "relaunch-report";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  // Opened before the copy starts, so the copy's open for writing finds a reader.
  int report = ::open(fifo.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(report, 0);
  ScopedEnv report_path(testing::kRelaunchReport, fifo.string());

  Reply reply = router_.invoke("request_elevation", Json::object());
  ASSERT_TRUE(reply.ok) << reply.error;
  EXPECT_EQ(reply.value, Json(true));

  // Wait for the copy's report: readable once it has written, ended once it has closed the FIFO.
  std::string text;
  pollfd wait{report, POLLIN, 0};
  while (::poll(&wait, 1, 60000) > 0) {
    char buffer[512];
    ssize_t n = ::read(report, buffer, sizeof buffer);
    if (n <= 0) break;
    text.append(buffer, static_cast<size_t>(n));
  }
  ::close(report);

  std::string error;
  auto executable = platform::executable_path(&error);
  ASSERT_TRUE(executable) << error;
  EXPECT_EQ(text, executable->parent_path().string() + "\n1\nelevated\n1\n");
  // This instance stays as it was.
  EXPECT_FALSE(platform::is_elevated());
}

TEST(SystemTest, ExecutablePathIsThisProgram) {
  std::string error;
  auto path = platform::executable_path(&error);
  ASSERT_TRUE(path) << error;
  EXPECT_EQ(path->filename(), "tests_platform");
  EXPECT_TRUE(std::filesystem::exists(*path));
}

class TimerRequestTest : public ::testing::Test {
 protected:
  TimerRequestTest()
      : pc_(Json{{"profile", "test"},
                 {"elevated", true},
                 {"timer",
                  {{"defaultResolution100ns", 156250},
                   {"finestResolution100ns", 5000},
                   {"requests", Json::array()}}}}) {}

  Json requests() { return sim::read_machine_state()["timer"]["requests"]; }
  void add_request(uint32_t pid, uint32_t resolution, int64_t renewed_at_ms) {
    sim::with_machine_state([&](sim::Json& state) {
      state["timer"]["requests"].push_back(
          {{"pid", pid}, {"resolution100ns", resolution}, {"renewedAtMs", renewed_at_ms}});
      return true;
    });
  }
  static int64_t now_ms() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
  }
  // The pid of a process that has ended and been reaped.
  static uint32_t ended_pid() {
    pid_t child = ::fork();
    if (child == 0) ::_exit(0);
    ::waitpid(child, nullptr, 0);
    return static_cast<uint32_t>(child);
  }

  WrittenMachine pc_;
};

TEST_F(TimerRequestTest, RequestIsRecordedRenewedAndReleased) {
  uint32_t pid = static_cast<uint32_t>(::getpid());
  EXPECT_EQ(platform::request_timer_resolution(10000, true), 10000u);
  EXPECT_EQ(platform::request_timer_resolution(5000, true), 5000u);
  Json recorded = requests();
  ASSERT_EQ(recorded.size(), 1u);  // a renewal replaces this process's request
  EXPECT_EQ(recorded[0]["pid"], pid);
  EXPECT_EQ(recorded[0]["resolution100ns"], 5000);
  EXPECT_LE(std::abs(recorded[0]["renewedAtMs"].get<int64_t>() - now_ms()), 60000);

  EXPECT_EQ(platform::request_timer_resolution(5000, false), 156250u);
  EXPECT_TRUE(requests().empty());
}

TEST_F(TimerRequestTest, OnlyLiveRecentRequestsCountAndNothingIsFinerThanTheMachine) {
  uint32_t parent = static_cast<uint32_t>(::getppid());
  add_request(ended_pid(), 5000, now_ms());     // process gone
  add_request(parent, 5000, now_ms() - 60000);  // not renewed for a minute
  EXPECT_EQ(platform::request_timer_resolution(0, false), 156250u);

  add_request(parent, 8000, now_ms() + 60000);  // alive and recent
  EXPECT_EQ(platform::request_timer_resolution(0, false), 8000u);
  EXPECT_EQ(platform::request_timer_resolution(20000, true), 8000u);
  EXPECT_EQ(platform::request_timer_resolution(1000, true), 5000u);
}

TEST(AffinityTest, SetsTheMaskOfASimulatedProcess) {
  WrittenMachine pc(Json{{"profile", "test"},
                         {"elevated", true},
                         {"processes", {{{"pid", 4242}, {"name", "cs2.exe"}}}}});
  EXPECT_TRUE(platform::set_process_affinity(4242, "CS2.exe", 0xF0));
  EXPECT_EQ(sim::read_machine_state()["processes"][0]["affinityMask"], 0xF0);
  EXPECT_FALSE(platform::set_process_affinity(4242, "cs2.exe", 0));
  EXPECT_FALSE(platform::set_process_affinity(999999, "cs2.exe", 0xF));
  // The id now belongs to another program.
  EXPECT_FALSE(platform::set_process_affinity(4242, "game.exe", 0xF));
  EXPECT_EQ(sim::read_machine_state()["processes"][0]["affinityMask"], 0xF0);
}

TEST(ProcessorTest, CoresAreNumberedCoreByCoreInTheOrderOfTheMachinesKinds) {
  WrittenMachine pc(Json{{"profile", "test"},
                         {"wmi", {{"processor", {{"NumberOfLogicalProcessors", 6}}}}},
                         {"cpuTopology",
                          {{{"cores", 2}, {"threadsPerCore", 2}, {"efficiencyClass", 1}},
                           {{"cores", 2}, {"threadsPerCore", 1}, {"efficiencyClass", 0}}}}});
  auto cores = platform::processor_cores();
  ASSERT_TRUE(cores);
  ASSERT_EQ(cores->size(), 4u);
  const std::pair<uint32_t, std::vector<uint32_t>> expected[] = {
      {1, {0, 1}}, {1, {2, 3}}, {0, {4}}, {0, {5}}};
  for (size_t i = 0; i < 4; ++i) {
    EXPECT_EQ((*cores)[i].efficiency_class, expected[i].first) << i;
    EXPECT_EQ((*cores)[i].logical_processors, expected[i].second) << i;
  }
  EXPECT_EQ(platform::system_affinity_mask(), 0x3Fu);
}

TEST(ProcessorTest, AMachineWithoutATopologyFailsTheQuery) {
  WrittenMachine pc(Json{{"profile", "test"}, {"cpuTopology", nullptr}});
  std::string error;
  EXPECT_FALSE(platform::processor_cores(&error));
  EXPECT_EQ(error, "The request is not supported.");
}

TEST(ProcessListTest, ListsTheSimulatedProcessesWithTheirImageNames) {
  WrittenMachine pc(
      Json{{"profile", "test"},
           {"processes",
            {{{"pid", 4200}, {"name", "steam.exe"}}, {{"pid", 4204}, {"name", "cs2.exe"}}}}});
  auto processes = platform::running_processes();
  ASSERT_EQ(processes.size(), 2u);
  EXPECT_EQ(processes[0].pid, 4200u);
  EXPECT_EQ(processes[0].image_name, "steam.exe");
  EXPECT_EQ(processes[1].pid, 4204u);
  EXPECT_EQ(processes[1].image_name, "cs2.exe");
}

}  // namespace
}  // namespace kelvra
