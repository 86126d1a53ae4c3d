/*
 * Checks the memo that lets a run skip dub's describe calls: its sealed text, the digest of a
 * folder's names, the folders dub keeps, the paths watched for a description, and the verdict
 * whether it still holds. Variables, stamps and listings come from values and lambdas in the
 * tests, so paths such as /p/source need not exist on the machine. The watching test alone reads
 * recorded descriptions, through dub_fixtures. sampleMemo serves both the round trip and the
 * verdict, whose fake queries answer for just the files and the folder it names.
 */
#include "dub_memo.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <vector>

#include "dub_fixtures.h"

namespace {

using Strings = std::vector<std::string>;

std::string fixture(const std::string& name) { return dub_fixtures::read(name); }

bool has(const Strings& list, const std::string& item) { return std::find(list.begin(), list.end(), item) != list.end(); }

// One file has a stamp and the other is recorded as absent, so both states go through the text and
// the check. The digest of /p/source is taken with nothing ignored, yet it equals a later listing
// that also has .dub, since ignored entries drop out before the comparison.
dub_memo::Memo sampleMemo() {
  dub_memo::Memo m;
  m.key = "dub describe --compiler=/usr/bin/ldmd2\nHOME=/home/ann";
  m.description = "{\"rootPackage\": \"app\"}\n";
  m.options = "debugMode\ndebugInfo\n";
  m.files = {{"/p/dub.json", platform::FileStamp{12, 100, 101, 2, 3}}, {"/p/dub.sdl", std::nullopt}};
  m.folders = {{"/p/source", dub_memo::listingDigest("/p/source", {"app.d"}, {}, '/')}};
  m.ignored = {"/p/source/.dub", "/p/bin"};
  return m;
}

TEST(DubMemoTest, ReadsBackWhatItWroteAndNothingCutShortOrAltered) {
  const dub_memo::Memo m = sampleMemo();
  const std::string text = dub_memo::write(m);
  EXPECT_EQ(dub_memo::read(text), m);
  EXPECT_FALSE(dub_memo::read(text.substr(0, text.size() - 1)));
  std::string altered = text;
  // The length stays the same here, so a check of the size alone would not notice the change.
  altered[altered.find("debugInfo")] = 'D';
  EXPECT_FALSE(dub_memo::read(altered));
  EXPECT_FALSE(dub_memo::read(""));
}

TEST(DubMemoTest, AListingIsKnownByItsNamesWhateverTheirOrderLessTheIgnoredOnes) {
  // The folder is fixed at /p, so an entry such as bin is matched against ignored as /p/bin.
  const auto digest = [](Strings names, const Strings& ignored = {}) {
    return dub_memo::listingDigest("/p", std::move(names), ignored, '/');
  };
  EXPECT_EQ(digest({"a.d", "b", "c.d"}), digest({"c.d", "a.d", "b"}));
  EXPECT_NE(digest({"a.d", "b"}), digest({"a.d", "b", "new.d"}));
  // Names have to stay apart within the digest: simply run together, both lists would read "ab".
  EXPECT_NE(digest({"ab"}), digest({"a", "b"}));
  EXPECT_EQ(digest({"a.d", ".dub", "bin"}, {"/p/.dub", "/p/bin", "/q/x"}), digest({"a.d"}));
  // The ignored path ends in the same name but lies in another folder, so bin still counts.
  EXPECT_NE(digest({"a.d", "bin"}, {"/q/bin"}), digest({"a.d"}));
}

TEST(DubMemoTest, DubsFoldersAreThoseOfItsPlatformAndOfTheRoot) {
  // The variables of both platforms are set at once, so the windows argument alone decides which
  // are used. DUB_HOME is missing, which leaves the user's folder to HOME or APPDATA.
  const std::map<std::string, std::string> env = {
      {"HOME", "/home/ann"}, {"ProgramData", "C:\\ProgramData"}, {"APPDATA", "C:\\Users\\ann\\AppData\\Roaming"}};
  const auto getEnv = [&env](const std::string& name) -> std::optional<std::string> {
    const auto it = env.find(name);
    return it == env.end() ? std::nullopt : std::optional<std::string>(it->second);
  };
  // The root comes with its trailing separator, yet /p/app/.dub is expected with a single one; the
  // last case below gives the root without it.
  const dub_memo::DubFolders posix = dub_memo::dubFolders(false, "/p/app/", getEnv);
  EXPECT_EQ(posix.settings, (Strings{"/etc/dub", "/home/ann/.dub"}));
  EXPECT_EQ(posix.packages, (Strings{"/var/lib/dub", "/home/ann/.dub", "/p/app/.dub"}));
  const dub_memo::DubFolders windows = dub_memo::dubFolders(true, "C:\\p\\app\\", getEnv);
  EXPECT_EQ(windows.settings, (Strings{"C:\\ProgramData\\dub", "C:\\Users\\ann\\AppData\\Roaming\\dub"}));
  EXPECT_EQ(windows.packages.back(), "C:\\p\\app\\.dub");
  const dub_memo::DubFolders own = dub_memo::dubFolders(false, "/p/app", [](const std::string& name) {
    return name == "DUB_HOME" ? std::optional<std::string>("/opt/dubhome") : std::nullopt;
  });
  EXPECT_EQ(own.settings, (Strings{"/etc/dub", "/opt/dubhome"}));
}

TEST(DubMemoTest, WatchesTheRecipesDubsListsAndTheFoldersTheSourcesCameFrom) {
  const dub_description::Description d =
      dub_description::parse(fixture("app-debug.json"), fixture("app-debug.options"));
  const dub_memo::DubFolders dub{{"/etc/dub", "/home/ann/.dub"}, {"/var/lib/dub", "/home/ann/.dub", "/src/app/.dub"}};
  const dub_memo::Watched w = dub_memo::watched(d, dub, {"/usr/bin/dub", "/usr/bin/ldmd2"}, '/');
  // Both dub.json and dub.sdl are expected for /src/app, because a recipe that turns up under
  // another name changes what dub reads as much as an edit does.
  for (const std::string file : {"/usr/bin/dub", "/usr/bin/ldmd2", "/src/app/dub.json", "/src/app/dub.sdl",
                                 "/src/srclib/package.json", "/src/meta/dub.json", "/src/app/dub.selections.json",
                                 "/home/ann/.dub/settings.json", "/home/ann/.dub/packages/local-packages.json",
                                 "/src/app/.dub/packages/local-packages.json"}) {
    EXPECT_TRUE(has(w.files, file)) << file;
  }
  for (const std::string folder : {"/src/app", "/src/srclib", "/home/ann/.dub/packages", "/var/lib/dub/packages",
                                   "/src/dep3/source/dep3"}) {
    EXPECT_TRUE(has(w.folders, folder)) << folder;
  }
  // The folder that merely holds the packages is not listed; otherwise an unrelated new project
  // beside them would void the memo.
  EXPECT_FALSE(has(w.folders, "/src"));
  for (const std::string tree : {"/src/app/source", "/src/app/extra", "/src/srclib/source", "/src/lib2/source"}) {
    EXPECT_TRUE(has(w.trees, tree)) << tree;
  }
  // Each once.
  for (const Strings* list : {&w.files, &w.folders, &w.trees}) {
    // A copy is sorted because adjacent_find sees only neighbouring duplicates.
    Strings sorted = *list;
    std::sort(sorted.begin(), sorted.end());
    EXPECT_EQ(std::adjacent_find(sorted.begin(), sorted.end()), sorted.end());
  }
}

TEST(DubMemoTest, HoldsWhileTheCallAndEveryFileAndFolderAreAsRecorded) {
  const dub_memo::Memo m = sampleMemo();
  std::vector<std::optional<platform::FileStamp>> stamps = {platform::FileStamp{12, 100, 101, 2, 3}, std::nullopt};
  Strings listing = {"app.d", ".dub"};
  // The query captures stamps by reference, as the listing query does its list, so each change
  // below reaches the next call of holds. The expectation inside pins that the files are asked for
  // together, in the memo's order, which is how stamps are matched to paths.
  const dub_memo::StampQuery stampQuery = [&stamps](const Strings& paths) {
    EXPECT_EQ(paths, (Strings{"/p/dub.json", "/p/dub.sdl"}));
    return stamps;
  };
  const dub_memo::ListQuery list = [&listing](const std::string& folder) {
    EXPECT_EQ(folder, "/p/source");
    return listing;
  };
  std::string why;
  EXPECT_TRUE(dub_memo::holds(m, m.key, stampQuery, list, '/', &why));
  EXPECT_FALSE(dub_memo::holds(m, m.key + " --config=cli", stampQuery, list, '/', &why));
  EXPECT_EQ(why, "the call changed");
  // A file appearing where the memo recorded none counts as a change, just as an altered stamp
  // would.
  stamps[1] = platform::FileStamp{1, 200, 200, 2, 4};
  EXPECT_FALSE(dub_memo::holds(m, m.key, stampQuery, list, '/', &why));
  EXPECT_EQ(why, "/p/dub.sdl changed");
  // With the file gone again, the new folder entry is the only difference left, so why has to name
  // the folder.
  stamps[1].reset();
  listing.push_back("new.d");
  EXPECT_FALSE(dub_memo::holds(m, m.key, stampQuery, list, '/', &why));
  EXPECT_EQ(why, "/p/source changed");
}

}  // namespace
