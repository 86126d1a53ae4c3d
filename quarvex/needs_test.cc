#include "needs.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

const needs::Rules kWindows = needs::windowsRules();
const needs::Rules kPosix = needs::posixRules();

TEST(NeedsTest, SplitsTheListAtBlanksOutsideQuotesAndDropsTheQuotes) {
  struct Case {
    std::string value;
    Strings items;
  };
  const std::vector<Case> cases = {
      {"", {}},
      {"../mathx/lib.ini", {"../mathx/lib.ini"}},
      {" a.ini\t b.ini  c.ini ", {"a.ini", "b.ini", "c.ini"}},
      {"\"my libs/lib.ini\" other.ini", {"my libs/lib.ini", "other.ini"}},
      {"my\" \"libs/lib.ini", {"my libs/lib.ini"}},
      // Backslashes are path separators on Windows, never escapes.
      {"\"..\\my lib\\\" x", {"..\\my lib\\", "x"}},
      {"..\\lib\\lib.ini", {"..\\lib\\lib.ini"}},
      {"\"open to the end", {"open to the end"}},
      {"\"\" a.ini \"\"", {"a.ini"}},
  };
  for (const Case& c : cases) EXPECT_EQ(needs::splitList(c.value), c.items) << c.value;
}

TEST(NeedsTest, JoinsRelativeItemsToTheFolderAndTakesAbsoluteOnesAsTheyAre) {
  struct Case {
    needs::Rules rules;
    std::string folder;
    std::string item;
    std::string path;
  };
  const std::vector<Case> cases = {
      {kPosix, "/w/calc", "../mathx/lib.ini", "/w/calc/../mathx/lib.ini"},
      {kPosix, "/w/calc", "/opt/lib.ini", "/opt/lib.ini"},
      {kPosix, "/w/calc", "c:\\lib.ini", "/w/calc/c:\\lib.ini"},
      {kWindows, "C:\\w\\calc", "..\\mathx\\lib.ini", "C:\\w\\calc\\..\\mathx\\lib.ini"},
      {kWindows, "C:\\w\\calc", "../mathx/lib.ini", "C:\\w\\calc\\../mathx/lib.ini"},
      {kWindows, "C:\\w\\calc", "D:\\lib.ini", "D:\\lib.ini"},
      {kWindows, "C:\\w\\calc", "d:/lib.ini", "d:/lib.ini"},
      {kWindows, "C:\\w\\calc", "\\lib.ini", "\\lib.ini"},
      {kWindows, "C:\\w\\calc", "\\\\server\\share\\lib.ini", "\\\\server\\share\\lib.ini"},
      // Relative to the drive's current folder: no place of its own.
      {kWindows, "C:\\w\\calc", "D:lib.ini", "C:\\w\\calc\\D:lib.ini"},
  };
  for (const Case& c : cases) EXPECT_EQ(needs::join(c.folder, c.item, c.rules), c.path) << c.item;
}

TEST(NeedsTest, PlacesTheBuildInTheFolderThatHoldsTheFile) {
  struct Case {
    needs::Rules rules;
    std::string path;
    std::string folder;
    std::string name;
  };
  const std::vector<Case> cases = {
      {kPosix, "/w/calc/../mathx/lib.ini", "/w/calc/../mathx", "lib.ini"},
      {kPosix, "/w/my libs/lib.ini", "/w/my libs", "lib.ini"},
      {kPosix, "/lib.ini", "/", "lib.ini"},
      {kPosix, "/w/lib//", "/w", "lib"},
      {kPosix, "/w/calc/..", "/w/calc", ".."},
      {kPosix, "lib.ini", ".", "lib.ini"},
      {kPosix, "/", "/", "."},
      {kPosix, "/w/a\\b.ini", "/w", "a\\b.ini"},
      {kWindows, "C:\\w\\calc\\../mathx/lib.ini", "C:\\w\\calc\\../mathx", "lib.ini"},
      {kWindows, "C:\\lib.ini", "C:\\", "lib.ini"},
      {kWindows, "C:/lib.ini", "C:/", "lib.ini"},
      {kWindows, "\\\\server\\share\\lib.ini", "\\\\server\\share", "lib.ini"},
      {kWindows, "C:\\", "C:\\", "."},
  };
  for (const Case& c : cases) {
    const needs::Place place = needs::placeOf(c.path, c.rules);
    EXPECT_EQ(place.folder, c.folder) << c.path;
    EXPECT_EQ(place.name, c.name) << c.path;
  }
}

TEST(NeedsTest, LinesNameTheItemAsWrittenAndTheCycleFromTheFileNeededAgain) {
  EXPECT_EQ(needs::buildingLine("../my lib/lib.ini"), "Building ../my lib/lib.ini first");
  EXPECT_EQ(needs::missingLine("/w/calc/../mathx/lib.ini"), "needs: /w/calc/../mathx/lib.ini: file not found");
  EXPECT_EQ(needs::cycleLine({"/w/a.ini", "/w/b.ini", "/w/a.ini"}),
            "needs: /w/a.ini needs itself: /w/a.ini -> /w/b.ini -> /w/a.ini");
  EXPECT_EQ(needs::cycleLine({"/w/a.ini", "/w/a.ini"}), "needs: /w/a.ini needs itself: /w/a.ini -> /w/a.ini");
}

// Files by path; a path's identity is the file it names after the aliases.
// Each file's needs are written as their paths, with "written:" before them.
struct Files {
  std::map<std::string, Strings> needed;
  std::map<std::string, std::string> aliases = {};

  static std::vector<needs::Item> itemsOf(const Strings& paths) {
    std::vector<needs::Item> items;
    for (const std::string& path : paths) items.push_back({path, "written:" + path});
    return items;
  }

  needs::Graph graph() const {
    return {[this](const std::string& path) -> std::optional<std::string> {
              const auto alias = aliases.find(path);
              const std::string id = alias == aliases.end() ? path : alias->second;
              if (!needed.contains(id)) return std::nullopt;
              return id;
            },
            [this](const std::string& path) {
              const auto alias = aliases.find(path);
              return itemsOf(needed.at(alias == aliases.end() ? path : alias->second));
            }};
  }
};

TEST(NeedsTest, OrderFindsTheFirstTroubleDepthFirstAnywhereInTheGraph) {
  struct Case {
    const char* what;
    Files files;
    Strings rootNeeds;
    std::optional<std::string> trouble;
  };
  const std::vector<Case> cases = {
      {"a diamond", {{{"app", {"render", "geometry"}}, {"render", {"geometry"}}, {"geometry", {}}}}, {"render", "geometry"},
       std::nullopt},
      {"the same file by two names", {{{"lib", {}}}, {{"./lib", "lib"}}}, {"lib", "./lib"}, std::nullopt},
      {"a missing file", {{{"app", {}}}}, {"lib"}, "needs: lib: file not found"},
      {"a missing file deep below, after a good one",
       {{{"app", {}}, {"ok", {}}, {"lib", {"deep"}}}},
       {"ok", "lib"},
       "needs: deep: file not found"},
      {"the root itself under another name", {{{"app", {}}}, {{"./app", "app"}}}, {"./app"},
       "needs: app needs itself: app -> app"},
      {"a cycle below a good file",
       {{{"app", {}}, {"ok", {}}, {"a", {"b"}}, {"b", {"./a"}}}, {{"./a", "a"}}},
       {"ok", "a"},
       "needs: a needs itself: a -> b -> a"},
      {"a cycle back to the root", {{{"app", {}}, {"a", {"b"}}, {"b", {"app"}}}}, {"a"},
       "needs: app needs itself: app -> a -> b -> app"},
      // The first trouble in build order wins.
      {"a cycle before a missing file", {{{"app", {}}, {"a", {"a"}}}}, {"a", "gone"},
       "needs: a needs itself: a -> a"},
  };
  for (const Case& c : cases) {
    const needs::Order order = needs::order("app", Files::itemsOf(c.rootNeeds), c.files.graph());
    EXPECT_EQ(order.trouble, c.trouble) << c.what;
    // Trouble leaves nothing to build.
    if (order.trouble) {
      EXPECT_TRUE(order.files.empty()) << c.what;
    }
  }
}

TEST(NeedsTest, OrderReadsEachFileOnce) {
  Files files{{{"app", {}}, {"render", {"geometry"}}, {"text", {"geometry"}}, {"geometry", {}}}, {}};
  std::map<std::string, int> reads;
  needs::Graph graph = files.graph();
  const auto needed = graph.needed;
  graph.needed = [&](const std::string& path) {
    ++reads[path];
    return needed(path);
  };
  EXPECT_EQ(needs::order("app", Files::itemsOf({"render", "text", "geometry"}), graph).trouble, std::nullopt);
  EXPECT_EQ(reads, (std::map<std::string, int>{{"geometry", 1}, {"render", 1}, {"text", 1}}));
}

TEST(NeedsTest, OrderPutsEachFileOnceAfterWhatItNeedsAsTheFirstToNameItNamesIt) {
  // A file by its id, the name it is known by and the places of its needs.
  struct Place {
    std::string id;
    std::string written;
    std::vector<std::size_t> needs;
    bool operator==(const Place&) const = default;
  };
  struct Case {
    const char* what;
    Files files;
    Strings rootNeeds;
    std::vector<Place> order;
  };
  const std::vector<Case> cases = {
      {"a chain",
       {{{"app", {}}, {"tests", {"lib"}}, {"lib", {}}}},
       {"tests"},
       {{"lib", "written:lib", {}}, {"tests", "written:tests", {0}}}},
      // The shared file is reached first below render, and known by the
      // name render's needs line gives it.
      {"a diamond",
       {{{"app", {}}, {"render", {"./geometry"}}, {"text", {"geometry"}}, {"geometry", {}}},
        {{"./geometry", "geometry"}}},
       {"render", "text", "geometry"},
       {{"geometry", "written:./geometry", {}}, {"render", "written:render", {0}}, {"text", "written:text", {0}}}},
      {"two libraries of their own",
       {{{"app", {}}, {"a", {}}, {"b", {}}}},
       {"b", "a"},
       {{"b", "written:b", {}}, {"a", "written:a", {}}}},
      // Named twice in one needs line, by two names: needed once.
      {"a file named twice",
       {{{"app", {}}, {"a", {"b", "./b"}}, {"b", {}}}, {{"./b", "b"}}},
       {"a"},
       {{"b", "written:b", {}}, {"a", "written:a", {0}}}},
  };
  for (const Case& c : cases) {
    const needs::Order order = needs::order("app", Files::itemsOf(c.rootNeeds), c.files.graph());
    std::vector<Place> places;
    for (const needs::Needed& file : order.files) places.push_back({file.id, file.item.written, file.needs});
    EXPECT_EQ(places, c.order) << c.what;
  }
}

}  // namespace
