/*
 * Writes configuration files into a folder of the fixture's own and compares what neededFiles
 * reads from them, by joined path or by name as written. The cases show which needs line counts,
 * which folder its items are joined to, and when the result is empty. Files are read, but no build
 * is started.
 */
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

Strings pathsOf(const std::vector<needs::Item>& items) {
  Strings paths;
  for (const needs::Item& item : items) paths.push_back(item.path);
  return paths;
}

class NeededPathsTest : public testing::Test {
 protected:
  std::string at(const std::string& rel) const { return dir_.path().string() + kSep + rel; }
  // Binary mode keeps each \r and \n as the case spells it, and the unnamed stream closes at the
  // end of its statement, so the text is in the file before a test reads it.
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
  // src has to exist for the case that moves into it, while nope is left out so that its subdir
  // line fails.
  fs::create_directories(at("p/src"));
  for (const Case& c : cases) {
    write("p/x.ini", c.text);
    // The folder as the system names it, as the run that reads the file
    // would see it.
    const std::string folder = platform::canonicalPath(at("p")).value_or("?");
    Strings expected;
    // Taken by value because the separators are rewritten: where kSep is a backslash, src/a.ini is
    // expected as src\a.ini.
    for (std::string path : c.paths) {
      for (char& ch : path) {
        if (ch == '/') ch = kSep;
      }
      expected.push_back(folder + kSep + path);
    }
    EXPECT_EQ(pathsOf(needed_builds::neededFiles(at("p/x.ini"))), expected) << c.text;
  }
}

TEST_F(NeededPathsTest, KeepsEachNameAsWritten) {
  write("p/x.ini", "needs=\"my libs/a.ini\" ../b.ini\n");
  Strings written;
  for (const needs::Item& item : needed_builds::neededFiles(at("p/x.ini"))) written.push_back(item.written);
  EXPECT_EQ(written, (Strings{"my libs/a.ini", "../b.ini"}));
}

TEST_F(NeededPathsTest, AFileThatCannotBeReadNeedsNothing) {
  // A folder stands under this name, so the path exists and still cannot be read as a file.
  fs::create_directories(at("folder.ini"));
  EXPECT_TRUE(needed_builds::neededFiles(at("folder.ini")).empty());
  EXPECT_TRUE(needed_builds::neededFiles(at("missing.ini")).empty());
}

}  // namespace
