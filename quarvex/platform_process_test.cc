/*
 * Runs the file lock and the call budget against the real system: lock files in a test folder, and
 * the environment variable that create() sets and join() reads. The lock test plays both owners in
 * one process, the second on a thread of its own. The budget tests share the process's
 * environment, and each leaves the variable unset at its end.
 */
#include "platform_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

#include "platform_system.h"
#include "platform_types.h"
#include "test_folder.h"

namespace {

class PlatformLockTest : public testing::Test {
 protected:
  std::string at(const std::string& name) const { return (dir_.path() / name).string(); }

  TestFolder dir_{"qx-pl-"};
};

TEST_F(PlatformLockTest, AFileLockKeepsAnotherOwnerWaitingUntilItIsReleased) {
  const auto neverWaits = [] { ADD_FAILURE() << "waited"; };
  std::optional<platform::FileLock> first = platform::FileLock::acquire(at("lock"), neverWaits);
  ASSERT_TRUE(first);
  std::atomic<int> waits{0};
  std::atomic<bool> locked{false};
  std::thread second([&] {
    const std::optional<platform::FileLock> lock = platform::FileLock::acquire(at("lock"), [&] { ++waits; });
    locked = lock.has_value();
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (waits == 0 && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // Time for the waiter to try again several times: a callback made per try, not once per wait,
  // would push the count above 1.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(waits, 1);
  EXPECT_FALSE(locked);
  // Must come before the join: the second thread returns from acquire only once this lock is gone.
  first.reset();
  second.join();
  EXPECT_TRUE(locked);
  EXPECT_EQ(waits, 1);
  // Released with its owner, and taken again at once.
  EXPECT_TRUE(platform::FileLock::acquire(at("lock"), neverWaits));
  EXPECT_FALSE(platform::FileLock::acquire(at("missing") + platform::kPathSeparator + "lock", neverWaits));
}

TEST(CallBudgetTest, HandsOutTheCallsBesideTheOwnOneAndTakesThemBack) {
  const std::string variable(platform::kCallBudgetVariable);
  {
    platform::CallBudget budget = platform::CallBudget::create(3);
    EXPECT_EQ(budget.calls(), 3u);
    EXPECT_TRUE(platform::getEnv(variable));
    // Of 3 calls one is the caller's own, so two takes succeed and the third finds nothing.
    EXPECT_TRUE(budget.tryTake());
    EXPECT_TRUE(budget.tryTake());
    EXPECT_FALSE(budget.tryTake());
    budget.giveBack();
    EXPECT_TRUE(budget.tryTake());
    EXPECT_FALSE(budget.tryTake());
  }
  // The variable goes with the budget.
  EXPECT_FALSE(platform::getEnv(variable));
  // Both leave no call to hand out, yet calls() still counts the caller's own.
  for (const unsigned calls : {0u, 1u}) {
    platform::CallBudget alone = platform::CallBudget::create(calls);
    EXPECT_EQ(alone.calls(), 1u);
    EXPECT_FALSE(alone.tryTake());
  }
}

TEST(CallBudgetTest, AVariableThatNamesNoBudgetLeavesTheProcessItsOwnBound) {
  const std::string variable(platform::kCallBudgetVariable);
  std::string gone;
  {
    const platform::CallBudget budget = platform::CallBudget::create(2);
    gone = platform::getEnv(variable).value_or("");
  }
  // Descriptors or names that are not there, standard output and error (no
  // pipe to read from), and a budget that has ended.
  for (const std::string value : {"", "3", "3:", "x:4,5", "0:4,5", "3:999,998", "2:1,2", gone.c_str()}) {
    SCOPED_TRACE(value);
    // Set anew in each round, since join() removes the variable even when it refuses the value.
    platform::setEnv(variable, value);
    EXPECT_FALSE(platform::CallBudget::join());
    EXPECT_FALSE(platform::getEnv(variable));
  }
  EXPECT_FALSE(platform::CallBudget::join());
}

}  // namespace
