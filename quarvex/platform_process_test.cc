#include "platform_process.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <thread>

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
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(waits, 1);
  EXPECT_FALSE(locked);
  first.reset();
  second.join();
  EXPECT_TRUE(locked);
  EXPECT_EQ(waits, 1);
  // Released with its owner, and taken again at once.
  EXPECT_TRUE(platform::FileLock::acquire(at("lock"), neverWaits));
  EXPECT_FALSE(platform::FileLock::acquire(at("missing") + platform::kPathSeparator + "lock", neverWaits));
}

}  // namespace
