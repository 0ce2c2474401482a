#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "core/data_store.h"
#include "hardware/background_threads.h"
#include "hardware/timer_service.h"
#include "platform/registry.h"
#include "support/temp_dir.h"

namespace kelvra {
namespace {

using testing::SandboxedMachine;

constexpr const char* kKernelKey = "SYSTEM\\CurrentControlSet\\Control\\Session Manager\\kernel";

TEST(TimerServiceTest, MillisecondsBecomeClamped100NanosecondUnits) {
  const std::pair<double, uint32_t> cases[] = {{0.5, 5000}, {1.0, 10000},       {0.0001, 1},
                                               {-3.0, 0},   {1e9, 4294967295u}, {15.0, 150000},
                                               {0.00001, 0}};
  for (const auto& [ms, units] : cases) EXPECT_EQ(timer_request_value(ms), units) << ms;
}

TEST(TimerServiceTest, QueryOutputIsReadAsMicroseconds) {
  const std::pair<const char*, double> cases[] = {
      {"5000", 500.0}, {"10000\r\n", 1000.0}, {"  156250 \n", 15625.0},
      {"", 1500.0},    {"abc", 1500.0},       {"12 34", 1500.0},
      {"5e3", 500.0}};
  for (const auto& [output, us] : cases) EXPECT_EQ(timer_query_microseconds(output), us) << output;
}

TEST(TimerServiceTest, PolicyReaderAcceptsAnyNumberAndNeedsBothMembers) {
  auto policy = read_record<TimerPolicy>(
      Json::parse(R"({"targetResolutionMs": 1, "useGlobalRegistry": false})"));
  EXPECT_EQ(policy.targetResolutionMs, 1.0);
  EXPECT_THROW(read_record<TimerPolicy>(Json::parse(R"({"targetResolutionMs": 0.5})")),
               nlohmann::json::exception);
  EXPECT_THROW(read_record<TimerPolicy>(
                   Json::parse(R"({"targetResolutionMs": "1", "useGlobalRegistry": true})")),
               nlohmann::json::exception);
}

TEST(TimerServiceTest, SavingAPolicyWritesTheDocumentAndOnlyThenTheGlobalValue) {
  SandboxedMachine machine;
  ASSERT_TRUE(save_timer_policy({0.5, false}));
  auto document = read_document_json("timer_policy.json");
  ASSERT_TRUE(document && document->has_value());
  EXPECT_EQ(**document, Json::parse(R"({"targetResolutionMs": 0.5, "useGlobalRegistry": false})"));
  EXPECT_FALSE(read_value_json("HKLM", kKernelKey, "GlobalTimerResolutionRequests")->has_value());

  ASSERT_TRUE(save_timer_policy({15.0, true}));
  EXPECT_EQ(*read_value_json("HKLM", kKernelKey, "GlobalTimerResolutionRequests").value(), Json(1));
}

TEST(TimerServiceTest, TheServiceHoldsTheFirstValueUntilStopped) {
  SandboxedMachine machine;
  auto idle = query_timer_resolution_us();
  ASSERT_TRUE(idle) << idle.error().display();
  EXPECT_EQ(*idle, 15625.0);

  ASSERT_TRUE(start_timer_service(0.5));
  EXPECT_TRUE(timer_service_running());
  EXPECT_EQ(*query_timer_resolution_us(), 500.0);
  ASSERT_TRUE(start_timer_service(1.0));
  EXPECT_EQ(*query_timer_resolution_us(), 500.0);

  stop_timer_service();
  EXPECT_FALSE(timer_service_running());
  EXPECT_EQ(*query_timer_resolution_us(), 15625.0);

  ASSERT_TRUE(start_timer_service(1.0));
  EXPECT_EQ(*query_timer_resolution_us(), 1000.0);
  stop_timer_service();
}

// The program's way out, and the test programs' after their last test.
TEST(TimerServiceTest, EndingTheBackgroundThreadsReleasesTheTimerRequest) {
  SandboxedMachine machine;
  ASSERT_TRUE(start_timer_service(0.5));
  end_background_threads();
  EXPECT_FALSE(timer_service_running());
  EXPECT_EQ(*query_timer_resolution_us(), 15625.0);
}

// Run only by the test below, in a process of its own and in the simulated PC that test made: the
// service is started and left running when the test returns.
TEST(TimerServiceChild, DISABLED_StartsTheServiceAndReturns) {
  ASSERT_TRUE(start_timer_service(0.5));
  EXPECT_TRUE(timer_service_running());
}

// A fresh process makes the simulated PC's objects after the service's own, so they are destroyed
// first: a holder thread left to the end of the process would use them after they are gone, which
// the sanitizers report and fail the run with.
TEST(TimerServiceTest, AServiceATestLeavesRunningIsJoinedBeforeTheProcessEnds) {
  SandboxedMachine machine;
  std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe");
  std::filesystem::path log = machine.sim_home().parent_path() / "child.log";
  std::string command = "'" + self.string() +
                        "' --gtest_filter=TimerServiceChild.DISABLED_StartsTheServiceAndReturns "
                        "--gtest_also_run_disabled_tests --gtest_repeat=100 > '" +
                        log.string() + "' 2>&1";
  int status = std::system(command.c_str());
  std::ifstream output(log);
  EXPECT_EQ(status, 0) << std::string(std::istreambuf_iterator<char>(output), {});
  EXPECT_FALSE(timer_service_running());
}

}  // namespace
}  // namespace kelvra
