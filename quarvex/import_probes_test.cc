/*
 * Exercises the import_probes rules as pure functions, with no real file touched: switch words
 * become folders, imported modules become probes, and probes are then compared with a later state
 * of those folders. What a run would ask the platform layer is answered from memory, by Tree for
 * files and by maps for listings and stamps. Tree and the lister count what they are asked, so the
 * tests also pin down how much work a check does. Path rules come in as a flag, so the Windows
 * cases are tested whatever system runs them.
 */
#include "import_probes.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace {

using import_probes::Folders;
using import_probes::Probe;
using import_probes::Probes;
using import_probes::StringFolder;
using module_deps::Import;
using Strings = std::vector<std::string>;

TEST(ImportProbesTest, FoldersComeFromEverySpellingOfTheSwitchesInOrder) {
  const struct {
    const char* name;
    Strings words;
    bool windows;
    Folders folders;
  } cases[] = {
      {"none", {"-g", "-c", "-of/w/p/x.o"}, false, {{"/w/p"}, {}}},
      {"each spelling, relative ones from the folder the call runs in",
       {"-Isrc", "-I=../vendor", "--I=/abs", "-I", "two words", "-Jviews", "-J=/v2", "-J", "j3"},
       false,
       {{"/w/p", "/w/p/src", "/w/p/../vendor", "/abs", "/w/p/two words"}, {"/w/p/views", "/v2", "/w/p/j3"}}},
      {"a list in one value, empty entries left out",
       {"-Ia::b", "-J=x:"},
       false,
       {{"/w/p", "/w/p/a", "/w/p/b"}, {"/w/p/x"}}},
      {"Windows: ';' separates, a drive or a separator starts a full path",
       {"-Ic:\\inc;..\\vendor", "-I\\root", "-J=views"},
       true,
       {{"C:\\w\\p", "c:\\inc", "C:\\w\\p\\..\\vendor", "\\root"}, {"C:\\w\\p\\views"}}},
      {"a switch at the end with no value", {"-I"}, false, {{"/w/p"}, {}}},
      {"other switches that start alike", {"-i", "-ignore", "-info"}, false, {{"/w/p"}, {}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The call's own folder heads each expected module list but is no string folder: -Jviews gives
    // /w/p/views and nothing for /w/p itself. A .. is kept as written, so -I=../vendor becomes
    // /w/p/../vendor, and later comparisons have to expect that spelling.
    EXPECT_EQ(import_probes::foldersOf(c.words, c.windows ? "C:\\w\\p" : "/w/p", c.windows), c.folders);
  }
}

TEST(ImportProbesTest, CandidatesAreTriedInTheCompilersOrder) {
  // The folder ends in a separator here, and the results must not double it. The dot in b.extra
  // becomes a folder level, while the name's last part takes the extensions first and then serves
  // as a package folder.
  EXPECT_EQ(import_probes::candidates("/w/p/", "b.extra", false),
            (Strings{"/w/p/b/extra.di", "/w/p/b/extra.d", "/w/p/b/extra.i", "/w/p/b/extra.c", "/w/p/b/extra/package.di",
                     "/w/p/b/extra/package.d"}));
  EXPECT_EQ(import_probes::candidates("C:\\v", "cfg", true).front(), "C:\\v\\cfg.di");
}

// With three module folders a probe's count runs from 1 to 3; 3 means that the module was in none
// of them.
const Folders kFolders = {{"/w/p", "/w/p/../override", "/w/p/../vendor"}, {"/w/p/views"}};

TEST(ImportProbesTest, ProbesNameWhatWasNotFoundAndWhatCameAfterAFolderThatCouldHaveHeldIt) {
  const std::vector<Import> imports = {
      {"object", "/usr/lib/ldc/include/d/object.d"},  // the compiler's own: after every folder
      {"a.util", "a/util.d"},                         // in the folder the call runs in: none before
      {"cfg", "../vendor/cfg.d"},                     // in the third folder
      {"ui", "/w/p/../override/ui/package.d"},        // a package in the second
      {"b.extra", std::nullopt},                      // not found
      {"app", "/w/p/app.d"},                          // a source of the call
      {"a.own", "a/own.d"},                           // a source given relative
      {"cfg", "../override/cfg.d"},                   // cfg again, found earlier: the larger count stays
      {"odd", "/elsewhere/not-its-name.d"},           // a file not named for its module
  };
  // One source is given by its full path and one relative to /w/p, and both must be recognised
  // among the imports and left out.
  const Probes probes = import_probes::probesOf(imports, kFolders, {"/w/p/app.d", "a/own.d"}, false);
  EXPECT_EQ(probes.folders, kFolders.modules);
  // The module not found comes first, then the found ones in import order. cfg is met at index 2
  // and again at index 1, and keeps its place and the count 2. a.util lies at index 0, so no
  // folder came before it and it yields no probe.
  EXPECT_EQ(probes.modules, (std::vector<Probe>{{"b.extra", 3}, {"object", 3}, {"cfg", 2}, {"ui", 1}, {"odd", 3}}));
  EXPECT_EQ(probes.strings, (std::vector<StringFolder>{{"/w/p/views", {}, std::nullopt}}));
  // /elsewhere is not expected: not-its-name.d does not end in the path that module odd would
  // have, so no import folder can be derived from it. Taking object.d off the first import's path
  // leaves the runtime's folder.
  EXPECT_EQ(import_probes::otherFolders(imports, kFolders, false), (Strings{"/usr/lib/ldc/include/d"}));

  // Windows: either separator, any letter case, the same folder.
  const Folders windows = {{"C:\\w\\p", "C:\\w\\p\\..\\Vendor"}, {}};
  // ..\vendor/CFG.D counts from C:\w\p and matches the second folder despite its case and mixed
  // separators, which gives the count 1. x.y lies in the first folder and so drops out.
  const Probes found =
      import_probes::probesOf({{"Cfg", "..\\vendor/CFG.D"}, {"x.y", "c:\\W\\P\\x\\y.d"}}, windows, {}, true);
  EXPECT_EQ(found.modules, (std::vector<Probe>{{"Cfg", 1}}));
}

// A file system of the given files and folders, which counts its queries.
struct Tree {
  std::set<std::string> files = {};
  std::set<std::string> folders = {};
  std::set<std::string> unreadable = {};
  // Mutable because query() is const and the tests count on const trees.
  mutable std::size_t asked = 0;

  // The returned function holds a pointer to this Tree, so the Tree must outlive it.
  import_probes::Query query() const {
    return [this](const Strings& paths) {
      std::vector<std::optional<platform::FileInfo>> infos;
      for (const std::string& path : paths) {
        ++asked;
        platform::FileInfo info;
        if (unreadable.contains(path)) {
          // An empty optional means that the path could not be queried. A path where nothing
          // stands gets a FileInfo with its default kind instead, and firstAppeared must tell the
          // two apart.
          infos.emplace_back();
          continue;
        }
        if (files.contains(path)) info.kind = platform::FileInfo::Kind::file;
        if (folders.contains(path)) info.kind = platform::FileInfo::Kind::directory;
        infos.push_back(info);
      }
      return infos;
    };
  }
};

TEST(ImportProbesTest, AFileWhereAProbeFoundNoneIsSeen) {
  // The count 2 for cfg covers /w/p and the override folder; the vendor folder, third in the list,
  // is where it was found.
  const Probes probes = {kFolders.modules, {{"b.extra", 3}, {"core.stdc.stdio", 3}, {"cfg", 2}}, {}};
  const struct {
    const char* name;
    Tree tree;
    std::optional<std::string> appeared;
  } cases[] = {
      {"nothing there", {{"/w/p/app.d", "/w/p/../vendor/cfg.d"}, {"/w/p/b"}}, std::nullopt},
      {"the probed module added", {{"/w/p/../vendor/b/extra.d"}, {"/w/p/../vendor/b"}}, "/w/p/../vendor/b/extra.d"},
      {"as a package", {{"/w/p/b/extra/package.d"}, {"/w/p/b", "/w/p/b/extra"}}, "/w/p/b/extra/package.d"},
      {"an earlier folder gained the found module", {{"/w/p/../override/cfg.di"}, {}}, "/w/p/../override/cfg.di"},
      {"the folder it was found in is not checked", {{"/w/p/../vendor/cfg.di"}, {}}, std::nullopt},
      {"a runtime module shadowed",
       {{"/w/p/core/stdc/stdio.d"}, {"/w/p/core", "/w/p/core/stdc"}},
       "/w/p/core/stdc/stdio.d"},
      {"a folder of that name is no file", {{}, {"/w/p/cfg.d", "/w/p/b", "/w/p/b/extra.d"}}, std::nullopt},
      {"what cannot be queried counts as there", {{}, {"/w/p/b"}, {"/w/p/b/extra.c"}}, "/w/p/b/extra.c"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(import_probes::firstAppeared(probes, c.tree.query(), false), c.appeared);
  }
  // A package folder that is in no import folder answers for every module
  // below it: "b" and "core" in 3 folders each, then "cfg" as a package
  // folder and its 4 files in 2.
  const Tree empty;
  EXPECT_EQ(import_probes::firstAppeared(probes, empty.query(), false), std::nullopt);
  // That makes 16 queries, where trying six candidates in each of the 3 + 3 + 2 folders would take
  // 48.
  EXPECT_EQ(empty.asked, 3u + 3u + 2u + 2u * 4u);
  // No probes, no query.
  const Tree none;
  EXPECT_EQ(import_probes::firstAppeared({kFolders.modules, {}, {}}, none.query(), false), std::nullopt);
  EXPECT_EQ(none.asked, 0u);
}

TEST(ImportProbesTest, AStringFolderThatGainedANameIsSeenAndOneWithItsStampIsNotListed) {
  // The names of /v are out of order on purpose: what is kept must be sorted.
  std::map<std::string, Strings> listing = {{"/v", {"b.txt", "a.txt"}}, {"/w", {}}};
  std::size_t listed = 0;
  const import_probes::Lister list = [&](const std::string& folder) {
    ++listed;
    return listing[folder];
  };
  platform::FolderStamp stampV;
  stampV.entry.changeTime = 5;
  // /w has no stamp, so it can never be taken as unchanged and has to be listed at every check.
  std::map<std::string, std::optional<platform::FolderStamp>> stamps = {{"/v", stampV}, {"/w", std::nullopt}};
  const import_probes::FolderQuery stamp = [&](const Strings& paths) {
    std::vector<std::optional<platform::FolderStamp>> out;
    for (const std::string& path : paths) out.push_back(stamps[path]);
    return out;
  };

  const std::vector<StringFolder> kept = import_probes::listStringFolders({"/v", "/w"}, list, stamp);
  EXPECT_EQ(kept, (std::vector<StringFolder>{{"/v", {"a.txt", "b.txt"}, stampV}, {"/w", {}, std::nullopt}}));

  // Taking the names above listed both folders already, so the count starts afresh.
  listed = 0;
  EXPECT_EQ(import_probes::firstGained(kept, list, stamp), std::nullopt);
  EXPECT_EQ(listed, 1u) << "the folder with its stamp is not listed";
  // A name gone, or one renamed in place, changes no name kept.
  listing["/v"] = {"a.txt"};
  // A different stamp forces /v to be listed, so the answer now rests on its names alone.
  stamps["/v"]->entry.changeTime = 6;
  EXPECT_EQ(import_probes::firstGained(kept, list, stamp), std::nullopt);
  listing["/v"] = {"a.txt", "feature.txt"};
  EXPECT_EQ(import_probes::firstGained(kept, list, stamp), "/v");
  EXPECT_EQ(import_probes::firstGained(kept, list), "/v") << "with no stamps, every folder is listed";
  // /w was kept with no names, so a single x is a gain, while /v is back to names it held before.
  listing["/w"] = {"x"};
  listing["/v"] = {"a.txt"};
  EXPECT_EQ(import_probes::firstGained(kept, list, stamp), "/w");
}

TEST(ImportProbesTest, ProbesFromElsewhereFitOnlyTheCallsOwnFolders) {
  const Probes good = {kFolders.modules, {{"b.extra", 3}, {"cfg", 1}}, {{"/w/p/views", {"x"}, std::nullopt}}};
  EXPECT_TRUE(import_probes::fits(good, kFolders));
  // Each change is made to a fresh copy of good, so a refusal comes from that one change.
  const auto with = [&](auto change) {
    Probes p = good;
    change(p);
    return import_probes::fits(p, kFolders);
  };
  EXPECT_FALSE(with([](Probes& p) { p.folders.back() = "/etc"; }));
  EXPECT_FALSE(with([](Probes& p) { p.strings.front().path = "/home"; }));
  EXPECT_FALSE(with([](Probes& p) { p.strings.clear(); }));
  // Only three module folders exist, so 4 would reach past the end of the list; 0 says that no
  // folder was searched, which is no probe.
  EXPECT_FALSE(with([](Probes& p) { p.modules[0].folders = 4; }));
  EXPECT_FALSE(with([](Probes& p) { p.modules[0].folders = 0; }));
  // These names have empty parts or hold a separator, a colon or a line break. The backslash and
  // the drive form are refused with these POSIX folders too, as fits is not told which path rules
  // apply.
  for (const char* name : {"", "a..b", ".a", "a/b", "..", "a\\b", "c:x", "a\nb"}) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(with([&](Probes& p) { p.modules[0].module = name; }));
  }
}

}  // namespace
