/*
 * Runs both compiler searches over made-up file systems, given as sets of plain files and of other
 * entries, so no real disk or PATH is involved. Small helpers turn each row into the probes the
 * search calls; the one for the default search also logs the candidates, which lets a test check
 * the order of the questions and not just the answer.
 */
#include "compiler_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// Order keeps only a span over these names, so the arrays must live as long as the orders below;
// at namespace scope they do.
constexpr std::string_view kWindowsDrivers[] = {"ldmd2.exe"};
constexpr std::string_view kPosixDrivers[] = {"ldmd2", "gdmd"};

const compiler_search::Order kWindows = {"dmd.exe", "c:\\dmd\\bin\\dmd.exe", kWindowsDrivers,
                                         search_path::windowsRules(nullptr)};
const compiler_search::Order kPosix = {"dmd", "/usr/bin/dmd", kPosixDrivers, search_path::posixRules()};

// A path belongs in one of the two sets: plainFiles satisfies both probes, otherEntries only the
// one for existence.
struct Case {
  const char* name;
  std::optional<std::string> path;
  std::set<std::string> plainFiles;
  std::set<std::string> otherEntries;  // exist, but are no plain files
  std::optional<std::string> found;
};

// Runs the search over a made-up file system and returns what it found, with
// every candidate it looked at in the order looked at.
std::optional<std::string> locate(const compiler_search::Order& order, const Case& c, Strings& tried) {
  // Both probes append to the same list, so the place of the fallback among the other candidates
  // stays visible.
  const auto isPlainFile = [&](const std::string& p) {
    tried.push_back(p);
    return c.plainFiles.count(p) > 0;
  };
  const auto exists = [&](const std::string& p) {
    tried.push_back(p);
    return c.plainFiles.count(p) > 0 || c.otherEntries.count(p) > 0;
  };
  return compiler_search::locate(order, c.path, isPlainFile, exists);
}

TEST(CompilerSearchTest, WindowsOrderTriesTheDriverOnlyAfterTheFallback) {
  // The rows put tempting drivers beside the expected answer. In the "path" row ldmd2.exe lies in
  // the current directory, yet dmd.exe in the second PATH folder wins, because the compiler's
  // whole search ends before any driver is tried. The quoted PATH entry must lose its quotes and
  // gain no second backslash. In the last row both names exist along PATH but are no plain files,
  // so nothing is found.
  const std::vector<Case> cases = {
      // The compiler wherever it was found before, whatever drivers lie about.
      {"current directory", "c:\\b", {"dmd.exe", "ldmd2.exe", "c:\\b\\dmd.exe"}, {}, "dmd.exe"},
      {"path", "c:\\a;c:\\b", {"c:\\b\\dmd.exe", "ldmd2.exe", "c:\\a\\ldmd2.exe"}, {}, "c:\\b\\dmd.exe"},
      {"fallback", "c:\\a", {"ldmd2.exe", "c:\\a\\ldmd2.exe"}, {"c:\\dmd\\bin\\dmd.exe"}, "c:\\dmd\\bin\\dmd.exe"},
      {"fallback that is a folder", std::nullopt, {"ldmd2.exe"}, {"c:\\dmd\\bin\\dmd.exe"}, "c:\\dmd\\bin\\dmd.exe"},
      // Then the driver, by the same rules: current directory, then PATH.
      {"driver in the current directory", "c:\\a", {"ldmd2.exe", "c:\\a\\ldmd2.exe"}, {}, "ldmd2.exe"},
      {"driver along path", "c:\\a;\"c:\\ldc 1\\bin\\\"", {"c:\\ldc 1\\bin\\ldmd2.exe"}, {}, "c:\\ldc 1\\bin\\ldmd2.exe"},
      {"driver that is no plain file", "c:\\a;c:\\b", {"c:\\b\\ldmd2.exe"}, {"ldmd2.exe", "c:\\a\\ldmd2.exe"},
       "c:\\b\\ldmd2.exe"},
      {"no gdmd on Windows", "c:\\a", {"gdmd", "c:\\a\\gdmd", "gdmd.exe", "c:\\a\\gdmd.exe"}, {}, std::nullopt},
      {"nothing anywhere", "c:\\a", {}, {"c:\\a\\dmd.exe", "c:\\a\\ldmd2.exe"}, std::nullopt},
  };
  for (const Case& c : cases) {
    Strings tried;
    EXPECT_EQ(locate(kWindows, c, tried), c.found) << c.name;
  }
}

TEST(CompilerSearchTest, PosixOrderTriesLdmd2ThenGdmdAfterTheFallback) {
  // In "ldmd2 before gdmd", ldmd2 sits in the last PATH folder and gdmd in the current directory;
  // ldmd2 still wins, since one driver is looked for everywhere before the next. "/b/" must join
  // to "/b/gdmd" with a single slash, and the entry at /a/gdmd is passed over because it is no
  // plain file.
  const std::vector<Case> cases = {
      {"compiler along path first", "/a:/b", {"/b/dmd", "ldmd2", "/a/ldmd2", "/a/gdmd"}, {}, "/b/dmd"},
      {"fallback before the drivers", "/a", {"/a/ldmd2"}, {"/usr/bin/dmd"}, "/usr/bin/dmd"},
      {"ldmd2 before gdmd", "/a:/b", {"/b/ldmd2", "gdmd", "/a/gdmd"}, {}, "/b/ldmd2"},
      {"gdmd in the current directory before along path", "/a", {"gdmd", "/a/gdmd"}, {}, "gdmd"},
      {"gdmd along path", "/a:/b/", {"/b/gdmd"}, {"/a/gdmd"}, "/b/gdmd"},
      {"relative entry", "bin", {"bin/ldmd2"}, {}, "bin/ldmd2"},
      {"path not set", std::nullopt, {"/a/ldmd2"}, {}, std::nullopt},
  };
  for (const Case& c : cases) {
    Strings tried;
    EXPECT_EQ(locate(kPosix, c, tried), c.found) << c.name;
  }
}

TEST(CompilerSearchTest, LooksAtEveryPlaceInOrderWhenNothingIsFound) {
  Strings tried;
  EXPECT_EQ(locate(kPosix, Case{"", "/a:/b", {}, {}, std::nullopt}, tried), std::nullopt);
  // Three names in three places each, the current directory and two PATH folders, make nine
  // probes; the fallback, asked once between the compiler and the drivers, makes ten.
  EXPECT_EQ(tried, (Strings{"dmd", "/a/dmd", "/b/dmd", "/usr/bin/dmd", "ldmd2", "/a/ldmd2", "/b/ldmd2", "gdmd",
                            "/a/gdmd", "/b/gdmd"}));

  // The helper only appends, so the probes of the first search have to go before the second.
  tried.clear();
  EXPECT_EQ(locate(kWindows, Case{"", std::nullopt, {}, {}, std::nullopt}, tried), std::nullopt);
  // With PATH unset each name is asked for once, in the current directory, which leaves three
  // probes with the fallback.
  EXPECT_EQ(tried, (Strings{"dmd.exe", "c:\\dmd\\bin\\dmd.exe", "ldmd2.exe"}));
}


// Has no name of its own: the configured value labels the row when it fails.
struct ConfiguredCase {
  const char* value;
  std::optional<std::string> path;
  std::set<std::string> plainFiles;
  std::set<std::string> otherEntries;
  std::optional<std::string> found;
};

std::optional<std::string> locateConfigured(const compiler_search::ProgramNames& names,
                                            const search_path::Rules& rules, const ConfiguredCase& c) {
  // These probes keep no log, so the configured search is checked by its result alone.
  const auto isPlainFile = [&](const std::string& p) { return c.plainFiles.count(p) > 0; };
  const auto exists = [&](const std::string& p) { return c.plainFiles.count(p) > 0 || c.otherEntries.count(p) > 0; };
  return compiler_search::locateConfigured(c.value, names, rules, c.path, isPlainFile, exists);
}

TEST(CompilerSearchTest, ConfiguredNameWithoutAPathIsLookedUpAsTheSystemWouldStartIt) {
  // The first row has a plain /usr/bin/dmd that must not be returned: a configured value never
  // falls back to another compiler. The entry at /a/ldmd2 is skipped there for being no plain
  // file, yet in the third row such an entry at the value as written is taken. "./ldmd2" holds a
  // slash, so it is a path and PATH is left alone.
  const std::vector<ConfiguredCase> posix = {
      {"ldmd2", "/a:/b", {"/b/ldmd2", "/usr/bin/dmd"}, {"/a/ldmd2"}, "/b/ldmd2"},
      {"ldmd2", "/a", {"ldmd2", "/a/ldmd2"}, {}, "ldmd2"},
      // Anything at the value as written is taken, as it always was.
      {"ldmd2", "/a", {"/a/ldmd2"}, {"ldmd2"}, "ldmd2"},
      {"bin/ldmd2", "/a:bin", {"bin/ldmd2"}, {}, "bin/ldmd2"},
      // A path is never looked up along PATH.
      {"bin/ldmd2", "/a", {"/a/ldmd2", "/a/bin/ldmd2"}, {}, std::nullopt},
      {"./ldmd2", "/a", {"/a/ldmd2"}, {}, std::nullopt},
      {"ldmd2", std::nullopt, {"/a/ldmd2"}, {}, std::nullopt},
      {"ldmd2.sh", "/a", {"/a/ldmd2.sh"}, {}, "/a/ldmd2.sh"},
  };
  for (const ConfiguredCase& c : posix) {
    EXPECT_EQ(locateConfigured(compiler_search::posixNames(), search_path::posixRules(), c), c.found) << c.value;
  }
  // For dmd-2.100 both files exist, and the one without .exe is expected, because the dot in the
  // name already counts as an extension. The row where "ldmd2" itself exists returns it with
  // nothing added, since that question comes first. In "c:ldmd2" the colon alone makes the value a
  // path, so the ldmd2.exe along PATH is not considered.
  const std::vector<ConfiguredCase> windows = {
      {"ldmd2", "c:\\a;c:\\b", {"c:\\b\\ldmd2.exe"}, {"c:\\a\\ldmd2.exe"}, "c:\\b\\ldmd2.exe"},
      {"ldmd2", "c:\\a", {"ldmd2.exe", "c:\\a\\ldmd2.exe"}, {}, "ldmd2.exe"},
      // Windows starts no file without an extension, so none is taken.
      {"ldmd2", "c:\\a", {"c:\\a\\ldmd2"}, {}, std::nullopt},
      {"LDMD2.EXE", "c:\\a", {"c:\\a\\LDMD2.EXE"}, {}, "c:\\a\\LDMD2.EXE"},
      {"dmd-2.100", "c:\\a", {"c:\\a\\dmd-2.100", "c:\\a\\dmd-2.100.exe"}, {}, "c:\\a\\dmd-2.100"},
      {"ldmd2", "c:\\a", {"c:\\a\\ldmd2.exe"}, {"ldmd2"}, "ldmd2"},
      {"bin\\ldmd2", "c:\\a", {"c:\\a\\ldmd2.exe", "c:\\a\\bin\\ldmd2.exe"}, {}, std::nullopt},
      {"bin/ldmd2", "c:\\a", {"c:\\a\\ldmd2.exe"}, {}, std::nullopt},
      {"c:ldmd2", "c:\\a", {"c:\\a\\ldmd2.exe"}, {}, std::nullopt},
  };
  for (const ConfiguredCase& c : windows) {
    // Names and PATH rules have to come from the same system: the separators decide whether PATH
    // is searched at all, the rules how it is read.
    EXPECT_EQ(locateConfigured(compiler_search::windowsNames(), search_path::windowsRules(nullptr), c), c.found)
        << c.value;
  }
}

}  // namespace
