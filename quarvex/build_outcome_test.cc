/*
 * Runs a table of endings and exit statuses through buildFailed and buildFailedLine and compares
 * the verdict and the exact wording.
 */
#include "build_outcome.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform_types.h"

namespace {

using platform::RunEnding;

struct Case {
  RunEnding ending;
  int status;
  bool failed;
  // Compared only where failed is true; the call that succeeded has no line, so its row leaves
  // this empty and the loop skips buildFailedLine.
  std::string line;
};

TEST(BuildOutcomeTest, SaysHowACallFailedTheBuild) {
  const std::vector<Case> cases = {
      {RunEnding::exited, 0, false, ""},
      {RunEnding::exited, 1, true, "Build failed: the compiler exited with status 1"},
      {RunEnding::exited, 143, true, "Build failed: the compiler exited with status 143"},
      {RunEnding::exited, -1073741819, true, "Build failed: the compiler exited with status -1073741819"},
      {RunEnding::notStarted, 0, true, "Build failed: the compiler could not be started"},
      {RunEnding::timedOut, 0, true, "Build failed: the compiler did not end in time"},
      {RunEnding::interrupted, 0, true, "Build interrupted"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(buildFailed(c.ending, c.status), c.failed) << c.line;
    if (c.failed) {
      EXPECT_EQ(buildFailedLine(c.ending, c.status), c.line);
    }
  }
}

}  // namespace
