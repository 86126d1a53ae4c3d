#include "exclusion.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const exclusion::Rules kWindows = exclusion::windowsRules();
const exclusion::Rules kPosix = exclusion::posixRules();

struct MatchCase {
  std::string pattern;
  std::string text;
  bool windows;  // the result with Windows rules
  bool posix;    // and with POSIX rules
};

TEST(ExclusionTest, WildcardsStayWithinOneComponentAndEverythingElseMatchesExactly) {
  const std::vector<MatchCase> cases = {
      {"main.d", "main.d", true, true},
      {"main.d", "Main.d", false, false},
      {"main.d", "main.D", false, false},
      {"main.d", "xmain.d", false, false},
      {"", "", true, true},
      {"", "a", false, false},
      {"*", "", true, true},
      {"*", "anything.d", true, true},
      {"*.d", ".d", true, true},
      {"*_test.d", "lexer_test.d", true, true},
      {"*_test.d", "lexer_test.dd", false, false},
      {"a*b*c.d", "aXbYbZc.d", true, true},
      {"a*b*c.d", "aXbYc.dx", false, false},
      {"**x", "yyx", true, true},
      {"?.d", "a.d", true, true},
      {"?.d", ".d", false, false},
      {"?.d", "ab.d", false, false},
      {"t?sts", "tests", true, true},
      // Neither wildcard crosses a separator.
      {"*.d", "gen/x.d", false, false},
      {"*", "a/b", false, false},
      {"a?b", "a/b", false, false},
      {"*/x.d", "gen/x.d", true, true},
      {"*/*/x.d", "gen/x.d", false, false},
      // Backslashes separate on Windows only; both kinds match each other
      // there, one for one.
      {"gen/x.d", "gen\\x.d", true, false},
      {"gen\\x.d", "gen/x.d", true, false},
      {"gen\\x.d", "gen\\x.d", true, true},
      {"*.d", "gen\\x.d", false, true},
      {"a?b", "a\\b", false, true},
      {"gen/x.d", "gen//x.d", false, false},
      {"/p/tests", "/p/tests/", false, false},
      // A literal star or question mark in the text is matched like any
      // character, so a project folder holding one matches itself.
      {"/w/a*b?/tests", "/w/a*b?/tests", true, true},
      {"/w/a*/tests", "/w/a*/x/tests", false, false},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(exclusion::matches(c.pattern, c.text, kWindows), c.windows) << c.pattern << " / " << c.text;
    EXPECT_EQ(exclusion::matches(c.pattern, c.text, kPosix), c.posix) << c.pattern << " / " << c.text;
  }
}

struct ItemCase {
  std::string item;
  std::string windows;
  std::string posix;
};

TEST(ExclusionTest, FolderItemLosesALeadingDotSeparatorAndTrailingSeparators) {
  const std::vector<ItemCase> cases = {
      {"tests", "tests", "tests"},
      {"tests/", "tests", "tests"},
      {"tests//", "tests", "tests"},
      {"./tests", "tests", "tests"},
      {"./tests/", "tests", "tests"},
      {"tools/gen/", "tools/gen", "tools/gen"},
      {"tests\\", "tests", "tests\\"},
      {".\\tests", "tests", ".\\tests"},
      {".\\tools\\gen\\/", "tools\\gen", ".\\tools\\gen\\"},
      // Only one leading "./" goes, and a bare "." or ".tests" is a name.
      {"././tests", "./tests", "./tests"},
      {".", ".", "."},
      {".tests", ".tests", ".tests"},
      {"./", "", ""},
      {"../up", "../up", "../up"},
  };
  for (const ItemCase& c : cases) {
    EXPECT_EQ(exclusion::folderItem(c.item, kWindows), c.windows) << c.item;
    EXPECT_EQ(exclusion::folderItem(c.item, kPosix), c.posix) << c.item;
  }
}

struct FileCase {
  std::string entry;  // as normalized: it ends in ".d"
  std::string relative;  // the file's path below the root, joined with the build's separator
  bool excluded;
};

// A project root and a file below it, joined as the walk joins them.
void expectFileCases(const std::vector<FileCase>& cases, const exclusion::Rules& rules, const std::string& root) {
  for (const FileCase& c : cases) {
    const std::string path = root + rules.separator + c.relative;
    const std::string name = c.relative.substr(c.relative.find_last_of(rules.separator) + 1);
    EXPECT_EQ(exclusion::excludesFile(c.entry, name, path, root, rules), c.excluded)
        << c.entry << " / " << c.relative;
  }
}

TEST(ExclusionTest, FileEntryIsABareNameEverywhereOrAPathBelowTheRoot) {
  // Bare names, in any folder; paths, relative to the root, "./" meaning the
  // root itself.
  const std::vector<FileCase> common = {
      {"build.d", "build.d", true},
      {"build.d", "gen/build.d", true},
      {"build.d", "gen/Build.d", false},
      {"./build.d", "build.d", true},
      {"./build.d", "gen/build.d", false},
      {"gen/build.d", "gen/build.d", true},
      {"gen/build.d", "build.d", false},
      {"gen/build.d", "src/gen/build.d", false},
      {"src/main.d", "src/main.d", true},
      {"*/build.d", "gen/build.d", true},
      {"*/build.d", "build.d", false},
      {"gen/*.d", "gen/a.d", true},
      {"gen/*.d", "gen/deep/a.d", false},
      {"*_test.d", "gen/lexer_test.d", true},
  };
  std::vector<FileCase> posix;
  for (FileCase c : common) posix.push_back(c);
  // A POSIX name may hold a backslash: it is part of a bare name there.
  posix.push_back({"gen\\build.d", "gen\\build.d", true});
  posix.push_back({"gen\\build.d", "gen/build.d", false});
  expectFileCases(posix, kPosix, "/work/p");

  std::vector<FileCase> windows;
  for (FileCase c : common) {
    for (char& ch : c.relative) ch = ch == '/' ? '\\' : ch;
    windows.push_back(c);
  }
  windows.push_back({"gen\\build.d", "gen\\build.d", true});
  windows.push_back({".\\build.d", "build.d", true});
  windows.push_back({".\\build.d", "gen\\build.d", false});
  windows.push_back({"gen/sub\\x.d", "gen\\sub\\x.d", true});
  expectFileCases(windows, kWindows, "C:\\work\\p");
  // The root of a drive ends in its separator; the walk doubles it.
  expectFileCases({{"./build.d", "build.d", true}, {"gen/x.d", "gen\\x.d", true}}, kWindows, "C:\\");
}

TEST(ExclusionTest, PathEntryMatchesOnlyBelowTheRoot) {
  EXPECT_FALSE(exclusion::excludesFile("gen/x.d", "x.d", "/elsewhere/gen/x.d", "/work/p", kPosix));
  EXPECT_FALSE(exclusion::excludesFile("p2/x.d", "x.d", "/work/p2/x.d", "/work/p", kPosix));
  EXPECT_EQ(exclusion::below("/work/p/gen/x.d", "/work/p", kPosix), "gen/x.d");
  EXPECT_EQ(exclusion::below("/work/p", "/work/p", kPosix), std::nullopt);
  EXPECT_EQ(exclusion::below("/work/p/", "/work/p", kPosix), std::nullopt);
  EXPECT_EQ(exclusion::below("/work/px/a", "/work/p", kPosix), std::nullopt);
  EXPECT_EQ(exclusion::below("C:\\p/a.d", "C:\\p", kWindows), "a.d");
}

}  // namespace
