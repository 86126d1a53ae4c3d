/*
 * Checks dub_description against outputs recorded from dub itself: the described packages, their
 * order, options, switches, command environments and summary lines. Most tests go through
 * described(), which feeds a recorded JSON text and options list to parse(), and then compare the
 * result field by field, picking packages with named() or root(). The compiler calls dub made
 * serve as a second measure: dubCall() brings a recorded line into the form of compileSwitches()
 * so that the two can be compared. Input that must be refused is made from one small valid
 * description by replacing a piece of it with changed().
 */
#include "dub_description.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dub_fixtures.h"
#include "error.h"

namespace {

using dub_description::CommandKind;
using dub_description::Description;
using dub_description::Package;
using dub_description::TargetType;
using Strings = std::vector<std::string>;

// The fixtures were recorded from dub 1.27 with ldmd2 on Linux, in packages
// below /tmp (written as /src in them): see tests/fixtures/dub/README.
std::string fixture(const std::string& name) { return dub_fixtures::read(name); }

Description described(const std::string& name) {
  // The noneroot fixture gets an empty options list, so no noneroot-debug.options is asked for;
  // app-debug reads both app-debug.json and app-debug.options. rfind with position 0 matches only
  // at the start of the name.
  const std::string options = name.rfind("noneroot", 0) == 0 ? "" : fixture(name + ".options");
  return dub_description::parse(fixture(name + ".json"), options);
}

// Returns a reference into d.packages, so the Description must outlive its use. An unknown name
// throws, which ends the test with the missing name in the message.
const Package& named(const Description& d, const std::string& name) {
  for (const Package& p : d.packages) {
    if (p.name == name) return p;
  }
  throw Error("no package " + name);
}

// Keeps the order of d.packages, which is the build order.
Strings namesOf(const Description& d) {
  Strings names;
  for (const Package& p : d.packages) names.push_back(p.name);
  return names;
}

TEST(DubDescriptionTest, BuildsDependenciesFirstEachOnceAndTheRootLast) {
  struct Case {
    std::string fixture;
    Strings order;
  };
  const std::vector<Case> cases = {
      // app needs lib, srclib (a sourceLibrary), meta (none, needing lib2)
      // and dep3: the folded two are no packages of their own.
      {"app-debug", {"dep3", "lib", "lib2", "app"}},
      {"rules-release", {"nodef", "warn", "rules"}},
      {"dynroot-debug", {"nodef", "dynroot"}},
      // A library root is built alone, as dub builds it.
      {"libroot-release", {"libroot"}},
      // A root of type none compiles nothing but is there for its needs.
      {"noneroot-debug", {"lib", "lib2", "noneroot"}},
  };
  for (const Case& c : cases) {
    const Description d = described(c.fixture);
    // Whole lists are compared in order, so a package built too late, listed twice or left
    // unfolded fails alike. For app-debug the list is dep3, lib, lib2, app, with meta and srclib
    // absent.
    EXPECT_EQ(namesOf(d), c.order) << c.fixture;
    EXPECT_EQ(d.root().name, d.rootPackage) << c.fixture;
  }
  const Description none = described("noneroot-debug");
  EXPECT_EQ(none.root().targetType, TargetType::none);
  EXPECT_TRUE(none.root().sources.empty());
  EXPECT_TRUE(none.root().options.empty());
  // Having no sources must not cost the root its dependencies: lib and lib2 are still to be built
  // for it.
  EXPECT_EQ(none.root().dependencies, (Strings{"lib", "lib2"}));
}

TEST(DubDescriptionTest, ReadsWhatEachPackageIsBuiltWith) {
  const Description d = described("app-debug");
  EXPECT_EQ(d.rootPackage, "app");
  EXPECT_EQ(d.configuration, "default");
  EXPECT_EQ(d.buildType, "debug");
  EXPECT_EQ(d.compiler, "ldc");
  EXPECT_TRUE(d.posix);
  EXPECT_FALSE(d.windows);

  const Package& app = d.root();
  EXPECT_EQ(app.version, "1.2.3");
  EXPECT_EQ(app.folder, "/src/app/");
  EXPECT_EQ(app.configuration, "default");
  EXPECT_EQ(app.targetType, TargetType::executable);
  EXPECT_EQ(app.targetPath, "/src/app/bin");
  EXPECT_EQ(app.targetName, "apprun");
  EXPECT_EQ(app.targetFileName, "apprun");
  // Folded packages have no entry in d.packages, so their share has to show up in this one:
  // srclib's util.d among the sources, its source folder among the import paths and Have_srclib
  // among the versions.
  EXPECT_EQ(app.folded, (Strings{"meta", "srclib"}));
  EXPECT_EQ(app.dependencies, (Strings{"dep3", "lib", "lib2"}));
  // The sourceLibrary's source is compiled with the program's; the
  // dependency's prebuilt archive goes to the final call.
  EXPECT_EQ(app.sources, (Strings{"/src/app/source/app.d", "/src/srclib/source/srclib/util.d"}));
  EXPECT_EQ(app.linkerFiles, (Strings{"/src/dep3/prebuilt/libextra.a"}));
  // One archive for each dependency, in the order of the dependencies list: dep3, lib, lib2. They
  // stay apart from linkerFiles, which holds the archive that came prebuilt.
  EXPECT_EQ(app.dependencyArchives, (Strings{"/src/dep3/libdep3.a", "/src/lib/liblib.a", "/src/lib2/liblib2.a"}));
  EXPECT_EQ(app.versions, (Strings{"AppVersion", "Have_app", "Have_meta", "Have_srclib", "Have_dep3", "Have_lib",
                                   "Have_lib2", "SrcLib", "FromDflag", "LibVersion"}));
  EXPECT_EQ(app.debugVersions, (Strings{"AppDebug", "L2Debug"}));
  // The expected paths mix forms with and without a trailing slash, and the comparison is exact,
  // so bringing them to one form in the parser would fail here. dub_memo.cc strips the slash
  // itself where it needs one spelling.
  EXPECT_EQ(app.importPaths, (Strings{"/src/app/source", "/src/app/extra", "/src/srclib/source", "/src/dep3/source/",
                                      "/src/lib/source/", "/src/lib2/source/"}));
  EXPECT_EQ(app.stringImportPaths, (Strings{"/src/app/views"}));
  EXPECT_EQ(app.dflags, (Strings{"-preview=dip1000", "-checkaction=context", "-preview=in", "-dip25"}));
  EXPECT_EQ(app.lflags, (Strings{"--as-needed", "-L/opt/nowhere"}));
  EXPECT_EQ(app.libs, (Strings{"z", "m"}));
  EXPECT_EQ(app.copyFiles, (Strings{"/src/app/views/data.txt"}));
  EXPECT_EQ(app.importFiles, (Strings{"/src/app/extra/extra_mod.d"}));
  EXPECT_EQ(app.stringImportFiles, (Strings{"/src/app/views/data.txt"}));
  // Variables expanded, $$ turned into $ for the shell.
  EXPECT_EQ(app.preGenerateCommands, (Strings{"echo pregen /src/app $HOME"}));
  EXPECT_EQ(app.preBuildCommands, (Strings{"env > /src/env-app.txt"}));
  // Unlike the package path in preGenerateCommands, $DUB_TARGET_NAME stays as written and is left
  // for the shell to expand when the command runs.
  EXPECT_EQ(app.postBuildCommands, (Strings{"echo post $DUB_TARGET_NAME", "env > /src/env-app-post.txt"}));
  EXPECT_EQ(app.options, (Strings{"debugMode", "debugInfo", "warnings", "deprecationErrors"}));

  // A dependency's library is built as a static library.
  const Package& lib = named(d, "lib");
  EXPECT_EQ(lib.version, "0.5.0");
  EXPECT_EQ(lib.configuration, "lib");
  EXPECT_EQ(lib.targetType, TargetType::staticLibrary);
  EXPECT_EQ(lib.targetFileName, "liblib.a");
  EXPECT_EQ(lib.preBuildCommands, (Strings{"echo prebuild-lib $DUB_PACKAGE"}));
  // A version need not be numeric: dub writes a branch with a leading ~, and the text is kept
  // whole.
  EXPECT_EQ(named(d, "lib2").version, "~master");
  EXPECT_EQ(named(d, "dep3").environments, (dub_description::Variables{{"QX_ENV_ALL", "all"}}));

  // On Linux a dynamic library's file takes a lib prefix and the ending .so, as the static library
  // above takes lib and .a, while the program's file name equals its target name.
  EXPECT_EQ(described("dynroot-debug").root().targetFileName, "libdynroot.so");
  EXPECT_EQ(described("libroot-release").root().targetType, TargetType::staticLibrary);
}

// Options as dub gives them to each package: the root's from the list, a
// dependency's worked out by dub's rules, each checked against the calls
// dub made.
TEST(DubDescriptionTest, GivesEachPackageTheOptionsDubBuildsItWith) {
  struct Case {
    std::string fixture;
    std::string package;
    Strings options;
  };
  // The lists are compared in order, so the order of the names matters as well as the set. Each
  // one follows the order of the option table in MapsEachBuildOptionAsDubDoesForDmd:
  // stackStomping, then warningsAsErrors, then pic for dynroot's nodef.
  const std::vector<Case> cases = {
      // lib: warnings as errors by default, and the root's
      // deprecationErrors handed down; the root's allowWarnings is its own.
      {"app-debug", "lib", {"debugMode", "debugInfo", "warningsAsErrors", "deprecationErrors"}},
      {"app-release", "lib", {"releaseMode", "inline", "optimize", "warningsAsErrors", "deprecationErrors"}},
      // dep3: its own betterC and optimize, debugInfo from its dflag -g,
      // allowWarnings and requireBoundsCheck of its own.
      {"app-debug", "dep3", {"debugMode", "debugInfo", "optimize", "warnings", "deprecationErrors", "betterC"}},
      {"app-release", "dep3",
       {"releaseMode", "debugInfo", "inline", "optimize", "warnings", "deprecationErrors", "betterC"}},
      // The root's disallowOptimization is its own, its lowmem is not handed
      // down, its ignoreUnknownPragmas is.
      {"rules-release", "rules", {"releaseMode", "inline", "ignoreUnknownPragmas", "warningsAsErrors", "lowmem"}},
      {"rules-release", "warn", {"releaseMode", "inline", "optimize", "ignoreUnknownPragmas", "warnings"}},
      // noDefaultFlags: no build type, warnings as errors still.
      {"rules-release", "nodef", {"stackStomping", "ignoreUnknownPragmas", "warningsAsErrors"}},
      // Unit tests are the root's alone.
      {"rules-unittest", "warn", {"debugMode", "debugInfo", "ignoreUnknownPragmas", "warnings"}},
      // A dynamic library is position independent, and so are its needs.
      {"dynroot-debug", "nodef", {"stackStomping", "warningsAsErrors", "pic"}},
  };
  for (const Case& c : cases) {
    // named() returns a reference into the temporary Description, which lives until this whole
    // expression has been evaluated. Binding the reference to a variable first would leave it
    // dangling.
    EXPECT_EQ(named(described(c.fixture), c.package).options, c.options) << c.fixture << " " << c.package;
  }
}

TEST(DubDescriptionTest, PutsTheSwitchesInOrderVersionsDebugImportsStringImportsOptionsDflags) {
  const Description d = described("app-debug");
  // Traced for lib: the versions, debug versions and import path come first, then debugMode,
  // debugInfo, warningsAsErrors and deprecationErrors as -debug -g -w -de, and its one dflag
  // -dip25 last.
  EXPECT_EQ(dub_description::compileSwitches(d, named(d, "lib")),
            (Strings{"-version=LibVersion", "-version=AppVersion", "-version=Have_lib", "-debug=AppDebug",
                     "-I/src/lib/source/", "-debug", "-g", "-w", "-de", "-dip25"}));
  const Description dyn = described("dynroot-debug");
  // The three switches after the import path come from nodef's options stackStomping,
  // warningsAsErrors and pic. There is no -debug or -g although the build is a debug one, since
  // the package opts out of the default flags.
  EXPECT_EQ(dub_description::compileSwitches(dyn, named(dyn, "nodef")),
            (Strings{"-version=Have_nodef", "-I/src/nodef/source/", "-gx", "-w", "-fPIC"}));
}

// What dub passed the compiler for a package, less what it adds of its own
// (-of, -c, -lib, -vcolumns, a library's -L lflags), its relative paths
// made absolute, and sorted: dub puts the dflags first.
struct DubCall {
  Strings switches;
  // Left in the order of the call, unlike the switches, because they are compared with
  // Package::sources as a list.
  Strings sources;
};

DubCall dubCall(const std::string& line, const std::string& rootFolder) {
  // Needs rootFolder to end in a slash. For /src/app/ the search starts at index 7, before the
  // final slash at 8, finds the slash at 4 and leaves /src/ as the parent.
  const std::string parent = rootFolder.substr(0, rootFolder.find_last_of('/', rootFolder.size() - 2) + 1);
  // With /src/app/ as the root, ../lib/source/ becomes /src/lib/source/ and source/app.d becomes
  // /src/app/source/app.d. One leading ../ is resolved, and any other path is taken as relative to
  // the root, so the recorded calls must name their files in these two ways.
  const auto absolute = [&](const std::string& p) { return p.rfind("../", 0) == 0 ? parent + p.substr(3) : rootFolder + p; };
  DubCall call;
  // Words are split at white space alone, with no handling of quotes, so a recorded call must not
  // hold a path with a space in it.
  std::istringstream words(line);
  std::string word;
  words >> word;  // the compiler
  while (words >> word) {
    // The tests are case-sensitive and -lib is matched whole, so -lowmem is not caught by -L or
    // -lib and stays among the switches.
    if (word.rfind("-of", 0) == 0 || word == "-c" || word == "-lib" || word == "-vcolumns" || word.rfind("-L", 0) == 0) {
      continue;
    }
    // Extraction never yields an empty word, so word[0] exists. Whatever does not start with a
    // dash counts as a source.
    if (word[0] != '-') {
      call.sources.push_back(absolute(word));
    } else if (word.rfind("-I", 0) == 0 || word.rfind("-J", 0) == 0) {
      // The two letters of the switch are set aside while the path behind them is resolved, then
      // put back: -I../lib/source/ becomes -I/src/lib/source/.
      call.switches.push_back(word.substr(0, 2) + absolute(word.substr(2)));
    } else {
      call.switches.push_back(word);
    }
  }
  std::sort(call.switches.begin(), call.switches.end());
  return call;
}

TEST(DubDescriptionTest, SwitchesAreThoseDubPassesTheCompilerForEachPackage) {
  for (const std::string name : {"app-debug", "app-release", "rules-release", "rules-unittest", "dynroot-debug"}) {
    SCOPED_TRACE(name);
    const Description d = described(name);
    // One stream is read across the whole package loop, so line n of the recording belongs to
    // package n of the build order. A change in that order would compare a package with another
    // one's call.
    std::istringstream calls(fixture(name + ".calls"));
    // The compiling calls come in build order, the final call after them.
    for (const Package& p : d.packages) {
      SCOPED_TRACE(p.name);
      std::string line;
      // A recording with too few lines ends the whole test here, as an ASSERT returns from the
      // function; going on would compare against an empty call.
      ASSERT_TRUE(std::getline(calls, line));
      // The root's folder is passed for every package, not the package's own, because dub ran
      // there and its relative paths start from it.
      const DubCall dub = dubCall(line, d.root().folder);
      Strings ours = dub_description::compileSwitches(d, p);
      // Sorting drops the order of the switches from this check; the test before this one covers
      // it. The sources below are compared unsorted.
      std::sort(ours.begin(), ours.end());
      EXPECT_EQ(ours, dub.switches);
      EXPECT_EQ(p.sources, dub.sources);
    }
  }
}

TEST(DubDescriptionTest, MapsEachBuildOptionAsDubDoesForDmd) {
  struct Case {
    std::string option;
    bool posix;
    Strings switches;
  };
  // An option can give one switch, several (_ddox gives two) or none. pic depends on the platform
  // and gives nothing when posix is false, and debugmode shows that names are case-sensitive and
  // that an unknown one gives an empty result here, where parse() would reject it.
  const std::vector<Case> cases = {
      {"debugMode", true, {"-debug"}},
      {"releaseMode", true, {"-release"}},
      {"coverage", true, {"-cov"}},
      {"debugInfo", true, {"-g"}},
      {"debugInfoC", true, {"-g"}},
      {"alwaysStackFrame", true, {"-gs"}},
      {"stackStomping", true, {"-gx"}},
      {"inline", true, {"-inline"}},
      {"noBoundsCheck", true, {"-boundscheck=off"}},
      {"optimize", true, {"-O"}},
      {"profile", true, {"-profile"}},
      {"unittests", true, {"-unittest"}},
      {"verbose", true, {"-v"}},
      {"ignoreUnknownPragmas", true, {"-ignore"}},
      {"syntaxOnly", true, {"-o-"}},
      {"warnings", true, {"-wi"}},
      {"warningsAsErrors", true, {"-w"}},
      {"ignoreDeprecations", true, {"-d"}},
      {"deprecationWarnings", true, {"-dw"}},
      {"deprecationErrors", true, {"-de"}},
      {"property", true, {"-property"}},
      {"profileGC", true, {"-profile=gc"}},
      {"betterC", true, {"-betterC"}},
      {"lowmem", true, {"-lowmem"}},
      {"_docs", true, {"-Dddocs"}},
      {"_ddox", true, {"-Xfdocs.json", "-Df__dummy.html"}},
      {"pic", true, {"-fPIC"}},
      {"pic", false, {}},
      {"debugmode", true, {}},
  };
  for (const Case& c : cases) {
    Strings got;
    // The switches come as string views and are copied into strings so that they can be compared
    // with the expected list.
    for (const std::string_view s : dub_description::optionSwitches(c.option, c.posix)) got.emplace_back(s);
    EXPECT_EQ(got, c.switches) << c.option << (c.posix ? " posix" : " windows");
  }
}

TEST(DubDescriptionTest, ReadsTheOptionsListWhateverSeparatesItsNames) {
  const std::string json = fixture("libroot-release.json");
  // The length 18 is needed for the text with a NUL in it: 11 characters of releaseMode, the NUL
  // and 6 of inline. Without it the string would end at the NUL and inline would be lost. The last
  // text shows that leading and repeated separators yield no empty names.
  for (const std::string& list : Strings{"releaseMode\ninline\n", "releaseMode\r\ninline\r\n", "releaseMode inline",
                                         std::string("releaseMode\0inline", 18), "\n\n releaseMode\t\tinline"}) {
    EXPECT_EQ(dub_description::parse(json, list).root().options, (Strings{"releaseMode", "inline"}));
  }
}

// A small description, in which each case below changes one piece.
const std::string kMinimal =
    R"({"rootPackage":"a","configuration":"application","buildType":"debug","platform":["linux","posix"],)"
    R"("packages":[{"name":"a","path":"/p/a/","version":"1.0.0","targetType":"executable"},)"
    R"({"name":"b","path":"/p/b/","version":"2.0.0","targetType":"library"}],)"
    R"("targets":[{"rootPackage":"a","packages":["a"],"dependencies":["b"],)"
    R"("buildSettings":{"targetType":2,"targetPath":"/p/a","targetName":"a","sourceFiles":["/p/a/app.d"]}},)"
    R"({"rootPackage":"b","packages":["b"],"dependencies":[],)"
    R"("buildSettings":{"targetType":6,"targetPath":"/p/b","targetName":"b","sourceFiles":["/p/b/b.d"]}}]})";

// Replaces the first occurrence only, so from must be long enough to pick out the right place.
// Removing "rootPackage":"a", takes the top-level field because it comes before the one in the
// first target; a later place needs more of its surroundings in the pattern.
std::string changed(std::string text, const std::string& from, const std::string& to) {
  const std::size_t at = text.find(from);
  EXPECT_NE(at, std::string::npos) << from;
  // EXPECT_NE records a failure without stopping, so the missing match has to be guarded against:
  // replace() with npos would throw.
  if (at != std::string::npos) text.replace(at, from.size(), to);
  return text;
}

TEST(DubDescriptionTest, TakesATargetTypeAsANumberOrAName) {
  struct Case {
    std::string targetType;
    TargetType type;
  };
  const std::vector<Case> cases = {
      {"2", TargetType::executable},        {"\"executable\"", TargetType::executable},
      {"7", TargetType::object},            {"\"dynamicLibrary\"", TargetType::dynamicLibrary},
      {"0", TargetType::autodetect},
  };
  for (const Case& c : cases) {
    // In kMinimal the packages give their type as a name and the build settings as a number. The
    // replaced field is the root target's, so both spellings are tried in the settings.
    const Description d = dub_description::parse(changed(kMinimal, R"("targetType":2)", "\"targetType\":" + c.targetType), "");
    EXPECT_EQ(d.root().targetType, c.type) << c.targetType;
  }
  EXPECT_EQ(dub_description::targetTypeName(TargetType::staticLibrary), "staticLibrary");
}

TEST(DubDescriptionTest, RejectsWhatIsNoDescriptionWithAMessage) {
  struct Case {
    // Used only to tell the cases apart in failure output.
    std::string name;
    std::string json;
    std::string options;
    std::string message;
  };
  const std::string noTargets =
      "dub describe: the description has no build targets; dub leaves them out when it cannot set up the build "
      "(dub build says why)";
  // Byte positions count from 1, so a text cut after 40 bytes fails at byte 41, while indices such
  // as targets[1] count from 0 and mean the target of b. Whole numbers outside the known types, 9
  // and -1, are reported as unknown, but 6.5 is reported as no target type at all. The cycle is
  // spelled out from the root back to itself: b is made to need a, which already needs b.
  const std::vector<Case> cases = {
      {"empty", "", "", "dub describe: the description is not JSON (at byte 1)"},
      {"cut short", kMinimal.substr(0, 40), "", "dub describe: the description is not JSON (at byte 41)"},
      {"dub's warning before it", "Warning\n" + kMinimal, "", "dub describe: the description is not JSON (at byte 1)"},
      {"a list", "[]", "", "dub describe: the description is not a JSON object"},
      {"a number out of range", changed(kMinimal, R"("targetType":6)", R"("targetType":1e999)"), "",
       "dub describe: the description holds a number out of range"},
      {"no root", changed(kMinimal, R"("rootPackage":"a",)", ""), "", "dub describe: rootPackage: missing"},
      {"root of another kind", changed(kMinimal, R"("rootPackage":"a")", R"("rootPackage":1)"), "",
       "dub describe: rootPackage: not a text"},
      {"no targets field", changed(kMinimal, R"("targets":[)", R"("targetz":[)"), "", "dub describe: targets: missing"},
      {"no targets", changed(kMinimal, kMinimal.substr(kMinimal.find("\"targets\"")), R"("targets":[]})"), "",
       noTargets},
      {"a target without settings", changed(kMinimal, R"("buildSettings":{"targetType":6)", R"("settings":{"targetType":6)"),
       "", "dub describe: targets[1].buildSettings: missing"},
      {"no sources field", changed(kMinimal, R"("sourceFiles":["/p/b/b.d"])", R"("x":[])"), "",
       "dub describe: targets[1].buildSettings.sourceFiles: missing"},
      {"sources of another kind", changed(kMinimal, R"(["/p/b/b.d"])", R"("/p/b/b.d")"), "",
       "dub describe: targets[1].buildSettings.sourceFiles: not a list of texts"},
      {"a number among the sources", changed(kMinimal, R"(["/p/b/b.d"])", R"(["/p/b/b.d",3])"), "",
       "dub describe: targets[1].buildSettings.sourceFiles: not a list of texts"},
      {"environments of another kind", changed(kMinimal, R"("targetName":"b",)", R"("targetName":"b","environments":{"X":1},)"),
       "", "dub describe: targets[1].buildSettings.environments: not an object of texts"},
      {"no target type", changed(kMinimal, R"("targetType":6,)", ""), "",
       "dub describe: targets[1].buildSettings.targetType: missing"},
      {"an unknown target number", changed(kMinimal, R"("targetType":6)", R"("targetType":9)"), "",
       "dub describe: targets[1].buildSettings.targetType: unknown target type 9"},
      {"a negative target number", changed(kMinimal, R"("targetType":6)", R"("targetType":-1)"), "",
       "dub describe: targets[1].buildSettings.targetType: unknown target type -1"},
      {"a fraction for a target type", changed(kMinimal, R"("targetType":6)", R"("targetType":6.5)"), "",
       "dub describe: targets[1].buildSettings.targetType: not a target type"},
      {"an unknown target name", changed(kMinimal, R"("targetType":"library")", R"("targetType":"archive")"), "",
       "dub describe: packages[1].targetType: unknown target type 'archive'"},
      {"an unknown option", kMinimal, "debugMode\nfastMode\n", "dub describe --data=options: unknown build option 'fastMode'"},
      {"an unknown recipe option", changed(kMinimal, R"("version":"2.0.0",)", R"("version":"2.0.0","options":["x"],)"),
       "", "dub describe: packages[1].options: unknown build option 'x'"},
      {"an unknown requirement",
       changed(kMinimal, R"("version":"2.0.0",)", R"("version":"2.0.0","buildRequirements":["allowAll"],)"), "",
       "dub describe: packages[1].buildRequirements: unknown build requirement 'allowAll'"},
      {"a target of no package", changed(kMinimal, R"({"rootPackage":"b")", R"({"rootPackage":"c")"), "",
       "dub describe: targets[1]: package 'c' is not among the packages"},
      {"a package twice", changed(kMinimal, R"({"name":"b")", R"({"name":"a")"), "",
       "dub describe: packages[1]: package 'a' appears twice"},
      {"a target twice", changed(kMinimal, R"({"rootPackage":"b","packages":["b"])", R"({"rootPackage":"a","packages":["a"])"),
       "", "dub describe: targets[1]: a second target for 'a'"},
      {"no root target", changed(kMinimal, R"("rootPackage":"a","configuration")", R"("rootPackage":"c","configuration")"),
       "", "dub describe: no target for the root package 'c'"},
      {"a dependency that is no target", changed(kMinimal, R"("dependencies":["b"])", R"("dependencies":["b","c"])"), "",
       "dub describe: target 'a' depends on 'c', which is no target"},
      {"a cycle", changed(kMinimal, R"("dependencies":[])", R"("dependencies":["a"])"), "",
       "dub describe: the targets depend on each other in a cycle: a -> b -> a"},
  };
  for (const Case& c : cases) {
    try {
      dub_description::parse(c.json, c.options);
      // Reached only when parse() returns. The failure is not fatal, so the remaining cases still
      // run.
      ADD_FAILURE() << c.name << ": no error";
    } catch (const Error& e) {
      // The whole message is compared, so rewording an error or changing the path it names has to
      // be matched in the table above.
      EXPECT_EQ(e.message(), c.message) << c.name;
    }
  }
}

// The environment dub gave a recipe's commands in a real `dub build`
// (release), against the function's.
std::map<std::string, std::string> recordedEnvironment(const std::string& name) {
  std::map<std::string, std::string> env;
  std::istringstream lines(fixture(name));
  std::string line;
  while (std::getline(lines, line)) {
    // Splits at the first equals sign, so a value may hold more of them: A=b=c gives A the value
    // b=c. A line without one, such as the rest of a value that spans lines, is skipped.
    const std::size_t eq = line.find('=');
    if (eq != std::string::npos) env[line.substr(0, eq)] = line.substr(eq + 1);
  }
  return env;
}

TEST(DubDescriptionTest, GivesCommandsTheVariablesDubGivesThem) {
  const Description d = described("app-release");
  // The order matters, as the fields are not named here: the compiler, the path of dub, then the
  // frontend version, which may be empty when it is not known.
  const dub_description::Tools tools{"ldmd2", "/usr/bin/dub", "2100"};
  struct Case {
    std::string recorded;
    std::string package;
    CommandKind kind;
    // dub's paths there are relative to the root's folder, where dub ran;
    // the archives of dependencies in SOURCE_FILES are dub's own.
    std::map<std::string, std::string> differ;
  };
  const std::vector<Case> cases = {
      {"env-app.txt",
       "app",
       CommandKind::preBuild,
       {{"IMPORT_PATHS",
         "/src/app/source /src/app/extra /src/srclib/source /src/dep3/source/ /src/lib/source/ /src/lib2/source/"},
        {"STRING_IMPORT_PATHS", "/src/app/views"},
        {"SOURCE_FILES", "/src/app/source/app.d /src/srclib/source/srclib/util.d /src/dep3/prebuilt/libextra.a"}}},
      {"env-app-post.txt",
       "app",
       CommandKind::postBuild,
       {{"IMPORT_PATHS",
         "/src/app/source /src/app/extra /src/srclib/source /src/dep3/source/ /src/lib/source/ /src/lib2/source/"},
        {"STRING_IMPORT_PATHS", "/src/app/views"},
        {"SOURCE_FILES", "/src/app/source/app.d /src/srclib/source/srclib/util.d /src/dep3/prebuilt/libextra.a"}}},
      {"env-dep3.txt",
       "dep3",
       CommandKind::preBuild,
       {{"IMPORT_PATHS", "/src/dep3/source/"},
        {"SOURCE_FILES", "/src/dep3/source/dep3/d3.d /src/dep3/prebuilt/libextra.a"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.recorded);
    const dub_description::Variables got = dub_description::commandEnvironment(d, named(d, c.package), c.kind, tools);
    std::map<std::string, std::string> ours;
    for (const auto& [name, value] : got) {
      // The result is a list of pairs and could hold a name twice, which copying it into a map
      // would hide. emplace() reports a name already there.
      EXPECT_TRUE(ours.emplace(name, value).second) << "twice: " << name;
    }
    // The check runs one way: each recorded variable must be in ours, but ours may hold more, such
    // as the package folders checked below.
    for (const auto& [name, value] : recordedEnvironment(c.recorded)) {
      const auto it = ours.find(name);
      // Has to be an ASSERT, because the iterator is dereferenced below and must not be the end.
      ASSERT_NE(it, ours.end()) << name;
      const auto differs = c.differ.find(name);
      // A value listed in differ replaces the recorded one. For env-dep3.txt that covers
      // IMPORT_PATHS and SOURCE_FILES, and the other variables must equal the recording.
      EXPECT_EQ(it->second, differs == c.differ.end() ? value : differs->second) << name;
    }
    // The documented recipe variables, which dub 1.27 puts in a command's
    // text only.
    EXPECT_EQ(ours["PACKAGE_DIR"], "/src/" + c.package);
    // The value has no trailing slash although the root's folder is /src/app/. Looking up a
    // missing name with [] gives an empty text, so an absent variable fails as a mismatch.
    EXPECT_EQ(ours["ROOT_PACKAGE_DIR"], "/src/app");
    // Expected for dep3's commands as well as app's, so a command is told the folders of packages
    // other than its own.
    EXPECT_EQ(ours["LIB2_PACKAGE_DIR"], "/src/lib2");
    EXPECT_EQ(ours["DUB"], "/usr/bin/dub");
    // Uses count() because [] would add the name it is asked for.
    EXPECT_EQ(ours.count("DFLAGS"), 0u);
  }
  // A recipe's own variables come last and over dub's.
  Description own = d;
  // The root is the last package, so back() is app. The change is made in the copy, which leaves d
  // as parsed for the check of the unknown version below.
  Package& app = own.packages.back();
  app.environments = {{"DC", "mine"}};
  // Both lists now set DC, and for a postBuild command this one is expected to win.
  app.postBuildEnvironments = {{"DC", "post"}};
  const dub_description::Variables pre = dub_description::commandEnvironment(own, app, CommandKind::preBuild, tools);
  const dub_description::Variables post = dub_description::commandEnvironment(own, app, CommandKind::postBuild, tools);
  EXPECT_EQ(std::count(pre.begin(), pre.end(), std::pair<std::string, std::string>("DC", "mine")), 1);
  EXPECT_EQ(std::count(post.begin(), post.end(), std::pair<std::string, std::string>("DC", "post")), 1);
  // An unknown frontend version is left out rather than guessed.
  const dub_description::Variables unknown =
      dub_description::commandEnvironment(d, d.root(), CommandKind::preBuild, {"ldmd2", "/usr/bin/dub", ""});
  // Here the frontend version was given as an empty text, and the variable must be absent, not
  // present with an empty value.
  EXPECT_TRUE(std::none_of(unknown.begin(), unknown.end(), [](const auto& v) { return v.first == "D_FRONTEND_VER"; }));
}

TEST(DubDescriptionTest, GivesTheCompilerCallsTheRecipesEnvironments) {
  const Description d = described("app-debug");
  // An exact match, so a variable that the recipe sets only for its commands would fail here if it
  // reached the compiler.
  EXPECT_EQ(dub_description::compilerEnvironment(d.root()),
            (dub_description::Variables{{"QX_ENV_ALL", "all"}, {"QX_ENV_BUILD", "build"}}));
}

TEST(DubDescriptionTest, NamesEachPackageAndTheRootsConfigurationWhenNotTheDefault) {
  const Description d = described("app-debug");
  struct Case {
    std::string package;
    std::string defaultConfiguration;
    std::string line;
  };
  // The configuration is named for the root alone and only when it differs from the default passed
  // in: lib is built in configuration lib, yet its line does not say so with other as the default.
  // The count takes in folded packages, so app has 2 sources, its own app.d and srclib's util.d.
  const std::vector<Case> cases = {
      {"app", "default", "Package app 1.2.3: 2 sources"},
      {"app", "", "Package app 1.2.3: 2 sources, configuration default"},
      {"app", "other", "Package app 1.2.3: 2 sources, configuration default"},
      {"lib", "other", "Package lib 0.5.0: 1 sources"},
      {"lib2", "default", "Package lib2 ~master: 1 sources"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dub_description::packageLine(d, named(d, c.package), c.defaultConfiguration), c.line);
  }
  const Description none = described("noneroot-debug");
  // Passing the root's own configuration as the default keeps the suffix off the line.
  EXPECT_EQ(dub_description::packageLine(none, none.root(), none.configuration), "Package noneroot ~master: 0 sources");
}

}  // namespace
