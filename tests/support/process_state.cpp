#include <gtest/gtest.h>

#include "hardware/timer_service.h"
#include "tweaks/power_plan.h"

namespace kelvra::testing {
namespace {

// The timer holder thread and the remembered power state belong to the process, not to a test:
// each test starts without what an earlier one left there, whatever order the tests run in.
class ProcessStateReset : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override {
    stop_timer_service();
    forget_power_snapshot();
  }
};

const bool kRegistered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ProcessStateReset);
  return true;
}();

}  // namespace
}  // namespace kelvra::testing
