#include "memory_gate.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>

namespace {

constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;

TEST(MemoryGateTest, StartsACallOnlyWhileTheExpectedPeaksFitAndOneAlways) {
  // The peaks expected of calls 0 to 4; call 3 has none yet.
  std::map<std::size_t, std::uint64_t> expected = {{0, 600 * kMiB}, {1, 300 * kMiB}, {2, 200 * kMiB}, {4, 1500 * kMiB}};
  memory_gate::Gate gate(1000 * kMiB, [&expected](std::size_t tag) -> std::optional<std::uint64_t> {
    const auto at = expected.find(tag);
    if (at == expected.end()) return std::nullopt;
    return at->second;
  });
  // Larger than the limit: it runs all the same while nothing else does.
  EXPECT_TRUE(gate.decide(4).starts);
  EXPECT_TRUE(gate.decide(0).starts);
  gate.started(0);
  EXPECT_TRUE(gate.decide(1).starts);
  gate.started(1);
  // 600 + 300 held: 200 more does not fit.
  const memory_gate::Gate::Decision waits = gate.decide(2);
  EXPECT_FALSE(waits.starts);
  EXPECT_EQ(waits.need, 200 * kMiB);
  EXPECT_EQ(waits.free, 100 * kMiB);
  // A call expected to take nothing known fits.
  EXPECT_TRUE(gate.decide(3).starts);
  gate.started(3);
  // What was measured of a call meanwhile counts for it as it runs.
  expected[3] = 100 * kMiB;
  EXPECT_EQ(gate.decide(2).free, 0u);
  gate.ended(0);
  EXPECT_TRUE(gate.decide(2).starts);
  gate.started(2);
  EXPECT_FALSE(gate.decide(4).starts);
  EXPECT_EQ(gate.decide(4).free, 400 * kMiB);
  for (const std::size_t tag : {std::size_t{1}, std::size_t{2}, std::size_t{3}}) gate.ended(tag);
  EXPECT_TRUE(gate.decide(4).starts);
}

TEST(MemoryGateTest, NamesMemoryInWholeMebibytesRoundedUp) {
  EXPECT_EQ(memory_gate::mebibytes(0), 0u);
  EXPECT_EQ(memory_gate::mebibytes(1), 1u);
  EXPECT_EQ(memory_gate::mebibytes(kMiB), 1u);
  EXPECT_EQ(memory_gate::mebibytes(kMiB + 1), 2u);
  EXPECT_EQ(memory_gate::sizeError("8 GB"), "memory must be a size such as 8G: '8 GB'");
}

}  // namespace
