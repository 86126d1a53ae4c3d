#include "needs_schedule.h"

#include <gtest/gtest.h>

#include <cstddef>
#include <vector>

namespace {

using Files = std::vector<std::size_t>;

// Starts every file that may start, as a run with calls to spare does.
Files startAll(needs_schedule::Schedule& schedule) {
  Files started;
  while (const std::optional<std::size_t> file = schedule.next()) {
    schedule.start(*file);
    started.push_back(*file);
  }
  return started;
}

TEST(NeedsScheduleTest, StartsEachFileOnceWhatItNeedsIsBuiltAndShowsTheirLinesInOrder) {
  struct End {
    std::size_t file;
    bool built;
    Files due;      // the files whose lines are shown then
    Files started;  // the files that may start then
  };
  struct Case {
    const char* what;
    std::vector<Files> needs;
    Files first;  // started at once
    std::vector<End> ends;
  };
  const std::vector<Case> cases = {
      {"a chain", {{}, {0}, {1}}, {0}, {{0, true, {0}, {1}}, {1, true, {1}, {2}}, {2, true, {2}, {}}}},
      // The two in the middle side by side; the later one ends first and
      // waits for the earlier one's lines.
      {"a diamond", {{}, {0}, {0}}, {0}, {{0, true, {0}, {1, 2}}, {2, true, {}, {}}, {1, true, {1, 2}, {}}}},
      {"two libraries of their own", {{}, {}}, {0, 1}, {{1, true, {}, {}}, {0, true, {0, 1}, {}}}},
      {"a library that one of two needs",
       {{}, {0}, {}},
       {0, 2},
       {{2, true, {}, {}}, {0, true, {0}, {1}}, {1, true, {1, 2}, {}}}},
      // Nothing starts after the failure; the running ones still end and
      // show their lines in order, and the one that never started is passed
      // over.
      {"a failure in the middle",
       {{}, {}, {1}, {}},
       {0, 1, 3},
       {{1, false, {}, {}}, {3, true, {}, {}}, {0, true, {0, 1, 3}, {}}}},
      {"a failure first in a chain", {{}, {0}}, {0}, {{0, false, {0}, {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    needs_schedule::Schedule schedule(c.needs);
    EXPECT_EQ(startAll(schedule), c.first);
    for (const End& e : c.ends) {
      SCOPED_TRACE(e.file);
      EXPECT_EQ(schedule.end(e.file, e.built), e.due);
      EXPECT_EQ(startAll(schedule), e.started);
    }
    EXPECT_FALSE(schedule.running());
    EXPECT_EQ(schedule.next(), std::nullopt);
  }
}

}  // namespace
