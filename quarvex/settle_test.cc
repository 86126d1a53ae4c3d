#include "settle.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "platform_types.h"
#include "up_to_date.h"

namespace {

using settle::Step;
using platform::FileInfo;

constexpr std::int64_t kMs = platform::kTicksPerSecond / 1000;
constexpr std::int64_t kSecond = platform::kTicksPerSecond;

TEST(SettleTest, WaitsOnlyWhileTheClockCanStillPassTheInputsInTime) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> newest;
    std::optional<std::int64_t> stampNow;
    std::int64_t waited;
    Step step;
  };
  const std::int64_t t = 1000 * kSecond;
  const Case cases[] = {
      {"no input is a file", std::nullopt, t, 0, Step::start},
      {"every input older", t - 1, t, 0, Step::start},
      {"an input of this tick", t, t, 0, Step::wait},
      {"still this tick, later", t, t, 99 * kMs, Step::wait},
      {"the limit reached", t, t, 100 * kMs, Step::startAnyway},
      {"passed at the limit", t, t + 1, 100 * kMs, Step::start},
      {"an input stamped in the future", t + 200 * kMs, t, 0, Step::startAnyway},
      {"in the future, but passed in time", t + 30 * kMs, t, 50 * kMs, Step::wait},
      {"in the future, not in the time left", t + 30 * kMs, t, 70 * kMs, Step::startAnyway},
      {"no new file can be stamped", t, std::nullopt, 0, Step::startAnyway},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(settle::next(c.newest, c.stampNow, c.waited), c.step);
  }
}

TEST(SettleTest, TheNewestTimeIsTheLatestModificationOrChangeOfAFile) {
  const auto file = [](std::int64_t time, std::int64_t changeTime) {
    FileInfo info{FileInfo::Kind::file, {}};
    info.stamp.time = time;
    info.stamp.changeTime = changeTime;
    return std::optional<FileInfo>(info);
  };
  EXPECT_EQ(settle::newest({}), std::nullopt);
  EXPECT_EQ(settle::newest({std::nullopt, FileInfo{}, FileInfo{FileInfo::Kind::directory, {}}}), std::nullopt);
  // touch -r puts an old modification time back; the change time is now.
  EXPECT_EQ(settle::newest({file(50, 60), file(90, 70), file(10, 80), std::nullopt}), 90);
  EXPECT_EQ(settle::newest({file(50, 60), file(10, 95)}), 95);
}

// A modification time in the future is neither waited for nor a reason to
// give up waiting for a change made just now.
TEST(SettleTest, TheNewestTimeLeavesOutModificationTimesInTheFuture) {
  const auto file = [](std::int64_t time, std::int64_t changeTime) {
    FileInfo info{FileInfo::Kind::file, {}};
    info.stamp.time = time;
    info.stamp.changeTime = changeTime;
    return std::optional<FileInfo>(info);
  };
  constexpr std::int64_t kFuture = 100;
  EXPECT_EQ(settle::newest({file(50, 60), file(90, 70)}, kFuture), 90);
  EXPECT_EQ(settle::newest({file(50, 60), file(5000, 70)}, kFuture), 70);
  EXPECT_EQ(settle::newest({file(kFuture, 20)}, kFuture), 20);
  EXPECT_EQ(settle::newest({file(kFuture - 1, 20)}, kFuture), kFuture - 1);
  EXPECT_EQ(settle::newest({std::nullopt, FileInfo{}}, kFuture), std::nullopt);
}

// A file system whose clock stamps files in steps of `resolution`.
struct FileSystem {
  std::int64_t resolution;
  std::int64_t stamp(std::int64_t now) const { return now / resolution * resolution; }
};

// A run that begins at `now`: the wait, then the start it takes (a file
// written then, as startTime takes it). The clock runs on while it waits.
std::int64_t settleAndStart(const FileSystem& fs, std::int64_t inputStamp, std::int64_t& now) {
  const std::int64_t first = now;
  while (settle::next(inputStamp, fs.stamp(now), now - first) == Step::wait) now += kMs;
  return fs.stamp(now);
}

// Whether the next run may skip, for an input whose times are the stamp.
bool nextRunSkips(std::int64_t inputStamp, std::int64_t start) {
  platform::FileStamp stamp;
  stamp.time = inputStamp;
  stamp.changeTime = inputStamp;
  return up_to_date::settledBefore(stamp, start);
}

TEST(SettleTest, AnEditJustBeforeARunIsOlderThanItsStartWhereTheClockAllowsIt) {
  struct Clock {
    const char* name;
    std::int64_t resolution;
    bool settlesWithinTheLimit;
  };
  // NTFS (100 ns), ext4 stamping from a 250 Hz tick (4 ms), FAT (2 s).
  const Clock clocks[] = {{"100 ns", kSecond / 10000000, true}, {"4 ms", 4 * kMs, true}, {"2 s", 2 * kSecond, false}};
  // A moment a little into a tick of every one of the clocks.
  const std::int64_t begin = 1000 * kSecond + kMs / 2;
  for (const Clock& clock : clocks) {
    SCOPED_TRACE(clock.name);
    const FileSystem fs{clock.resolution};

    // Saved long before: no wait, and the next run skips.
    std::int64_t now = begin;
    const std::int64_t old = fs.stamp(begin - 10 * kSecond);
    std::int64_t start = settleAndStart(fs, old, now);
    EXPECT_EQ(now, begin) << "waited for an old input";
    EXPECT_TRUE(nextRunSkips(old, start));

    // Saved just before, in the run's own tick: the wait (in steps of 1 ms)
    // puts the start past it, within a tick; a clock too coarse for that
    // waits the limit and builds once more, as without the wait.
    now = begin;
    const std::int64_t justBefore = fs.stamp(begin);
    start = settleAndStart(fs, justBefore, now);
    EXPECT_EQ(nextRunSkips(justBefore, start), clock.settlesWithinTheLimit);
    EXPECT_LE(now - begin, clock.settlesWithinTheLimit ? std::max(clock.resolution, kMs) : settle::kLimit);

    // Stamped at the start itself, or saved during the build: the compiler
    // may have read the old content, and the next run builds.
    EXPECT_FALSE(nextRunSkips(start, start));
    const std::int64_t during = fs.stamp(now + kMs);
    EXPECT_GE(during, start);
    EXPECT_FALSE(nextRunSkips(during, start));
  }
}

TEST(SettleTest, AChangeTimeAtOrAfterTheStartCountsAsAChangeDuringTheBuild) {
  const std::int64_t start = 1000 * kSecond;
  struct Case {
    std::int64_t time;
    std::int64_t changeTime;
    bool settled;
  };
  for (const Case& c : {Case{start - 1, start - 1, true}, Case{start - 5, start, false},
                        Case{start - 5, start + 1, false}, Case{start, start - 1, false}}) {
    platform::FileStamp stamp;
    stamp.time = c.time;
    stamp.changeTime = c.changeTime;
    EXPECT_EQ(up_to_date::settledBefore(stamp, start), c.settled) << c.time - start << " " << c.changeTime - start;
  }
}

}  // namespace
