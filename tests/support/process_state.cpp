#include <gtest/gtest.h>

#include "hardware/timer_service.h"

namespace kelvra::testing {
namespace {

// The timer holder thread belongs to the process, not to a test: each test starts without what an
// earlier one left there, whatever order the tests run in.
class ProcessStateReset : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { stop_timer_service(); }
};

const bool kRegistered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ProcessStateReset);
  return true;
}();

}  // namespace
}  // namespace kelvra::testing
