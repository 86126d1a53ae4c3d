#include "parts.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Counts = std::vector<std::size_t>;
using Cut = std::vector<std::vector<std::size_t>>;
constexpr std::uint64_t kKiB = 1024;

// A call of n sources of the same size, measured or not.
parts::Call call(std::size_t sources, std::uint64_t bytes, std::optional<std::uint64_t> ms = std::nullopt) {
  return {std::vector<std::uint64_t>(sources, bytes), ms};
}

TEST(PartsTest, CutsTheCostliestCallsUntilThereAreAsManyCallsAsMayRunAtOnce) {
  struct Case {
    const char* name;
    std::vector<parts::Call> calls;
    std::size_t atOnce;
    Counts counts;
  };
  const std::vector<Case> cases = {
      {"as many calls as at once", {call(10, 100 * kKiB), call(10, 100 * kKiB)}, 2, {1, 1}},
      {"more calls than at once", {call(10, 100 * kKiB), call(10, 100 * kKiB), call(1, 1)}, 2, {1, 1, 1}},
      {"one call on every processor", {call(20, 100 * kKiB)}, 15, {15}},
      // Parts go to the call whose parts cost most, the earlier one of two.
      {"by size", {call(4, 100 * kKiB), call(12, 100 * kKiB), call(4, 100 * kKiB)}, 8, {2, 4, 2}},
      {"the earlier of two", {call(4, 100 * kKiB), call(4, 100 * kKiB)}, 3, {2, 1}},
      // Measured durations decide when every call has one...
      {"by time", {call(4, 100 * kKiB, 9000), call(12, 100 * kKiB, 3000)}, 4, {3, 1}},
      // ...else the sizes, for all of them.
      {"by size when one is not measured", {call(4, 100 * kKiB, 9000), call(12, 100 * kKiB)}, 4, {1, 3}},
      {"never more parts than sources", {call(2, 100 * kKiB), call(3, 100 * kKiB)}, 15, {2, 3}},
      // A part that would cost less than the least is not made.
      {"small sources", {call(8, 3 * kKiB), call(1, 1)}, 8, {1, 1}},
      {"some parts of small sources", {call(8, 8 * kKiB)}, 8, {4}},
      {"short calls", {call(8, 100 * kKiB, 1900), call(8, 100 * kKiB, 5000)}, 8, {1, 5}},
      {"no calls", {}, 8, {}},
  };
  for (const Case& c : cases) EXPECT_EQ(parts::counts(c.calls, c.atOnce), c.counts) << c.name;
}

TEST(PartsTest, CutsACallIntoPartsOfBalancedSizeEachInTheCallsOrder) {
  struct Case {
    const char* name;
    std::vector<std::uint64_t> bytes;
    std::size_t parts;
    Cut cut;
  };
  const std::vector<Case> cases = {
      {"one part", {5, 1, 3}, 1, {{0, 1, 2}}},
      {"a part per source", {5, 1, 3}, 3, {{0}, {1}, {2}}},
      {"more parts than sources", {5, 1}, 4, {{0}, {1}}},
      // The largest first, each to the part that holds least.
      {"the largest first", {110, 40, 17, 6, 77, 6, 27, 60, 1, 10, 80, 13, 1}, 4,
       {{0, 5}, {1, 7, 9}, {2, 8, 10, 11}, {3, 4, 6, 12}}},
      {"empty sources still fill every part", {0, 0, 0, 9}, 3, {{0, 2}, {1}, {3}}},
      {"equal sizes", {4, 4, 4, 4, 4, 4}, 3, {{0, 3}, {1, 4}, {2, 5}}},
  };
  for (const Case& c : cases) EXPECT_EQ(parts::cut(c.bytes, c.parts), c.cut) << c.name;
}

TEST(PartsTest, SplitGivesEachCallItsParts) {
  const std::vector<parts::Call> calls = {{{200 * kKiB, 10 * kKiB, 100 * kKiB, 100 * kKiB}, std::nullopt},
                                          call(1, 400 * kKiB)};
  EXPECT_EQ(parts::split(calls, 3), (std::vector<Cut>{{{0, 1}, {2, 3}}, {{0}}}));
  EXPECT_EQ(parts::split(calls, 2), (std::vector<Cut>{{{0, 1, 2, 3}}, {{0}}}));
}

}  // namespace
