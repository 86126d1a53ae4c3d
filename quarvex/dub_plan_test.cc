/*
 * Checks how a dub description turns into the paths, switches, link pieces and source groups of a
 * build. Most tests parse a recorded description with described, pass it through layoutOf and
 * compare the resulting Layout with literal values. The Windows and unbuildable cases change
 * fields of a parsed description instead of needing a recording of their own. The grouping test
 * skips the description and feeds packages a Layout filled in by hand.
 */
#include "dub_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "command_line.h"
#include "dub_description.h"
#include "dub_fixtures.h"

namespace {

using dub_description::Description;
using Strings = std::vector<std::string>;

// The descriptions dub 1.27 printed for the recipes of tests/fixtures/dub,
// whose packages lay below /src; the calls dub made for them are beside
// them (<root>-<build type>.calls).
std::string fixture(const std::string& name) { return dub_fixtures::read(name); }

// Parsing needs two recordings of the same name: app-debug reads app-debug.json for the packages
// and app-debug.options for the options list.
Description described(const std::string& name) {
  return dub_description::parse(fixture(name + ".json"), fixture(name + ".options"));
}

// Pieces without a blank come back unchanged, which keeps the expected switches below readable as
// plain text.
std::string quoteWithBlank(const std::string& piece) {
  return piece.find(' ') == std::string::npos ? piece : quoteArgument(piece);
}

// Of these settings layout reads only the build type and the separator. The build type just names
// the state folder; the switches follow the description, so a release fixture is what makes a
// release layout.
dub_plan::Layout layoutOf(const Description& d, const std::string& buildType = "debug") {
  return dub_plan::layout(d, {buildType, "", "", '/', ".o"}, quoteWithBlank);
}

TEST(DubPlanTest, PlacesTheTargetWhereDubDoesAndTheStateBelowTheRecipesDubFolder) {
  const dub_plan::Layout l = layoutOf(described("app-debug"));
  EXPECT_EQ(l.folder, "/src/app");
  EXPECT_EQ(l.target, "/src/app/bin/apprun");
  EXPECT_EQ(l.targetFolder, "/src/app/bin");
  EXPECT_EQ(l.targetLabel, "bin/apprun");
  EXPECT_EQ(l.stateDir, "/src/app/.dub/quarvex/default-debug");
  EXPECT_EQ(l.stateDirRelative, ".dub/quarvex/default-debug");
  EXPECT_FALSE(l.library);
  EXPECT_EQ(l.packageNames, (Strings{"dep3", "lib", "lib2", "app"}));

  // The root's sources below its folder, the others named by the package
  // that holds them: a folded sourceLibrary's by its own.
  EXPECT_EQ(l.sources, (Strings{"/src/dep3/source/dep3/d3.d", "/src/lib/source/lib/core.d", "/src/lib2/source/lib2/m.d",
                                "/src/app/source/app.d", "/src/srclib/source/srclib/util.d"}));
  // A source below /src/app is labelled by its bare relative path, while the others get the owning
  // package's name, a colon and a blank in front.
  EXPECT_EQ(l.labels, (Strings{"dep3: source/dep3/d3.d", "lib: source/lib/core.d", "lib2: source/lib2/m.d",
                               "source/app.d", "srclib: source/srclib/util.d"}));
  // util.d is compiled with app but lies outside /src/app, so its path starts with srclib, the
  // package whose folder holds it.
  EXPECT_EQ(l.relative, (Strings{"source/dep3/d3.d", "source/lib/core.d", "source/lib2/m.d", "source/app.d",
                                 "srclib/source/srclib/util.d"}));
  // The last two entries are both 3: the folded source belongs to app's call although its label
  // names srclib.
  EXPECT_EQ(l.packageOf, (std::vector<std::size_t>{0, 1, 2, 3, 3}));
}

// The switches of each compiling call are those dub gave the package's own
// call (tests/fixtures/dub/app-debug.calls), with -vcolumns as dub adds it,
// but for the lflags that dub hands the archiver of a dependency, which only
// the link reads; the final call links as dub's link did.
TEST(DubPlanTest, GivesEachPackageDubsSwitchesAndTheLinkDubsLinkerPieces) {
  const Description d = described("app-debug");
  const dub_plan::Layout l = layoutOf(d);
  // Only dep3 and lib, the packages at index 0 and 1, are compared in full. They are compared as
  // sets, so the order of switches and any repeats go unchecked.
  const std::vector<std::set<std::string>> fromCalls = {
      {"-preview=in", "-debug", "-g", "-O", "-wi", "-de", "-betterC", "-version=FromDflag", "-version=AppVersion",
       "-version=Have_dep3", "-debug=AppDebug", "-I/src/dep3/source/", "-vcolumns"},
      {"-dip25", "-debug", "-g", "-w", "-de", "-version=LibVersion", "-version=AppVersion", "-version=Have_lib",
       "-debug=AppDebug", "-I/src/lib/source/", "-vcolumns"},
  };
  for (std::size_t p = 0; p < fromCalls.size(); ++p) {
    EXPECT_EQ(std::set<std::string>(l.switches[p].begin(), l.switches[p].end()), fromCalls[p]) << l.packageNames[p];
  }
  EXPECT_EQ(l.switches[3].back(), "-vcolumns");
  EXPECT_EQ(l.link.switches, (Strings{"-g"}));
  // The order matters to the linker: files first, then the added --no-as-needed, then the recipe's
  // lflags, then the libraries. The recipe's own --as-needed comes later, so it is the one in
  // force for -lz and -lm.
  EXPECT_EQ(l.link.after, (Strings{"/src/dep3/prebuilt/libextra.a", "-L--no-as-needed", "-L--as-needed",
                                   "-L-L/opt/nowhere", "-L-lz", "-L-lm"}));
  EXPECT_EQ(l.linkerFiles, (Strings{"/src/dep3/prebuilt/libextra.a"}));
}

TEST(DubPlanTest, ALibraryArchivesAndADynamicLibraryLinksShared) {
  const dub_plan::Layout lib = layoutOf(described("libroot-release"), "release");
  EXPECT_TRUE(lib.library);
  EXPECT_EQ(lib.target, "/src/libroot/liblibroot.a");
  // The root's own sources alone, as dub archives them, and none of the
  // linker's pieces.
  EXPECT_EQ(lib.sources, (Strings{"/src/libroot/source/libroot/x.d"}));
  EXPECT_EQ(lib.link.switches, (Strings{"-lib"}));
  // A library's layout skips the whole step that adds linker files, lflags and libs, so this stays
  // empty whatever the recipe names.
  EXPECT_TRUE(lib.link.after.empty());

  // A dynamic library does not count as library in the layout: it goes through the linking branch
  // and gets -shared after the root's own linker flags, unless it is already there.
  const dub_plan::Layout dyn = layoutOf(described("dynroot-debug"));
  EXPECT_FALSE(dyn.library);
  EXPECT_EQ(dyn.target, "/src/dynroot/libdynroot.so");
  EXPECT_EQ(dyn.link.switches, (Strings{"-g", "-shared"}));
  EXPECT_EQ(dyn.link.after, (Strings{"-L--no-as-needed"}));
  // The objects of every package end up in one shared object, so each package's switches need
  // -fPIC, not just the root's.
  for (const Strings& switches : dyn.switches) {
    EXPECT_NE(std::find(switches.begin(), switches.end(), "-fPIC"), switches.end());
  }
}

TEST(DubPlanTest, WindowsLibrariesAreFilesAndDmdIsToldSixtyFourBits) {
  // The POSIX recording is recast as Windows, so its paths keep their slashes. -m64 needs Windows,
  // dmd and x86_64 together; the architecture is left as recorded. Clearing posix drops
  // --no-as-needed, and windows turns the library z into z.lib instead of -L-lz.
  Description d = described("app-debug");
  d.windows = true;
  d.posix = false;
  d.platform = {"windows"};
  d.compiler = "dmd";
  const dub_plan::Layout l = layoutOf(d);
  EXPECT_EQ(l.link.switches, (Strings{"-g", "-m64"}));
  EXPECT_EQ(l.link.after, (Strings{"/src/dep3/prebuilt/libextra.a", "-L--as-needed", "-L-L/opt/nowhere", "z.lib",
                                   "m.lib"}));
  // -m64 is added just before -vcolumns, hence the place second from the end.
  for (const Strings& switches : l.switches) EXPECT_EQ(switches[switches.size() - 2], "-m64");
}

TEST(DubPlanTest, NamesTheRootsWhoseTargetLinksNothing) {
  Description d = described("app-debug");
  EXPECT_FALSE(dub_plan::unbuildable(d));
  // The root is the last package of this description, so changing the last one changes the type
  // that unbuildable looks at.
  d.packages.back().targetType = dub_description::TargetType::sourceLibrary;
  EXPECT_EQ(dub_plan::unbuildable(d),
            "the root package app is of target type sourceLibrary, which links nothing: quarvex builds programs and "
            "libraries");
}

TEST(DubPlanTest, LinkerFlagsAreThoseDubHandsTheLinkForEachCompiler) {
  for (const char* flag : {"-g", "-m64", "-betterC", "-L-lz", "-defaultlib=phobos2", "-Xcc=-pthread"}) {
    EXPECT_TRUE(dub_plan::isLinkerFlag("dmd", flag)) << flag;
    EXPECT_TRUE(dub_plan::isLinkerFlag("ldc", flag)) << flag;
  }
  // For ldc a leading double dash is cut to one before matching, so --flto=full meets the prefix
  // -flto. The dmd list has none of these, so the same flags must fail there.
  for (const char* flag : {"-flto=thin", "--flto=full", "-mtriple=x86_64-windows-msvc", "-static", "-link-defaultlib-shared"}) {
    EXPECT_TRUE(dub_plan::isLinkerFlag("ldc", flag)) << flag;
    EXPECT_FALSE(dub_plan::isLinkerFlag("dmd", flag)) << flag;
  }
  // Near misses are included: -lib and -g match only as whole flags, so -lib=x and -gx are
  // refused.
  for (const char* flag : {"-debug", "-O", "-version=X", "-I/src", "-lib=x", "-w", "-gx"}) {
    EXPECT_FALSE(dub_plan::isLinkerFlag("ldc", flag)) << flag;
  }
}

// Two packages that hold the same paths below their folders.
dub_plan::Layout twoPackages(std::size_t eachHolds) {
  // Only the fields that packages reads are filled; the separator keeps its default slash.
  dub_plan::Layout l;
  l.packageNames = {"a", "b"};
  l.switches = {{"-version=A"}, {"-version=B"}};
  for (std::size_t p = 0; p < 2; ++p) {
    // Counting down puts m60.d first, so the sources start out of byte order and the sorting in
    // packages has work to do. Byte order is not number order either: m10.d comes before m2.d.
    for (std::size_t i = eachHolds; i > 0; --i) {
      l.relative.push_back("source/m" + std::to_string(i) + ".d");
      l.sources.push_back("/" + l.packageNames[p] + "/" + l.relative.back());
      l.packageOf.push_back(p);
    }
  }
  return l;
}

TEST(DubPlanTest, GroupsNeverMixPackagesAndAreNamedApart) {
  const dub_plan::Layout l = twoPackages(60);
  const std::vector<build_plan::Package> split = dub_plan::packages(l, false);
  ASSERT_EQ(split.size(), 2u);
  std::set<std::string> ids;
  for (std::size_t p = 0; p < 2; ++p) {
    EXPECT_EQ(split[p].switches, l.switches[p]);
    // Sixty sources must be enough to split a package, or the checks on several groups below would
    // prove little.
    EXPECT_GE(split[p].groups.size(), 2u);
    std::size_t members = 0;
    for (const groups::Group& group : split[p].groups) {
      ids.insert(group.id);
      members += group.members.size();
      // Members are indexes into the layout's sources, not positions within the package: those of
      // b run from 60 to 119.
      for (const std::size_t m : group.members) EXPECT_EQ(l.packageOf[m], p);
      // In the byte order of their paths, whatever dub's order.
      EXPECT_TRUE(std::is_sorted(group.members.begin(), group.members.end(),
                                 [&l](std::size_t a, std::size_t b) { return l.relative[a] < l.relative[b]; }));
    }
    EXPECT_EQ(members, 60u);
  }
  // The set drops repeats, so the counts agree only when no id occurs twice, within a package or
  // across the two.
  EXPECT_EQ(ids.size(), split[0].groups.size() + split[1].groups.size());

  // One group a package when separate calls cannot split it.
  const std::vector<build_plan::Package> whole = dub_plan::packages(l, true);
  EXPECT_EQ(whole[0].groups.size(), 1u);
  EXPECT_EQ(whole[1].groups.size(), 1u);
  // Both groups hold the same relative paths, so only the package name put in front of them can
  // make the ids differ.
  EXPECT_NE(whole[0].groups[0].id, whole[1].groups[0].id);
}

}  // namespace
