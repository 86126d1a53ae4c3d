#include "groups.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace {

using Paths = std::vector<std::string>;
using Members = std::set<std::string>;

std::vector<groups::Group> groupsOf(const Paths& paths, std::size_t maxSize) {
  const std::vector<std::string_view> views(paths.begin(), paths.end());
  return groups::split(views, '/', maxSize);
}

// Each group as the set of its members' paths.
std::set<Members> memberSets(const Paths& paths, std::size_t maxSize) {
  std::set<Members> sets;
  for (const groups::Group& group : groupsOf(paths, maxSize)) {
    Members members;
    for (const std::size_t i : group.members) members.insert(paths[i]);
    sets.insert(members);
  }
  return sets;
}

// prefix + folder + "/m" + module + ".d", built by appends: GCC 12 warns
// falsely about a chain of + over such strings at -O3.
std::string modulePath(std::string prefix, int folder, int module) {
  prefix.append(std::to_string(folder));
  prefix.append("/m");
  prefix.append(std::to_string(module));
  prefix.append(".d");
  return prefix;
}

// A project of random shape: folders nested up to four deep, each with up to
// a dozen sources of its own.
Paths randomProject(std::mt19937& random, std::size_t folders) {
  std::vector<std::string> dirs = {""};
  for (std::size_t i = 0; i < folders; ++i) {
    const std::string& parent = dirs[random() % dirs.size()];
    if (std::count(parent.begin(), parent.end(), '/') >= 4) continue;
    dirs.push_back(parent + "pkg" + std::to_string(i) + "/");
  }
  Paths paths;
  for (const std::string& dir : dirs) {
    const std::size_t files = random() % 13;
    for (std::size_t f = 0; f < files; ++f) paths.push_back(dir + "m" + std::to_string(f) + ".d");
  }
  return paths;
}

TEST(GroupsTest, EverySourceInOneGroupInWalkOrderWithinTheLimit) {
  std::mt19937 random(7);
  for (int round = 0; round < 50; ++round) {
    const Paths paths = randomProject(random, 1 + random() % 60);
    for (const std::size_t maxSize : {1u, 3u, 16u, 1000u}) {
      std::vector<int> seen(paths.size(), 0);
      std::size_t previousFirst = 0;
      bool first = true;
      for (const groups::Group& group : groupsOf(paths, maxSize)) {
        ASSERT_FALSE(group.members.empty());
        EXPECT_LE(group.members.size(), maxSize);
        EXPECT_TRUE(std::is_sorted(group.members.begin(), group.members.end()));
        // Groups come in the order of their first source.
        if (!first) {
          EXPECT_LT(previousFirst, group.members.front());
        }
        previousFirst = group.members.front();
        first = false;
        for (const std::size_t i : group.members) ++seen[i];
      }
      EXPECT_TRUE(std::all_of(seen.begin(), seen.end(), [](int n) { return n == 1; }));
    }
  }
}

TEST(GroupsTest, SmallProjectsAndFoldersStayWhole) {
  EXPECT_TRUE(groupsOf({}, 16).empty());
  const Paths small = {"app.d", "calc/lexer.d", "calc/eval.d", "calc/ui/panel.d"};
  ASSERT_EQ(groupsOf(small, 16).size(), 1u);

  // A folder's tree that fits in a group is never cut, however its
  // neighbours are split.
  std::mt19937 random(11);
  for (int round = 0; round < 30; ++round) {
    const Paths paths = randomProject(random, 40);
    std::map<std::string, std::size_t> treeSize;
    for (const std::string& path : paths) {
      for (std::size_t sep = path.find('/'); sep != std::string::npos; sep = path.find('/', sep + 1)) {
        ++treeSize[path.substr(0, sep + 1)];
      }
    }
    for (const Members& group : memberSets(paths, 16)) {
      for (const auto& [folder, size] : treeSize) {
        if (size > 16) continue;
        const auto inFolder = [&](const std::string& p) { return p.rfind(folder, 0) == 0; };
        const std::size_t here = static_cast<std::size_t>(std::count_if(group.begin(), group.end(), inFolder));
        EXPECT_TRUE(here == 0 || here == size) << folder;
      }
    }
  }
}

TEST(GroupsTest, GroupsAreFilledOnRealisticLayouts) {
  // A package of 120 modules in a dozen folders, as applications are laid
  // out, and a flat binding library of 900.
  Paths app;
  for (int f = 0; f < 12; ++f) {
    for (int m = 0; m < 10; ++m) app.push_back(modulePath("source/pkg/sub", f, m));
  }
  Paths library;
  for (int m = 0; m < 900; ++m) library.push_back("gen/bind/M" + std::to_string(m) + ".d");
  for (const Paths* paths : {&app, &library}) {
    const std::size_t count = groupsOf(*paths, 16).size();
    // At least half full on average, and not one group per source.
    EXPECT_LE(count, paths->size() / 8) << paths->size();
    EXPECT_GE(count, paths->size() / 16);
  }
}

// Adding or removing one source changes its own group and at most one
// neighbour: the groups that differ before and after hold the same sources
// but that one, and there are at most three of them (a group that splits or
// merges, or one that just gains or loses the source).
TEST(GroupsTest, OneSourceMoreOrLessChangesItsGroupAndAtMostOneNeighbour) {
  std::mt19937 random(3);
  for (int round = 0; round < 400; ++round) {
    Paths before = randomProject(random, 30);
    if (before.empty()) continue;
    Paths after = before;
    std::string changed;
    if (random() % 2 == 0) {
      const std::size_t at = random() % before.size();
      changed = before[at];
      after.erase(after.begin() + static_cast<std::ptrdiff_t>(at));
    } else {
      const std::string& near = before[random() % before.size()];
      changed = near.substr(0, near.rfind('/') + 1) + (random() % 4 == 0 ? "new/" : "") + "added.d";
      after.insert(after.begin() + static_cast<std::ptrdiff_t>(random() % (after.size() + 1)), changed);
    }
    for (const std::size_t maxSize : {4u, 16u}) {
      const std::set<Members> old = memberSets(before, maxSize);
      const std::set<Members> now = memberSets(after, maxSize);
      Members gone;
      Members came;
      std::size_t differing = 0;
      for (const Members& g : old) {
        if (now.count(g) != 0) continue;
        gone.insert(g.begin(), g.end());
        ++differing;
      }
      for (const Members& g : now) {
        if (old.count(g) != 0) continue;
        came.insert(g.begin(), g.end());
        ++differing;
      }
      gone.erase(changed);
      came.erase(changed);
      EXPECT_EQ(gone, came) << changed;
      EXPECT_LE(differing, 3u) << changed;
    }
  }
}

TEST(GroupsTest, NamesFollowTheMembersAlone) {
  Paths paths;
  for (int f = 0; f < 6; ++f) {
    for (int m = 0; m < 9; ++m) paths.push_back(modulePath("p", f, m));
  }
  std::map<Members, std::string> ids;
  for (const groups::Group& group : groupsOf(paths, 16)) {
    Members members;
    for (const std::size_t i : group.members) members.insert(paths[i]);
    ids[members] = group.id;
    EXPECT_EQ(group.id.size(), 16u);
    EXPECT_EQ(group.id.find_first_not_of("0123456789abcdef"), std::string::npos);
  }
  // The same sources in another order, and one source more in a folder of
  // its own: every group that kept its members keeps its name.
  Paths reordered(paths.rbegin(), paths.rend());
  reordered.push_back("other/x.d");
  std::size_t kept = 0;
  std::set<std::string> names;
  for (const groups::Group& group : groupsOf(reordered, 16)) {
    Members members;
    for (const std::size_t i : group.members) members.insert(reordered[i]);
    EXPECT_TRUE(names.insert(group.id).second);
    if (const auto it = ids.find(members); it != ids.end()) {
      EXPECT_EQ(group.id, it->second);
      ++kept;
    }
  }
  EXPECT_GE(kept, ids.size() - 1);
}

}  // namespace
