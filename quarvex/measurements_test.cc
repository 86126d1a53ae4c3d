/*
 * Checks the build measurements as text and as a file. A written table must read back equal,
 * damaged or foreign texts must give no table at all, and save then load must agree through a real
 * folder. The tests share no state. Within the last one the order of steps matters, since each
 * load sees what the step before left at the same path.
 */
#include "measurements.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "test_folder.h"

namespace {

using measurements::Measured;
using measurements::Table;

TEST(MeasurementsTest, TheTextGivesBackTheTable) {
  // The second group's zeros must survive: a lone 0 is a valid number, while 01 is refused.
  const Table table = {{"00000000000000a1", {4400, 1400888320}}, {"00000000000000b2", {0, 0}}};
  const std::string text = measurements::write(table);
  EXPECT_EQ(text, "quarvex measurements 1\n00000000000000a1 4400 1400888320\n00000000000000b2 0 0\n");
  EXPECT_EQ(measurements::read(text), table);
  EXPECT_EQ(measurements::read(measurements::write({})), Table{});
  EXPECT_EQ(measurements::largestPeak(table), 1400888320u);
  EXPECT_EQ(measurements::largestPeak({}), 0u);
}

TEST(MeasurementsTest, ATextThatIsNoSuchFileGivesNone) {
  const std::vector<std::string> texts = {
      "",
      "quarvex measurements 1",                             // cut short
      "quarvex measurements 1\na 1 2",                      // cut short
      "quarvex measurements 2\na 1 2\n",                    // another format
      "quarvex measurements 1\na 1\n",                      // a number missing
      "quarvex measurements 1\na 1 2 3\n",                  // one too many
      "quarvex measurements 1\na -1 2\n",                   // not a number
      "quarvex measurements 1\n 1 2\n",                     // no id
      "quarvex measurements 1\n\na 1 2\n",                  // an empty line
      "quarvex measurements 1\na 1 2\na 3 4\n",             // a group twice
      "quarvex measurements 1\nb 1 2\na 3 4\n",             // out of order
      "quarvex measurements 1\na 01 2\n",                   // a leading zero
      "quarvex measurements 1\na 1 99999999999999999999\n"  // too large
  };
  // The text is added to the failure message, which would otherwise not tell which case was
  // accepted.
  for (const std::string& text : texts) EXPECT_FALSE(measurements::read(text).has_value()) << text;
}

TEST(MeasurementsTest, LoadsWhatWasSavedAndNothingFromADamagedFile) {
  const TestFolder folder("qx-measurements-");
  const std::string path = (folder.path() / std::string(measurements::kFileName)).string();
  EXPECT_EQ(measurements::load(path), Table{});
  // 300 << 20 is 314572800 bytes, which still fits in an int before it becomes the 64-bit peak.
  const Table table = {{"00000000000000a1", {1200, 300 << 20}}};
  measurements::save(path, table);
  EXPECT_EQ(measurements::load(path), table);
  // Nothing is left beside it.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(folder.path()), std::filesystem::directory_iterator()),
            1);
  // The temporary stream closes at the end of this statement, so the text is in the file before
  // load opens it. It has no last line end, so read refuses it and load turns that into an empty
  // table.
  std::ofstream(path, std::ios::binary) << "quarvex measurements 1\n00000000000000a1 12";
  EXPECT_EQ(measurements::load(path), Table{});
}

}  // namespace
