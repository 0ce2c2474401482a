#include <future>

#include <gtest/gtest.h>

#include "core/data_store.h"
#include "core/machine_lock.h"
#include "platform/file_lock.h"
#include "support/temp_dir.h"

namespace kelvra {
namespace {

using namespace std::chrono_literals;
using testing::ScopedEnv;
using testing::TempDir;

class MachineLockTest : public ::testing::Test {
 protected:
  // Holds the lock file the way another Kelvra process does: through an open file of its own.
  platform::LockedFile lock_as_other_process() {
    platform::LockedFile file;
    std::string error;
    auto path = document_path("machine.lock");
    EXPECT_TRUE(path.ok());
    EXPECT_EQ(platform::try_lock_file(*path, file, error), platform::FileLockAttempt::taken)
        << error;
    return file;
  }

  TempDir root_;
  ScopedEnv data_home_{"XDG_DATA_HOME", root_.path().string()};
};

TEST_F(MachineLockTest, AnotherHolderMakesAChangeWaitThenGiveUpWithTheBusyMessage) {
  auto other = lock_as_other_process();
  auto refused = lock_machine(100ms);
  ASSERT_FALSE(refused.ok());
  EXPECT_EQ(refused.error().display(), "Another Kelvra is changing this PC");

  platform::unlock_file(other);
  auto taken = lock_machine(100ms);
  ASSERT_TRUE(taken.ok()) << taken.error().display();
  EXPECT_TRUE(taken->held());
}

TEST_F(MachineLockTest, AHeldLockKeepsOtherProcessesOutUntilItsOutermostHoldEnds) {
  auto outer = lock_machine(100ms);
  ASSERT_TRUE(outer.ok());
  {
    // The same thread may take it again inside an operation that holds it.
    auto inner = lock_machine(0ms);
    ASSERT_TRUE(inner.ok()) << inner.error().display();
  }
  platform::LockedFile other;
  std::string error;
  auto path = document_path("machine.lock");
  ASSERT_TRUE(path.ok());
  EXPECT_EQ(platform::try_lock_file(*path, other, error), platform::FileLockAttempt::busy);

  *outer = MachineLock{};
  EXPECT_EQ(platform::try_lock_file(*path, other, error), platform::FileLockAttempt::taken);
  platform::unlock_file(other);
}

TEST_F(MachineLockTest, AnotherThreadOfThisProcessWaitsLikeAnotherProcess) {
  auto held = lock_machine(100ms);
  ASSERT_TRUE(held.ok());
  auto refused = std::async(std::launch::async, [] { return lock_machine(50ms).ok(); });
  EXPECT_FALSE(refused.get());

  *held = MachineLock{};
  auto taken = std::async(std::launch::async, [] { return lock_machine(100ms).ok(); });
  EXPECT_TRUE(taken.get());
}

}  // namespace
}  // namespace kelvra
