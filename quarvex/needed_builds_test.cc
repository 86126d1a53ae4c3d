#include "needed_builds.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "platform_files.h"
#include "platform_types.h"
#include "test_folder.h"

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

constexpr char kSep = platform::kPathSeparator;

class NeededPathsTest : public testing::Test {
 protected:
  std::string at(const std::string& rel) const { return dir_.path().string() + kSep + rel; }
  void write(const std::string& rel, const std::string& text) const {
    fs::create_directories(fs::path(at(rel)).parent_path());
    std::ofstream(at(rel), std::ios::binary) << text;
  }

  TestFolder dir_{"qx-needs-"};
};

TEST_F(NeededPathsTest, ReadsTheLastNeedsLineAgainstTheFinalProjectFolder) {
  struct Case {
    std::string text;
    Strings paths;  // relative to the folder that holds the file
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"needs=a.ini b.ini\n", {"a.ini", "b.ini"}},
      {"needs=a.ini\nNEEDS = \"my lib.ini\" \r\n", {"my lib.ini"}},
      // A later subdir moves the folder the earlier needs line counts from.
      {"needs=a.ini\nsubdir=src\r", {"src/a.ini"}},
      {"\xEF\xBB\xBFneeds=a.ini", {"a.ini"}},
      {"# needs=a.ini\nneeds\nneeds=\n", {}},
      // That run stops at its subdir, before its needs.
      {"subdir=nope\nneeds=a.ini\n", {}},
  };
  fs::create_directories(at("p/src"));
  for (const Case& c : cases) {
    write("p/x.ini", c.text);
    // The folder as the system names it, as the run that reads the file
    // would see it.
    const std::string folder = platform::canonicalPath(at("p")).value_or("?");
    Strings expected;
    for (std::string path : c.paths) {
      for (char& ch : path) {
        if (ch == '/') ch = kSep;
      }
      expected.push_back(folder + kSep + path);
    }
    EXPECT_EQ(needed_builds::neededPaths(at("p/x.ini")), expected) << c.text;
  }
}

TEST_F(NeededPathsTest, AFileThatCannotBeReadNeedsNothing) {
  fs::create_directories(at("folder.ini"));
  EXPECT_EQ(needed_builds::neededPaths(at("folder.ini")), Strings{});
  EXPECT_EQ(needed_builds::neededPaths(at("missing.ini")), Strings{});
}

}  // namespace
