#include <gtest/gtest.h>

#include "hardware/background_threads.h"

namespace kelvra::testing {
namespace {

// The game watcher's and the timer holder's threads belong to the process, not to a test: each
// test starts without what an earlier one left there, whatever order the tests run in, and both
// are joined before the process ends, while the static objects they use still exist.
class ProcessStateReset : public ::testing::EmptyTestEventListener {
  void OnTestStart(const ::testing::TestInfo&) override { end_background_threads(); }
  void OnTestProgramEnd(const ::testing::UnitTest&) override { end_background_threads(); }
};

const bool kRegistered = [] {
  ::testing::UnitTest::GetInstance()->listeners().Append(new ProcessStateReset);
  return true;
}();

}  // namespace
}  // namespace kelvra::testing
