#include "source_walk.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <string>
#include <system_error>
#include <vector>

#include "console_capture.h"
#include "entered_folder.h"
#include "settings.h"

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;
using source_walk::isSourceFileName;
using source_walk::quoteSourcePath;

Strings sorted(Strings v) {
  std::sort(v.begin(), v.end());
  return v;
}

// The walk of root as a run makes it from the configuration text.
source_walk::Walk walkOf(const std::string& root, std::string_view text = {}) {
  Settings s;
  s.workDir = root;
  settings::read(s, [text, done = false](char* buffer, std::size_t size) mutable -> std::size_t {
    if (done) return 0;
    done = true;
    const std::size_t n = std::min(size, text.size());
    std::copy_n(text.data(), n, buffer);
    return n;
  });
  return source_walk::Walk(root, {s.excludedFiles, s.excludedFileItems,
                                  source_walk::resolveExcludedDirs(root, s.excludedDirItems), s.excludedDirItems});
}

// ---------------------------------------------------------------------------
// Source rules

TEST(SourceRulesTest, ExtensionIsOneLetterDAfterTheLastDot) {
  for (const char* name : {"main.d", "main.D", ".d", "a.b.d", "x..d"}) EXPECT_TRUE(isSourceFileName(name)) << name;
  for (const char* name : {"notes.d.txt", "README", "x.", "main.dd", "d", "maind", "a.d ", ""}) {
    EXPECT_FALSE(isSourceFileName(name)) << name;
  }
}

TEST(SourceRulesTest, ExclusionsCompareExactly) {
  const source_walk::Walk none("/p", {});
  EXPECT_FALSE(none.isExcludedFile("main.d"));
  EXPECT_FALSE(none.isExcludedDir("/p/tests"));

  const source_walk::Walk walk("/p", {{"main.d", "dir\\x.d"}, {"main", "dir\\x"}, {"/p/tests", "C:\\p\\gen"}, {"tests", "gen"}});
  EXPECT_TRUE(walk.isExcludedFile("main.d"));
  EXPECT_FALSE(walk.isExcludedFile("Main.d"));
  EXPECT_FALSE(walk.isExcludedFile("main.D"));
  EXPECT_FALSE(walk.isExcludedFile("main.d "));
  EXPECT_FALSE(walk.isExcludedFile("x.d"));
  EXPECT_TRUE(walk.isExcludedDir("/p/tests"));
  EXPECT_TRUE(walk.isExcludedDir("C:\\p\\gen"));
  EXPECT_FALSE(walk.isExcludedDir("/p/tests/"));
  EXPECT_FALSE(walk.isExcludedDir("/p//tests"));
  EXPECT_FALSE(walk.isExcludedDir("c:\\p\\gen"));
  EXPECT_FALSE(walk.isExcludedDir("tests"));
}

TEST(SourceRulesTest, QuotesSourcePathAndEscapesOnlyWhenAsked) {
  EXPECT_EQ(quoteSourcePath("C:\\work\\calc\\main.d", false), "\"C:\\work\\calc\\main.d\"");
  EXPECT_EQ(quoteSourcePath("/p/x\\y.d", true), "\"/p/x\\y.d\"");
  EXPECT_EQ(quoteSourcePath("/p/a\"b.d", true), "\"/p/a\\\"b.d\"");
  EXPECT_EQ(quoteSourcePath("/p/a\\\"b.d", true), "\"/p/a\\\\\\\"b.d\"");
  EXPECT_EQ(quoteSourcePath("/p/odd.d\\", true), "\"/p/odd.d\\\\\"");
}

// ---------------------------------------------------------------------------
// The walk

using WalkTest = EnteredFolderTest;

TEST_F(WalkTest, WalkCollectsSourcesFilesFirstThenEachSubtree) {
  for (const char* dir : {"lib.d", "tests", ".hidden", "s/deep", "s/tests"}) makeDirs(dir);
  for (const char* file : {"a.d", "b.D", ".d", "main.d", "notes.d.txt", "README", "lib.d/y.d", "lib.d/main.d",
                           "tests/z.d", ".hidden/h.d", "s/x.d", "s/Main.d", "s/deep/w.d", "s/tests/t.d"}) {
    writeFile(file);
  }
  source_walk::Walk walk = walkOf(root_, "excludedfiles=main\nexcludeddir=tests");
  walk.collect(root_);

  const Strings& found = walk.sources();
  Strings top = {at("a.d"), at("b.D"), at(".d")};
  ASSERT_EQ(found.size(), 9u);
  Strings firstThree(found.begin(), found.begin() + 3);
  std::sort(firstThree.begin(), firstThree.end());
  std::sort(top.begin(), top.end());
  EXPECT_EQ(firstThree, top);

  Strings all = found;
  std::sort(all.begin(), all.end());
  Strings expected = {at("a.d"),       at("b.D"),         at(".d"),
                      at("lib.d/y.d"), at(".hidden/h.d"), at("s/x.d"),
                      at("s/Main.d"),  at("s/deep/w.d"),  at("s/tests/t.d")};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(all, expected);

  // The subtree of s is one run: its own files, then its subdirectories.
  const std::string sPrefix = at("s/");
  const auto inS = [&](const std::string& entry) { return entry.rfind(sPrefix, 0) == 0; };
  const auto first = std::find_if(found.begin(), found.end(), inS);
  ASSERT_NE(first, found.end());
  ASSERT_LE(first + 4, found.end());
  EXPECT_TRUE(std::all_of(first, first + 4, inS));
  Strings sFiles(first, first + 2);
  std::sort(sFiles.begin(), sFiles.end());
  EXPECT_EQ(sFiles, (Strings{at("s/Main.d"), at("s/x.d")}));
}

TEST_F(WalkTest, WalkEntersNoFolderItIsAlreadyInsideButWalksOtherLinks) {
  for (const char* file : {"proj/a.d", "proj/sub/b.d", "proj/sub/inner/i.d", "proj/other/o.d", "outside/c.d"}) {
    makeDirs(fs::path(file).parent_path().string());
    writeFile(file);
  }
  std::error_code ec;
  bool linked = true;
  const auto link = [&](const char* target, const char* where) {
    fs::create_directory_symlink(target, at(where), ec);
    linked = linked && !ec;
  };
  link("..", "proj/sub/up");             // the root
  link(".", "proj/sub/self");            // the folder itself
  link("..", "proj/sub/inner/up");       // a folder between
  link("../../outside", "proj/sub/out");  // outside the tree: walked
  link("other", "proj/sib");             // a sibling: walked again
  if (!linked) GTEST_SKIP() << "no symbolic links here (the end-to-end tests make them for wine): " << ec.message();

  source_walk::Walk walk = walkOf(at("proj"));
  captureStdout();
  walk.collect(at("proj"));
  const std::string out = capturedStdout();

  Strings notices;
  for (std::size_t pos = 0, end; (end = out.find('\n', pos)) != std::string::npos; pos = end + 1) {
    notices.push_back(out.substr(pos, end - pos));
  }
  EXPECT_EQ(sorted(notices), sorted({at("proj/sub/up") + ": link loop, not walked",
                                     at("proj/sub/self") + ": link loop, not walked",
                                     at("proj/sub/inner/up") + ": link loop, not walked"}));
  EXPECT_EQ(sorted(walk.sources()), sorted({at("proj/a.d"), at("proj/sub/b.d"), at("proj/sub/inner/i.d"),
                                           at("proj/sub/out/c.d"), at("proj/other/o.d"), at("proj/sib/o.d")}));
}

TEST_F(WalkTest, WalkLeavesOutASourceThatIsALinkToNothingAndNamesIt) {
  for (const char* file : {"a.d", "b.d", "sub/c.d"}) {
    makeDirs(fs::path(file).parent_path().string());
    writeFile(file);
  }
  std::error_code ec;
  bool linked = true;
  const auto link = [&](const char* target, const char* where) {
    fs::create_symlink(target, at(where), ec);
    linked = linked && !ec;
  };
  link("user@host.12345:1700000000", ".#b.d");  // Emacs' lock of b.d
  link("../b.d", "sub/to-b.d");                 // a link to a source is one
  link("../a.d/below", "sub/through-a-file.d");
  link("gone", "notes.txt");  // no source name: nothing to say
  link("gone", "sub/.#c.d");  // excluded by name
  if (!linked) GTEST_SKIP() << "no symbolic links here: " << ec.message();

  source_walk::Walk walk = walkOf(root_, "excludedfiles=.#c");
  captureStdout();
  walk.collect(root_);
  walk.reportUnusedExclusions();
  const std::string out = capturedStdout();
  Strings notices;
  for (std::size_t pos = 0, end; (end = out.find('\n', pos)) != std::string::npos; pos = end + 1) {
    notices.push_back(out.substr(pos, end - pos));
  }
  EXPECT_EQ(sorted(notices), sorted({at(".#b.d") + ": link to nothing, left out",
                                     at("sub/through-a-file.d") + ": link to nothing, left out"}));
  EXPECT_EQ(sorted(walk.sources()), sorted({at("a.d"), at("b.d"), at("sub/c.d"), at("sub/to-b.d")}));
}

TEST_F(WalkTest, ReportsEveryExclusionItemThatExcludedNothing) {
  for (const char* file : {"keep.d", "build.d", "gen/build.d", "gen/x_test.d", "tests/t.d", "tools/deep/y.d"}) {
    makeDirs(fs::path(file).parent_path().string());
    writeFile(file);
  }
  // Every item that matches counts, also when an earlier one matched the
  // same file; an item below an excluded folder is never reached.
  source_walk::Walk walk = walkOf(root_,
                                  "excludedfiles=./build *_test nothing gen/build.d build\n"
                                  "excludeddir=./tests/ Tests tools tools/deep\n");
  walk.collect(root_);
  EXPECT_EQ(walk.sources(), (Strings{at("keep.d")}));
  captureStdout();
  walk.reportUnusedExclusions();
  EXPECT_EQ(capturedStdout(),
            "excludeddir item 'Tests' matched nothing\n"
            "excludeddir item 'tools/deep' matched nothing\n"
            "excludedfiles item 'nothing' matched nothing\n");

  // A walk that leaves out what it found.
  source_walk::Walk again = walkOf(root_, "excludedfiles=keep");
  again.collect(root_);
  captureStdout();
  again.reportUnusedExclusions();
  EXPECT_EQ(capturedStdout(), "");
}


}  // namespace
