// End-to-end tests of quarvex: the program runs in a fresh project folder with
// the fake compiler in place of dmd, and the tests compare what it printed, the
// status it ended with, and what the fake compiler recorded about its start.

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "harness.h"
#include "project.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using e2e::afterBanner;
using e2e::concat;
using e2e::dmdPathLine;
using e2e::Env;
using e2e::join;
using e2e::Project;
using e2e::sorted;
using e2e::Strings;
using e2e::target;
using Record = e2e::CompilerRecord;

// Expected usage text, compared byte for byte after the banner, so the leading blank of each line
// counts. A run without arguments (status 2) and the help switches (status 0) print it alone; a
// configuration file that does not exist (status 2) puts its own message and an empty line before
// it.
const Strings kUsage = {
    " Usage: Quarvex.exe [configure_file] [/Q]",
    " [configure_file] is your project configuration file.",
    " [/Q] means quiet. No configuration needed, using default.",
    " For example : Quarvex.exe ovkdebug.ini",
    " You can use /Q or create a blank file as well.",
};

// Separates the entries of LIB and PATH values that the tests build themselves. Windows paths hold
// a colon after the drive letter, so under wine the list needs the semicolon.
char listSeparator() { return target().wine ? ';' : ':'; }

// The directories expected at the front of the compiler's LIB. The LIB test cuts the first
// directory off at the first separator, so this value has to stay a list joined by what
// listSeparator() returns.
std::string defaultLibPath() { return target().wine ? R"(c:\dmd\lib;c:\dm\lib)" : "/usr/local/lib:/usr/lib"; }

// The fixed location as the program prints it. File operations on the same place go through
// target().fallbackCompilerHostPath(), since a wine path means nothing to the host's file
// functions.
std::string fallbackCompiler() { return target().wine ? R"(c:\dmd\bin\dmd.exe)" : "/usr/bin/dmd"; }

// The lines of a run that got as far as the build, after the banner.
struct Expected {
  std::string startDir = {};   // shown
  // Stays empty when dmdcmd names an existing compiler by its path, because such a run prints
  // nothing about the compiler.
  Strings compilerLines = {};  // what the compiler check and search print
  // Used twice by render: in the line that names the build, and as the name of the output folder
  // below the working directory.
  std::string buildType = "debug";
  Strings walkLines = {};  // a walk error's message, link loops, unused exclusion items
  std::size_t count = 1;
  Strings relayed = {};      // the compiler's relayed lines and the runner's messages
  std::string workDir = {};  // shown; the start directory when empty
  // Set when the configuration names an output file. Left false, render expects the two closing
  // lines that say where the unnamed output goes.
  bool outputFile = false;
};

// Builds the whole output after the banner in the order the program prints it, so a test only sets
// what differs from a plain debug build. With startDir /r and nothing else set, the result is the
// two path lines, "Build debug version", "Total source files 1", an empty line, "Quit now, files
// are generated in /r/debug" and the two lines about the missing output file name.
std::string render(const Expected& e) {
  // With subdir the path line still names the folder the run started in, while the closing lines
  // name the folder it moved to. That is why the two are separate fields; most tests leave workDir
  // empty and get the start directory for both.
  const std::string work = e.workDir.empty() ? e.startDir : e.workDir;
  Strings ls = concat({{e2e::executePathLine(), e2e::currentPathLine(e.startDir)}, e.compilerLines});
  ls.push_back("Build " + e.buildType + " version");
  // Messages of the walk come between the build line and the count, because the count can be
  // printed only when the walk has ended.
  ls = concat({ls, e.walkLines});
  ls.push_back("Total source files " + std::to_string(e.count));
  ls = concat({ls, e.relayed});
  ls.push_back("");
  ls.push_back("Quit now, files are generated in " + join(work, e.buildType));
  if (!e.outputFile) {
    ls.push_back("Since you didn't specify an output file name,");
    ls.push_back("The output file is generated in " + work);
  }
  return e2e::lines(ls);
}

// The two path lines and what follows them, for runs that stop early.
std::string stopped(const std::string& startDir, const Strings& rest) {
  // Nothing is added after the given lines, so a comparison with this text also proves that a
  // stopped run prints no closing lines about generated files.
  return e2e::lines(concat({{e2e::executePathLine(), e2e::currentPathLine(startDir)}, rest}));
}

// A compiler in the current directory is reported by its bare name, without a folder. Tests use
// this to tell it from a copy found along PATH, which is reported with the folder of its entry.
std::string foundInCurrentDirectory() { return dmdPathLine(target().compilerName()); }

// The sources of a record: the arguments after the three switches of the
// build type.
Strings sourcesOf(const Record& r) {
  // A compiler that did not start leaves too few arguments to skip three of them. The empty list
  // then makes the caller's comparison fail instead of forming an iterator past the end. The
  // result is the sources alone only for configurations without compile flags, link flags, output
  // file, libraries or extra objects, since those would be returned as well.
  if (r.args.size() < 3) return {};
  return Strings(r.args.begin() + 3, r.args.end());
}

// The full argument list of a debug build with no optional piece. Callers compare it in order, so
// with more than one source the list has to follow the order of the walk.
Strings debugArgs(const Strings& sources) { return concat({{"-g", "-debug", "-oddebug"}, sources}); }

// The lines of an output that report an exclusion item that matched nothing.
Strings noticesOf(const std::string& out) {
  Strings found;
  for (const std::string& line : e2e::linesOf(out)) {
    // The text looked for is common to the excludeddir and the excludedfiles notices, so both
    // kinds are found, and they are returned in the order they were printed.
    if (line.find("' matched nothing") != std::string::npos) found.push_back(line);
  }
  return found;
}

// ---------------------------------------------------------------------------
// Command line and run sequence

TEST(QuarvexCommandLine, NoArgumentPrintsBannerAndUsage) {
  Project p;
  // Compiler and source are both in place, so the missing record below comes from the missing
  // argument and not from having nothing to build or nothing to build with.
  p.addCompiler();
  p.write("app.d");
  const e2e::RunResult r = p.run({});
  EXPECT_EQ(afterBanner(r.out), e2e::lines(kUsage));
  // The tests tell the ways a run can end by its status: 2 when the command line gives no usable
  // configuration, 3 when the run stops before the build, 4 when the compiler failed or could not
  // be run to its end, and 0 otherwise.
  EXPECT_EQ(r.status, 2);
  EXPECT_FALSE(p.record().present);
}

TEST(QuarvexCommandLine, MissingConfigurationFilePrintsItsNameAndUsage) {
  struct Case {
    const char* arg;
    const char* line;
  };
  // An empty argument is still an argument: it is reported as a file with an empty name, unlike a
  // run with no argument at all, which prints the usage without a message.
  for (const Case& c : {Case{"nope.ini", "File \"nope.ini\" not found."}, Case{"", "File \"\" not found."}}) {
    SCOPED_TRACE(c.arg);
    Project p;
    p.addCompiler();
    p.write("app.d");
    const e2e::RunResult r = p.run({c.arg});
    EXPECT_EQ(afterBanner(r.out), e2e::lines(concat({{c.line, ""}, kUsage})));
    EXPECT_EQ(r.status, 2);
    EXPECT_FALSE(p.record().present);
  }
}

TEST(QuarvexCommandLine, HelpAndVersionEndWellUnlessAFileHasTheirName) {
  struct Case {
    const char* arg;
    bool usage;
  };
  for (const Case& c : {Case{"--help", true}, Case{"-h", true}, Case{"/?", true}, Case{"--version", false}}) {
    SCOPED_TRACE(c.arg);
    Project p;
    p.addCompiler();
    p.write("app.d");
    // The second argument shows that /Q neither silences the help text nor turns the run into a
    // build when it follows one of these switches.
    const e2e::RunResult r = p.run({c.arg, "/Q"});
    EXPECT_EQ(afterBanner(r.out), c.usage ? e2e::lines(kUsage) : "");
    EXPECT_EQ(r.status, 0);
    EXPECT_FALSE(p.record().present);
  }
  // A file of that name is a configuration file like any other.
  Project p;
  p.addCompiler();
  p.write("app.d");
  // The file asks for a release build. If "-h" were taken as the switch the usage would be
  // printed, and if the file were ignored the build would be a debug one, so the expected output
  // rules out both.
  p.write("-h", "debug=0\n");
  const e2e::RunResult r = p.run({"-h"});
  EXPECT_EQ(afterBanner(r.out),
            render({.startDir = p.shown(), .compilerLines = {foundInCurrentDirectory()}, .buildType = "release"}));
  EXPECT_EQ(r.status, 0);
}

TEST(QuarvexCommandLine, QuietSwitchInEitherCaseBuildsWithDefaults) {
  for (const char* sw : {"/Q", "/q"}) {
    SCOPED_TRACE(sw);
    Project p;
    p.addCompiler();
    p.write("app.d");
    const e2e::RunResult r = p.run({sw});
    EXPECT_EQ(afterBanner(r.out), render({.startDir = p.shown(), .compilerLines = {foundInCurrentDirectory()}}));
    EXPECT_EQ(r.status, 0);
    const Record rec = p.record();
    ASSERT_TRUE(rec.present);
    EXPECT_EQ(rec.args, debugArgs({join(p.shown(), "app.d")}));
    EXPECT_EQ(rec.cwd, p.shown());
    EXPECT_TRUE(fs::is_directory(p.host("debug")));
  }
}

TEST(QuarvexCommandLine, OnlyTheFirstArgumentCounts) {
  struct Case {
    Strings args;
    const char* buildType;
    // Right after the banner: an argument after the file that is none of
    // the known switches.
    Strings notices;
  };
  // The file asks for a release build, so the build type shows whether it
  // was read.
  for (const Case& c : {Case{{"release.ini", "/Q"}, "release", {}},
                        Case{{"/Q", "release.ini"}, "debug", {"unknown option 'release.ini', ignored"}},
                        Case{{"release.ini", "other.ini"}, "release", {"unknown option 'other.ini', ignored"}},
                        Case{{"release.ini", "-j", "4", "--verbos"},
                             "release",
                             {"unknown option '-j', ignored", "unknown option '4', ignored",
                              "unknown option '--verbos', ignored"}}}) {
    // The trace reads two arguments, so a case added to this table needs at least two.
    SCOPED_TRACE(c.args[0] + " " + c.args[1]);
    Project p;
    p.addCompiler();
    p.write("app.d");
    p.write("release.ini", "debug=0\n");
    p.write("other.ini", "debug=1\n");
    const e2e::RunResult r = p.run(c.args);
    // The notices stand directly after the banner, before the two path lines that begin render's
    // text. In the first case /Q after the file is a known switch, so the list of notices is empty
    // and nothing may come before the path lines.
    EXPECT_EQ(afterBanner(r.out),
              e2e::lines(c.notices) + render({.startDir = p.shown(), .compilerLines = {foundInCurrentDirectory()}, .buildType = c.buildType}));
    EXPECT_EQ(r.status, 0);
  }
}

TEST(QuarvexCommandLine, DirectoryAsConfigurationFileStopsAfterThePathLines) {
  Project p;
  p.addCompiler();
  p.write("app.d");
  // A directory exists, so the run gets past the check that would end in the usage and status 2.
  // It fails when the configuration is read, after the path lines are printed, and ends with
  // status 3.
  p.mkdir("cfgdir");
  const e2e::RunResult r = p.run({"cfgdir"});
  EXPECT_EQ(afterBanner(r.out), stopped(p.shown(), {"file 'cfgdir' not found"}));
  EXPECT_EQ(r.status, 3);
  EXPECT_FALSE(p.record().present);
}

TEST(QuarvexRun, NoSourcesStopsBeforeTheBuild) {
  Project p;
  p.addCompiler();
  p.write("README");
  // The name holds ".d" but ends in .txt. Counting it as a source would make the total 1 and start
  // the compiler.
  p.write("notes.d.txt");
  const e2e::RunResult r = p.run({"/Q"});
  EXPECT_EQ(afterBanner(r.out), stopped(p.shown(), {foundInCurrentDirectory(), "Build debug version",
                                                    "Total source files 0", "No D source file found. Quit now"}));
  EXPECT_EQ(r.status, 3);
  EXPECT_FALSE(p.record().present);
  // The output folder is made for a build only; a run that finds no source leaves the project
  // folder without it.
  EXPECT_FALSE(p.exists("debug"));
}

TEST(QuarvexRun, PrintsProjectPathWithPercentBlankAndNonAsciiUnchanged) {
  Project p;
  // The per cent signs would be read as conversions if the path were ever used as a format string,
  // the blank would split an argument left unquoted, and the two bytes of the UTF-8 letter would
  // change in a wrong conversion between encodings.
  const std::string proj = "100% Zo\xC3\xAB %s";
  p.addCompiler(proj);
  p.write(proj + "/app.d");
  const e2e::RunResult r = p.run({"/Q"}, {}, proj);
  EXPECT_EQ(afterBanner(r.out), render({.startDir = p.shown(proj), .compilerLines = {foundInCurrentDirectory()}}));
  EXPECT_EQ(r.status, 0);
  const Record rec = p.record(proj);
  ASSERT_TRUE(rec.present);
  EXPECT_EQ(rec.args, debugArgs({join(p.shown(proj), "app.d")}));
}

// ---------------------------------------------------------------------------
// Configuration file

TEST(QuarvexConfig, SubdirMovesTheProjectButNotTheStartDirectoryLine) {
  Project p;
  // The compiler lies outside the folder that the run moves to, so it has to be found along PATH
  // and is reported with its folder. The file top.d is above the moved root and must not be
  // counted.
  p.addCompiler("bin");
  p.write("top.d");
  p.write("src/gen/app.d");
  // Repeated subdir lines add up instead of replacing each other: the first enters src, the second
  // enters gen below it, which gives src/gen as the project root.
  p.write("build.ini", "subdir=src\nsubdir=gen\n");
  const e2e::RunResult r = p.run({"build.ini"}, {{"PATH", target().pathList({p.host("bin")})}});
  const std::string work = join(join(p.shown(), "src"), "gen");
  EXPECT_EQ(afterBanner(r.out), render({.startDir = p.shown(),
                                        .compilerLines = {dmdPathLine(join(p.shown("bin"), target().compilerName()))},
                                        .workDir = work}));
  EXPECT_EQ(r.status, 0);
  const Record rec = p.record("bin");
  ASSERT_TRUE(rec.present);
  EXPECT_EQ(rec.args, debugArgs({join(work, "app.d")}));
  EXPECT_EQ(rec.cwd, work);
  EXPECT_TRUE(fs::is_directory(p.host("src/gen/debug")));
  EXPECT_FALSE(p.exists("debug"));
}

TEST(QuarvexConfig, SubdirLooksForTheCompilerInTheMovedDirectory) {
  Project p;
  // The only copy is in src, while the run starts one level above. Finding it by its bare name
  // shows that the search takes place after the subdir line has moved the project.
  p.addCompiler("src");
  p.write("src/app.d");
  p.write("build.ini", "subdir=src\n");
  const e2e::RunResult r = p.run({"build.ini"});
  EXPECT_EQ(afterBanner(r.out), render({.startDir = p.shown(),
                                        .compilerLines = {foundInCurrentDirectory()},
                                        .workDir = p.shown("src")}));
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(p.record("src").present);
}

TEST(QuarvexConfig, MissingSubdirStopsWithItsPathAndReason) {
  Project p;
  p.addCompiler();
  p.write("app.d");
  // The second line shows that reading ends at the failed subdir: the output stops with the error,
  // with no build line of either type.
  p.write("build.ini", "subdir=nope\ndebug=0\n");
  const e2e::RunResult r = p.run({"build.ini"});
  EXPECT_EQ(afterBanner(r.out), stopped(p.shown(), {join(p.shown(), "nope") + ": file not found"}));
  EXPECT_EQ(r.status, 3);
  EXPECT_FALSE(p.record().present);
}

TEST(QuarvexConfig, PathsHoldingANulByteNameNothing) {
  // The system calls would read such a value only up to its NUL: the subdir
  // would enter src, and a walk below it would find src again at every level.
  {
    Project p;
    p.addCompiler();
    p.write("src/app.d");
    // The s suffix makes a std::string that keeps the NUL and what follows it. As a plain literal
    // the text would end at the NUL, the file would say just "subdir=src", and the run would
    // succeed.
    p.write("build.ini", "subdir=src\0zz\n"s);
    const e2e::RunResult r = p.run({"build.ini"});
    EXPECT_EQ(afterBanner(r.out), stopped(p.shown(), {join(p.shown(), "src\0zz"s) + ": invalid parameter"}));
    EXPECT_EQ(r.status, 3);
  }
  // A compiler path cut at its NUL would start the compiler without its
  // switches and sources, and report success.
  {
    Project p;
    p.addCompiler();
    p.write("app.d");
    // With the NUL kept, the value names no file, so the run reports it whole and searches
    // instead. The search finds the copy in the project folder, whose name equals the part before
    // the NUL, and that is why the expected lines matter more here than the status.
    p.write("build.ini", "dmdcmd=" + target().compilerName() + "\0zzz\n"s);
    const e2e::RunResult r = p.run({"build.ini"});
    EXPECT_EQ(afterBanner(r.out),
              render({.startDir = p.shown(),
                      .compilerLines = {"The dmd.exe you specified not exists",
                                        "dmdcmd=" + target().compilerName() + "\0zzz names nothing: searching for a compiler instead"s,
                                        foundInCurrentDirectory()}}));
    EXPECT_EQ(r.status, 0);
  }
}

TEST(QuarvexConfig, AppliesLinesEndedByCarriageReturnsAloneAndALastLineWithoutEnd) {
  Project p;
  p.addCompiler();
  p.write("app.d");
  // If only line feeds ended a line, the whole file would be one comment and the run would be a
  // plain debug build. The last value has no line end after it and still has to reach the
  // compiler.
  p.write("build.ini", "# release build\rdebug=0\rcompileflag=-w\rouputfile=app.exe");
  const e2e::RunResult r = p.run({"build.ini"});
  EXPECT_EQ(afterBanner(r.out), render({.startDir = p.shown(),
                                        .compilerLines = {foundInCurrentDirectory()},
                                        .buildType = "release",
                                        .outputFile = true}));
  EXPECT_EQ(r.status, 0);
  const Record rec = p.record();
  ASSERT_TRUE(rec.present);
  // Joining to an empty first part yields a leading separator, so this is -of./release/app.exe
  // natively and -of.\release\app.exe under wine: a path relative to the folder the compiler runs
  // in.
  const std::string of = "-of." + join(join("", "release"), "app.exe");
  EXPECT_EQ(rec.args, (Strings{"-release", "-O", "-odrelease", "-w", of, join(p.shown(), "app.d")}));
}

TEST(QuarvexConfig, FileWithAByteOrderMarkAndCrLfBuildsAsWithout) {
  Project p;
  p.addCompiler("src");
  p.write("src/app.d");
  p.write("plain.ini", "subdir=src\ndebug=0\nouputfile=app\n");
  // A byte order mark left in place would become part of the first key, so subdir would go
  // unrecognised and the compiler in src would not be found. A carriage return left in place would
  // become part of each value, such as the folder name.
  p.write("notepad.ini", "\xEF\xBB\xBFsubdir=src\r\ndebug=0\r\nouputfile=app\r\n");
  const e2e::RunResult plain = p.run({"plain.ini"});
  // Read before the second run starts, because both runs use the same compiler copy and preparing
  // a run removes the record of the run before.
  const Record plainRecord = p.record("src");
  const e2e::RunResult notepad = p.run({"notepad.ini"});
  EXPECT_EQ(afterBanner(notepad.out), afterBanner(plain.out));
  EXPECT_EQ(afterBanner(notepad.out), render({.startDir = p.shown(),
                                              .compilerLines = {foundInCurrentDirectory()},
                                              .buildType = "release",
                                              .workDir = p.shown("src"),
                                              .outputFile = true}));
  EXPECT_EQ(notepad.status, 0);
  EXPECT_EQ(p.record("src").args, plainRecord.args);
  EXPECT_EQ(p.record("src").cwd, p.shown("src"));
}

TEST(QuarvexConfig, NamesUnknownKeysAndOnOffValuesThatAreNeitherWhileReading) {
  Project p;
  p.addCompiler();
  p.write("app.d");
  p.write("build.ini", "# spelled as people do\noutputfile=app\ncompilflag=-w\ndebug=yes\n");
  const e2e::RunResult r = p.run({"build.ini"});
  EXPECT_EQ(afterBanner(r.out), render({.startDir = p.shown(),
                                        .compilerLines = {"build.ini: line 3: unknown key 'compilflag', line ignored",
                                                          "build.ini: line 4: 'yes' is neither 1 nor true, so debug is off",
                                                          foundInCurrentDirectory()},
                                        .buildType = "release",
                                        .outputFile = true}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(p.record().args,
            (Strings{"-release", "-O", "-odrelease", "-of." + join(join("", "release"), "app"), join(p.shown(), "app.d")}));
}

TEST(QuarvexConfig, ExcludedDirectoriesAreFullPathsBelowTheFinalProjectRoot) {
  struct Case {
    const char* name;
    std::string config;
    Strings files;
    Strings collected;  // relative to the final project root
    std::string root = {};
    Strings notices = {};  // items that excluded nothing
  };
  const std::string toolsGen = join("tools", "gen");
  // An item names one path below the project root, not a folder name to look for at any depth:
  // "tests" removes tests/t.d but keeps sub/tests/deep.d. In the last case "gen" is read before
  // subdir=src and still means src/gen, so the items are resolved only after the root is final;
  // gen/top.d is then outside the project altogether.
  const Case cases[] = {
      {"relative to the root only",
       "excludeddir=tests " + toolsGen + "\n",
       {"app.d", "tests/t.d", "tools/gen/g.d", "tools/keep.d", "sub/tests/deep.d"},
       {"app.d", join("tools", "keep.d"), join(join("sub", "tests"), "deep.d")}},
      {"a later line replaces the list",
       "excludeddir=sub\nexcludeddir=tests\n",
       {"app.d", "tests/t.d", "sub/s.d"},
       {"app.d", join("sub", "s.d")}},
      {"compared exactly but for a trailing separator",
       "excludeddir=Tests tools" + std::string(1, target().sep()) + "\n",
       {"app.d", "tests/t.d", "tools/x.d"},
       {"app.d", join("tests", "t.d")},
       {},
       {"excludeddir item 'Tests' matched nothing"}},
      {"relative to the root that subdir sets, whatever the line order",
       "excludeddir=gen\nsubdir=src\n",
       {"src/app.d", "src/gen/g.d", "gen/top.d"},
       {"app.d"},
       "src"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Project p;
    const std::string bin = p.addCompiler("bin");
    for (const auto& f : c.files) p.write(f);
    p.write("build.ini", c.config);
    const e2e::RunResult r = p.run({"build.ini"}, {{"PATH", target().pathList({p.host("bin")})}});
    EXPECT_EQ(r.status, 0) << r.out;
    // Expected paths are built from the root that subdir leads to, because the compiler gets full
    // paths.
    const std::string root = c.root.empty() ? p.shown() : p.shown(c.root);
    Strings expected;
    for (const auto& f : c.collected) expected.push_back(join(root, f));
    // Both sides are sorted, since the order in which a folder lists its entries is up to the file
    // system.
    EXPECT_EQ(sorted(sourcesOf(p.record("bin"))), sorted(expected));
    EXPECT_EQ(noticesOf(r.out), c.notices);
  }
}

// ---------------------------------------------------------------------------
// Library path and compiler location

TEST(QuarvexEnvironment, LibIsTheDefaultFollowedByTheInheritedValue) {
  const std::string sep(1, listSeparator());
  // Ends in a separator and repeats a default directory: both kept as given.
  const std::string inherited = defaultLibPath().substr(0, defaultLibPath().find(sep[0])) + sep + "extra" + sep;
  struct Case {
    const char* name;
    // No value means that the variable is removed from the run's environment, which is a different
    // case from a variable that is set but empty. Both have to give the default without a trailing
    // separator.
    std::optional<std::string> lib;
    std::string expected;
  };
  // Natively the default is /usr/local/lib:/usr/lib, so the inherited value is
  // /usr/local/lib:extra: and the compiler must see /usr/local/lib:/usr/lib:/usr/local/lib:extra:
  // with the repeated directory and the final colon untouched.
  const Case cases[] = {
      {"unset", std::nullopt, defaultLibPath()},
      {"empty", std::string(), defaultLibPath()},
      {"set", inherited, defaultLibPath() + sep + inherited},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Project p;
    p.addCompiler();
    p.write("app.d");
    const e2e::RunResult r = p.run({"/Q"}, {{"LIB", c.lib}});
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(p.record().lib, c.expected);
  }
}

TEST(QuarvexEnvironment, ConfiguredCompilerThatExistsIsUsedSilently) {
  Project p;
  p.addCompiler();  // in the current directory, and passed over
  p.addCompiler("bin");
  p.write("app.d");
  const std::string dmd = join(p.shown("bin"), target().compilerName());
  // The blanks around the equals sign are not part of the key or the value; a value that kept its
  // leading blank would name no file and start the search.
  p.write("build.ini", "dmdcmd = " + dmd + "\n");
  const e2e::RunResult r = p.run({"build.ini"});
  EXPECT_EQ(afterBanner(r.out), render({.startDir = p.shown()}));
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(p.record("bin").present);
  EXPECT_FALSE(p.record().present);
}

TEST(QuarvexEnvironment, MissingConfiguredCompilerFallsBackToTheSearch) {
  Project p;
  p.addCompiler();
  p.write("app.d");
  // The folder is never made, so the configured path names nothing. The run says so in two lines,
  // goes on to the search, and succeeds with the copy in the project folder.
  const std::string configured = join(p.shown("nowhere"), target().compilerName());
  p.write("build.ini", "dmdcmd=" + configured + "\n");
  const e2e::RunResult r = p.run({"build.ini"});
  EXPECT_EQ(afterBanner(r.out),
            render({.startDir = p.shown(),
                    .compilerLines = {"The dmd.exe you specified not exists",
                                      "dmdcmd=" + configured + " names nothing: searching for a compiler instead",
                                      foundInCurrentDirectory()}}));
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(p.record().present);
}

TEST(QuarvexEnvironment, ConfiguredProgramNameIsLookedUpAlongPath) {
  // dmdcmd=ldmd2 runs ldmd2 (ldmd2.exe on Windows), not the dmd that the
  // search would find first.
  Project p;
  // This copy carries the name the search looks for first, in the place it looks first. Its
  // missing record at the end proves that a configured name replaces the search.
  p.addCompiler();
  const std::string name = target().wine ? "ldmd2.exe" : "ldmd2";
  // A folder with the program's name stands in the first PATH entry. The lookup has to pass it
  // over and go on to b2, as the search for dmd does.
  p.mkdir("b1/" + name);
  p.addCompiler("b2", std::nullopt, name);
  p.write("app.d");
  p.write("build.ini", "dmdcmd=ldmd2\n");
  const e2e::RunResult r = p.run({"build.ini"}, {{"PATH", target().pathList({p.host("b1"), p.host("b2")})}});
  EXPECT_EQ(afterBanner(r.out), render({.startDir = p.shown(), .compilerLines = {dmdPathLine(join(p.shown("b2"), name))}}));
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(p.record("b2").present);
  EXPECT_FALSE(p.record().present);
}

TEST(QuarvexEnvironment, CompilerInTheCurrentDirectoryIsPreferredToPath) {
  Project p;
  p.addCompiler();
  p.addCompiler("bin");
  p.write("app.d");
  // Both copies could run; the record of one and the missing record of the other show which of
  // them did, whatever the printed line says.
  const e2e::RunResult r = p.run({"/Q"}, {{"PATH", target().pathList({p.host("bin")})}});
  EXPECT_EQ(afterBanner(r.out), render({.startDir = p.shown(), .compilerLines = {foundInCurrentDirectory()}}));
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(p.record().present);
  EXPECT_FALSE(p.record("bin").present);
}

TEST(QuarvexEnvironment, SearchesPathEntriesInOrderForAPlainFile) {
  struct Case {
    const char* name;
    // Prepares the folders; returns the PATH value and the folder (relative
    // to the root) whose compiler must run.
    std::pair<std::string, std::string> (*setUp)(const Project&);
    // The path the search reports, from the shown root.
    std::string (*reported)(const Project&);
  };
  // The lambdas capture nothing, so they convert to the function pointers of Case. For that their
  // return type has to match exactly, which is why the second element is written as a std::string:
  // a bare literal would make the pair hold a const char pointer and the conversion would not
  // compile.
  const Case cases[] = {
      {"first entry that has one",
       [](const Project& p) {
         p.mkdir("empty");
         p.addCompiler("b2");
         p.addCompiler("b3");
         return std::pair{target().pathList({p.host("empty"), p.host("b2"), p.host("b3")}), std::string("b2")};
       },
       [](const Project& p) { return join(p.shown("b2"), target().compilerName()); }},
      {"entry ending in a separator gets no second one",
       [](const Project& p) {
         p.addCompiler("b1");
         // The value is put together by hand so that it ends in a separator. Adding another one
         // before the compiler's name would print a doubled separator and differ from the expected
         // path.
         return std::pair{p.shown("b1") + target().sep(), std::string("b1")};
       },
       [](const Project& p) { return join(p.shown("b1"), target().compilerName()); }},
      {"directory of the compiler's name passed over",
       [](const Project& p) {
         p.mkdir("b1/" + target().compilerName());
         p.addCompiler("b2");
         return std::pair{target().pathList({p.host("b1"), p.host("b2")}), std::string("b2")};
       },
       [](const Project& p) { return join(p.shown("b2"), target().compilerName()); }},
      {"relative entry gives a relative path",
       [](const Project& p) {
         p.addCompiler("tools");
         // The entry is taken relative to the folder the run starts in, and the path reported
         // stays relative: tools and the compiler's name, not the full path.
         return std::pair{std::string("tools"), std::string("tools")};
       },
       [](const Project&) { return join("tools", target().compilerName()); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Project p;
    p.write("app.d");
    // The set-up has to come before the run, because it creates the copies that the returned PATH
    // value refers to.
    const auto [path, folder] = c.setUp(p);
    const e2e::RunResult r = p.run({"/Q"}, {{"PATH", path}});
    EXPECT_EQ(afterBanner(r.out), render({.startDir = p.shown(), .compilerLines = {dmdPathLine(c.reported(p))}}));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(p.record(folder).present);
  }
}

TEST(QuarvexEnvironment, PassesOverACompilerThatMayNotBeExecuted) {
  if (target().wine) GTEST_SKIP() << "execute permission is a POSIX notion";
  Project p;
  p.write("app.d");
  p.addCompiler("b1");
  // Takes the execute permission from the copy that comes first on PATH. The file still exists, so
  // a search that merely tested for existence would choose it and fail to start it.
  fs::permissions(p.host("b1/dmd"), fs::perms::owner_read | fs::perms::owner_write);
  p.addCompiler("b2");
  const e2e::RunResult r = p.run({"/Q"}, {{"PATH", target().pathList({p.host("b1"), p.host("b2")})}});
  EXPECT_EQ(afterBanner(r.out), render({.startDir = p.shown(), .compilerLines = {dmdPathLine(p.shown("b2/dmd"))}}));
  EXPECT_TRUE(p.record("b2").present);
}

TEST(QuarvexEnvironment, QuotedPathEntryWithABlankLosesItsQuotes) {
  if (!target().wine) GTEST_SKIP() << "PATH entries are quoted on Windows only";
  Project p;
  p.write("app.d");
  p.addCompiler("my bin");
  // Built by appending: gcc 12 at -O3 warns falsely (-Wrestrict) on "\"" + s.
  std::string quoted = "\"";
  quoted.append(p.shown("my bin")).push_back('"');
  // The quotes belong to the notation of the list and not to the folder's name. Kept, they would
  // make a path that exists nowhere, and the search would go past the only compiler there is.
  const e2e::RunResult r = p.run({"/Q"}, {{"PATH", quoted}});
  EXPECT_EQ(afterBanner(r.out),
            render({.startDir = p.shown(), .compilerLines = {dmdPathLine(join(p.shown("my bin"), "dmd.exe"))}}));
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(p.record("my bin").present);
}

TEST(QuarvexEnvironment, PassesOverAHiddenCompiler) {
  if (!target().wine) GTEST_SKIP() << "the hidden attribute is a Windows notion";
  Project p;
  p.write("app.d");
  p.addCompiler("b1");
  p.addCompiler("b2");
  // wine's own attrib keeps the attribute where wine reads it back.
  e2e::RunOptions attrib;
  attrib.cwd = p.host();
  attrib.args = {"+h", p.shown("b1/dmd.exe")};
  e2e::run("attrib.exe", attrib);
  // Called again without +h, the tool prints the attributes instead of setting them. This reads
  // back whether the file system kept the attribute; without it the copy in b1 would rightly be
  // found and the test would fail for a reason outside the program.
  attrib.args = {p.shown("b1/dmd.exe")};
  const e2e::RunResult shown = e2e::run("attrib.exe", attrib);
  // The attribute letters stand before the path, so only the text up to the path is examined. An H
  // inside the temporary folder's name would otherwise pass for the attribute.
  if (shown.out.substr(0, shown.out.find(p.shown("b1"))).find('H') == std::string::npos) {
    GTEST_SKIP() << "this file system keeps no hidden attribute: " << shown.out;
  }
  const e2e::RunResult r = p.run({"/Q"}, {{"PATH", target().pathList({p.host("b1"), p.host("b2")})}});
  EXPECT_EQ(afterBanner(r.out),
            render({.startDir = p.shown(), .compilerLines = {dmdPathLine(p.shown("b2/dmd.exe"))}}));
  EXPECT_TRUE(p.record("b2").present);
  EXPECT_FALSE(p.record("b1").present);
}

// Puts the fake compiler at the fixed fallback location for one test and
// takes it, and the folders made for it, away again.
class FallbackCompiler {
 public:
  // The folders that do not exist yet are noted before they are created, from the innermost
  // outwards up to the first existing one. For a compiler in c:\dmd\bin on a drive without c:\dmd,
  // made_ holds the bin folder and then the dmd folder. The copy expects no file at the location,
  // which the test checks before it constructs this object.
  FallbackCompiler() : file_(target().fallbackCompilerHostPath()) {
    for (fs::path d = file_.parent_path(); !fs::exists(d); d = d.parent_path()) made_.push_back(d);
    fs::create_directories(file_.parent_path());
    fs::copy_file(target().fakedmd, file_);
    fs::permissions(file_, fs::perms::owner_all);
  }
  ~FallbackCompiler() {
    // The overloads that take an error code do not throw for a file that is missing or cannot be
    // removed, such as the record of a compiler that did not start. An exception leaving a
    // destructor would end the whole test program.
    std::error_code ec;
    fs::remove(file_, ec);
    fs::remove(file_.parent_path() / "fakedmd.record", ec);
    // Runs from the innermost folder outwards, because a folder can be removed only once it is
    // empty. One that has gained other content in the meantime stays.
    for (const auto& d : made_) fs::remove(d, ec);
  }
  FallbackCompiler(const FallbackCompiler&) = delete;
  FallbackCompiler& operator=(const FallbackCompiler&) = delete;

  // Project::record() looks only below the project folder, so the copy at the fixed location needs
  // its own reader. With no record file the result is a default record, which the test reads as a
  // compiler that did not start.
  Record record() const {
    std::ifstream in(file_.parent_path() / "fakedmd.record", std::ios::binary);
    if (!in) return {};
    return e2e::parseCompilerRecord(std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()));
  }

 private:
  fs::path file_;
  std::vector<fs::path> made_;  // innermost first
};

TEST(QuarvexEnvironment, FallsBackToTheFixedCompilerLocation) {
  if (!target().wine) GTEST_SKIP() << "a test may not create " << fallbackCompiler();
  // Has to come before the object below is constructed: its constructor copies to this location
  // and its destructor deletes what is there, which must not touch an installed compiler.
  if (fs::exists(target().fallbackCompilerHostPath())) GTEST_SKIP() << "a compiler is already at the fixed location";
  FallbackCompiler fallback;
  Project p;
  p.write("app.d");
  // An existing but empty folder as the only PATH entry, and no copy in the project folder, leave
  // the fixed location as the last place for the search to succeed.
  p.mkdir("empty");
  const e2e::RunResult r = p.run({"/Q"}, {{"PATH", target().pathList({p.host("empty")})}});
  EXPECT_EQ(afterBanner(r.out), render({.startDir = p.shown(), .compilerLines = {dmdPathLine(fallbackCompiler())}}));
  EXPECT_EQ(r.status, 0);
  EXPECT_TRUE(fallback.record().present);
}

TEST(QuarvexEnvironment, StopsWhenNoCompilerIsFound) {
  // An installed compiler at the fixed location would be found last and the run would build, so
  // the failure can be tested only where none exists.
  if (fs::exists(target().fallbackCompilerHostPath())) {
    GTEST_SKIP() << "a compiler is at the fixed location " << target().fallbackCompilerHostPath();
  }
  struct Case {
    const char* name;
    std::string config;
    Strings lines;
  };
  const std::string hint = target().wine ? "Set dmdcmd in the configuration file, or put dmd.exe or ldmd2.exe on PATH"
                                          : "Set dmdcmd in the configuration file, or put dmd, ldmd2 or gdmd on PATH";
  const std::string missing = join(target().programPath("/nonexistent"), target().compilerName());
  // A configured value that leads nowhere adds its two lines before the search, and the search
  // then fails with the same two lines as without configuration. In each case the run ends with
  // status 3 before the output folder is made.
  const Case cases[] = {
      {"nothing configured", "", {"can't locate dmd.exe in your system", hint}},
      {"configured compiler missing",
       "dmdcmd=" + missing + "\n",
       {"The dmd.exe you specified not exists", "dmdcmd=" + missing + " names nothing: searching for a compiler instead",
        "can't locate dmd.exe in your system", hint}},
      {"configured name found nowhere",
       "dmdcmd=ldmd2\n",
       {"The dmd.exe you specified not exists", "dmdcmd=ldmd2 names nothing: searching for a compiler instead",
        "can't locate dmd.exe in your system", hint}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Project p;
    p.write("app.d");
    p.mkdir("empty");
    p.write("build.ini", c.config);
    const e2e::RunResult r = p.run({"build.ini"}, {{"PATH", target().pathList({p.host("empty")})}});
    EXPECT_EQ(afterBanner(r.out), stopped(p.shown(), c.lines));
    EXPECT_EQ(r.status, 3);
    EXPECT_FALSE(p.exists("debug"));
  }
}

TEST(QuarvexEnvironment, FindsTheOtherDriversOnlyAfterDmdAndTheFallback) {
  // The fixed location is tried before the other drivers, so a compiler there would win in the
  // cases that offer no dmd.
  if (fs::exists(target().fallbackCompilerHostPath())) {
    GTEST_SKIP() << "a compiler is at the fixed location " << target().fallbackCompilerHostPath();
  }
  const std::string ldmd2 = target().wine ? "ldmd2.exe" : "ldmd2";
  struct Case {
    const char* name;
    bool posixOnly;
    // (folder, program name) of each copy of the fake compiler; "" is the
    // project folder.
    std::vector<std::pair<std::string, std::string>> programs;
    Strings pathFolders;
    std::string runs;  // the copy that must run: folder/name
  };
  // The search goes name by name, and for each name through the places. So dmd in b1 along PATH
  // beats ldmd2 in the project folder, although that folder comes first for a single name, and
  // ldmd2 in b2 beats gdmd in b1, although b1 is the earlier entry.
  const Case cases[] = {
      {"ldmd2 along PATH", false, {{"b1", ldmd2}}, {"empty", "b1"}, "b1/" + ldmd2},
      {"ldmd2 in the project folder first", false, {{"", ldmd2}, {"b1", ldmd2}}, {"b1"}, ldmd2},
      {"dmd along PATH before ldmd2 in the project folder", false,
       {{"", ldmd2}, {"b1", target().compilerName()}}, {"b1"}, "b1/" + target().compilerName()},
      {"ldmd2 before gdmd", true, {{"b1", "gdmd"}, {"b2", ldmd2}}, {"b1", "b2"}, "b2/" + ldmd2},
      {"gdmd alone", true, {{"b1", "gdmd"}}, {"b1"}, "b1/gdmd"},
  };
  for (const Case& c : cases) {
    if (c.posixOnly && target().wine) continue;
    SCOPED_TRACE(c.name);
    Project p;
    p.write("app.d");
    p.mkdir("empty");
    for (const auto& [folder, name] : c.programs) p.addCompiler(folder, std::nullopt, name);
    std::string path;
    for (const auto& f : c.pathFolders) {
      // Appended piece by piece: GCC 12 warns falsely about a chain of +
      // here at -O3 (-Wrestrict).
      if (!path.empty()) path.push_back(listSeparator());
      path.append(p.shown(f));
    }
    const e2e::RunResult r = p.run({"/Q"}, {{"PATH", path}});
    // Splits the expected copy into folder and name. "b1/ldmd2" gives the folder b1 and a reported
    // path below it; a bare "ldmd2" has no slash, so the folder is empty, meaning the project
    // folder, and the reported name has no path. The position after the slash is used only when a
    // folder was found.
    const std::size_t slash = c.runs.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : c.runs.substr(0, slash);
    const std::string shown = folder.empty() ? c.runs : join(p.shown(folder), c.runs.substr(slash + 1));
    EXPECT_EQ(afterBanner(r.out), render({.startDir = p.shown(), .compilerLines = {dmdPathLine(shown)}}));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(p.record(folder).present);
  }
}

// ---------------------------------------------------------------------------
// Source discovery

TEST(QuarvexSources, RecordsFilesWithTheOneLetterExtensionDInEveryFolder) {
  Project p;
  p.addCompiler("bin");
  // Four of these are sources: main.D, .d, lib.d/inner.d and .hid/h.d. The extension is what
  // follows the last dot, in either case, so .di, .dd and .d.txt do not count. The folder lib.d is
  // walked like any other instead of being taken for a source, and a hidden folder is walked too.
  for (const char* f : {"main.D", ".d", "notes.d.txt", "README", "y.di", "z.dd", "lib.d/inner.d", ".hid/h.d",
                        "empty/none.txt"}) {
    p.write(f);
  }
  // Windows functions cannot name a file that ends in a dot.
  if (!target().wine) p.write("x.");
  const e2e::RunResult r = p.run({"/Q"}, {{"PATH", target().pathList({p.host("bin")})}});
  EXPECT_EQ(r.status, 0) << r.out;
  // The line is compared with its end, so that a count such as 40 does not pass for 4.
  EXPECT_NE(r.out.find(e2e::lines({"Total source files 4"})), std::string::npos) << r.out;
  EXPECT_EQ(sorted(sourcesOf(p.record("bin"))),
            sorted({join(p.shown(), "main.D"), join(p.shown(), ".d"), join(p.shown("lib.d"), "inner.d"),
                    join(p.shown(".hid"), "h.d")}));
}

TEST(QuarvexSources, WalksDepthFirstWithEachFoldersOwnFilesFirst) {
  Project p;
  p.addCompiler("bin");
  // Names chosen so that a sorted listing would put each folder before the
  // file beside it.
  for (const char* f : {"z.d", "m/y.d", "m/a/b.d"}) p.write(f);
  const e2e::RunResult r = p.run({"/Q"}, {{"PATH", target().pathList({p.host("bin")})}});
  EXPECT_EQ(r.status, 0) << r.out;
  // Compared without sorting, because the order is what this test is about: z.d comes before
  // anything in m, and m/y.d before m/a/b.d, although the folders sort first by name.
  EXPECT_EQ(sourcesOf(p.record("bin")),
            (Strings{join(p.shown(), "z.d"), join(p.shown("m"), "y.d"), join(p.shown("m/a"), "b.d")}));
}

TEST(QuarvexSources, ExcludedNamesLeaveOutExactlyThatNameEverywhere) {
  Project p;
  p.addCompiler("bin");
  for (const char* f : {"main.d", "s1/main.d", "s2/Main.d", "util.d", "Foo.D", "other.d", "s3/main.D"}) p.write(f);
  // "util." becomes util.d and "Foo.D" becomes Foo.D.d; the second line
  // replaces the first.
  p.write("build.ini", "excludedfiles=other\nexcludedfiles=main util. Foo.D\n");
  const e2e::RunResult r = p.run({"build.ini"}, {{"PATH", target().pathList({p.host("bin")})}});
  EXPECT_EQ(r.status, 0) << r.out;
  // Names are compared with their case. The item main removes main.d and s1/main.d but not
  // s2/Main.d or s3/main.D; util. removes util.d; Foo.D looks for Foo.D.d and so leaves the file
  // Foo.D alone. The file other.d stays because the first line no longer applies.
  EXPECT_EQ(sorted(sourcesOf(p.record("bin"))),
            sorted({join(p.shown("s2"), "Main.d"), join(p.shown(), "Foo.D"), join(p.shown(), "other.d"),
                    join(p.shown("s3"), "main.D")}));
}

TEST(QuarvexSources, ExclusionItemsAsPeopleWriteThem) {
  struct Case {
    const char* name;
    std::string config;
    Strings collected;  // relative to the project root, written with '/'
  };
  const std::string sep(1, target().sep());
  const Strings files = {"build.d", "gen/build.d", "gen/lexer_test.d", "app.d", "tests/t.d", "tools/x.d"};
  // All cases run over the same files, and collected lists what has to remain. "./build" reaches
  // only build.d in the root, "gen/build" only the one in gen, and plain "build" both. In the
  // wildcard case *_test removes gen/lexer_test.d, t?sts the folder tests and *ls the folder
  // tools, leaving three files.
  const Case cases[] = {
      {"./ names the root alone", "excludedfiles=./build\n",
       {"gen/build.d", "gen/lexer_test.d", "app.d", "tests/t.d", "tools/x.d"}},
      {"a path below the root, completed to .d", "excludedfiles=./build.d gen/build\n",
       {"gen/lexer_test.d", "app.d", "tests/t.d", "tools/x.d"}},
      {"a bare name in every folder", "excludedfiles=build\n", {"gen/lexer_test.d", "app.d", "tests/t.d", "tools/x.d"}},
      {"the build's own separator", "excludedfiles=gen" + sep + "build\n",
       {"build.d", "gen/lexer_test.d", "app.d", "tests/t.d", "tools/x.d"}},
      {"wildcards in both keys", "excludedfiles=*_test\nexcludeddir=t?sts *ls\n", {"build.d", "gen/build.d", "app.d"}},
      {"folders with ./ and trailing separators", "excludeddir=./tests/ tools" + sep + sep + "\n",
       {"build.d", "gen/build.d", "gen/lexer_test.d", "app.d"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Project p;
    p.addCompiler("bin");
    for (const auto& f : files) p.write(f);
    p.write("build.ini", c.config);
    const e2e::RunResult r = p.run({"build.ini"}, {{"PATH", target().pathList({p.host("bin")})}});
    EXPECT_EQ(r.status, 0) << r.out;
    // No case may report an unused item, so an item added to this table has to match at least one
    // of the files.
    EXPECT_EQ(noticesOf(r.out), Strings{});
    Strings expected;
    for (const auto& f : c.collected) expected.push_back(p.shown(f));
    EXPECT_EQ(sorted(sourcesOf(p.record("bin"))), sorted(expected));
  }
}

TEST(QuarvexSources, NamesEveryExclusionItemThatMatchedNothingBeforeTheCount) {
  Project p;
  p.addCompiler("bin");
  p.write("app.d");
  p.write("build.d");
  p.write("tests/t.d");
  // Four of the six items match nothing: Tests and Build differ in case from what exists, t*s/deep
  // and src/main name nothing below the root. The items ./tests/ and ./build do match, which
  // leaves app.d as the one source. The notices list the folder items first and then the file
  // items, in the order written.
  p.write("build.ini", "excludeddir=Tests ./tests/ t*s/deep\nexcludedfiles=./build src/main Build\n");
  const e2e::RunResult r = p.run({"build.ini"}, {{"PATH", target().pathList({p.host("bin")})}});
  EXPECT_EQ(afterBanner(r.out),
            render({.startDir = p.shown(),
                    .compilerLines = {dmdPathLine(join(p.shown("bin"), target().compilerName()))},
                    .walkLines = {"excludeddir item 'Tests' matched nothing",
                                  "excludeddir item 't*s/deep' matched nothing",
                                  "excludedfiles item 'src/main' matched nothing",
                                  "excludedfiles item 'Build' matched nothing"}}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(sourcesOf(p.record("bin")), (Strings{join(p.shown(), "app.d")}));
}

TEST(QuarvexSources, WalksAFolderThatALinkLeadsBackIntoOnce) {
  // Under wine a Linux symbolic link to a folder shows as a folder.
  Project p;
  p.addCompiler("bin");
  for (const char* f : {"proj/a.d", "proj/sub/b.d", "proj/other/o.d", "outside/c.d", "outside/deeper/d.d"}) p.write(f);
  // The target is relative to proj/sub, so this link leads back to proj, a folder the walk is
  // still inside. Following it would find sub and the link again at each level.
  fs::create_directory_symlink("..", p.host("proj/sub/loop"));
  fs::create_directory_symlink("../../outside", p.host("proj/sub/ext"));
  // This link leads to a folder beside it and not to one above, so it is no loop. The file o.d is
  // therefore collected under both paths, which makes six sources: a, b, c, d and o twice.
  fs::create_directory_symlink("other", p.host("proj/sib"));
  const e2e::RunResult r = p.run({"/Q"}, {{"PATH", target().pathList({p.host("bin")})}}, "proj");
  EXPECT_EQ(afterBanner(r.out),
            render({.startDir = p.shown("proj"),
                    .compilerLines = {dmdPathLine(join(p.shown("bin"), target().compilerName()))},
                    .walkLines = {join(p.shown("proj/sub"), "loop") + ": link loop, not walked"},
                    .count = 6}));
  EXPECT_EQ(r.status, 0);
  // The link out of the tree and the one to a sibling are walked as before.
  EXPECT_EQ(sorted(sourcesOf(p.record("bin"))),
            sorted({join(p.shown("proj"), "a.d"), join(p.shown("proj/sub"), "b.d"),
                    join(p.shown("proj/sub/ext"), "c.d"), join(p.shown("proj/sub/ext/deeper"), "d.d"),
                    join(p.shown("proj/other"), "o.d"), join(p.shown("proj/sib"), "o.d")}));
}

// Builds a project of the named sources and checks that each reaches the
// compiler as one argument, its full path unchanged.
void expectEachSourceReachesTheCompilerIntact(const Strings& names) {
  Project p;
  p.addCompiler("bin");
  for (const auto& n : names) p.write(n);
  const e2e::RunResult r = p.run({"/Q"}, {{"PATH", target().pathList({p.host("bin")})}});
  EXPECT_EQ(r.status, 0) << r.out;
  Strings expected;
  for (const auto& n : names) expected.push_back(p.shown(n));
  EXPECT_EQ(sorted(sourcesOf(p.record("bin"))), sorted(expected));
}

TEST(QuarvexSources, PassesNamesWithBlanksPercentAndNonAsciiLettersIntact) {
  expectEachSourceReachesTheCompilerIntact(
      {"my file.d", "100%.d", "%s %d.d", "Zo\xC3\xAB.d", "\xE6\x97\xA5\xE6\x9C\xAC/x.d"});
}

TEST(QuarvexSources, SkipsAFolderThatCannotBeListed) {
  if (::geteuid() == 0) GTEST_SKIP() << "permissions do not hold for root";
  Project p;
  p.addCompiler("bin");
  p.write("app.d");
  p.write("locked/hidden.d");
  fs::permissions(p.host("locked"), fs::perms::none);
  const e2e::RunResult r = p.run({"/Q"}, {{"PATH", target().pathList({p.host("bin")})}});
  // Restored straight after the run and before the checks, because the temporary root cannot be
  // emptied at the end while this folder refuses access.
  fs::permissions(p.host("locked"), fs::perms::owner_all);
  EXPECT_EQ(afterBanner(r.out),
            render({.startDir = p.shown(), .compilerLines = {dmdPathLine(join(p.shown("bin"), target().compilerName()))}}));
  // The unreadable folder is skipped without a message, so the printed lines alone would not show
  // that app.d was still built.
  EXPECT_EQ(sourcesOf(p.record("bin")), (Strings{join(p.shown(), "app.d")}));
}

TEST(QuarvexSources, EntryWhoseAttributesCannotBeReadEndsTheWalkButNotTheBuild) {
  Project p;
  p.addCompiler("bin");
  p.write("a.d");
  // An entry that the listing shows but whose attributes cannot be read:
  // under wine a name ending in a dot, natively a link that points to itself.
  std::string message;
  if (target().wine) {
    p.write("s/x.");
    message = join(p.shown("s"), "x.") + ": file not found";
  } else {
    p.mkdir("s");
    fs::create_symlink("loop", p.host("s/loop"));
    // The system's error number is part of the message and differs between platforms, so it is
    // taken from ELOOP instead of being written out.
    message = join(p.shown("s"), "loop") + ": too many levels of symbolic links (" + std::to_string(ELOOP) + ")";
  }
  const e2e::RunResult r = p.run({"/Q"}, {{"PATH", target().pathList({p.host("bin")})}});
  EXPECT_EQ(afterBanner(r.out),
            render({.startDir = p.shown(),
                    .compilerLines = {dmdPathLine(join(p.shown("bin"), target().compilerName()))},
                    .walkLines = {message}}));
  EXPECT_EQ(r.status, 0);
  // The file a.d is in the list because a folder's own files are recorded before its subfolders
  // are entered. The walk ends in s, and what it had collected until then is still compiled.
  EXPECT_EQ(sourcesOf(p.record("bin")), (Strings{join(p.shown(), "a.d")}));
}

// A tool writing and removing its temporary files beside the sources while
// builds run (an editor's backups, a watcher's scratch files): a listing may
// hold one that its query no longer finds. No run may stop its walk there
// and build a program without the sources not yet walked.
TEST(QuarvexSources, AnEntryGoneBeforeItsQueryIsNoPartOfTheTree) {
  Project p;
  p.addCompiler("bin");
  p.write("app.d");
  // The sources in z come after the root's own entries. A walk that ended at a vanished temporary
  // file in the root would miss them, and the count would fall below 31: app.d and these thirty.
  for (int i = 0; i < 30; ++i) p.write("z/r" + std::to_string(i) + ".d");
  std::atomic<bool> stop{false};
  // The thread uses stop and the project by reference, so it has to be joined before either is
  // destroyed.
  std::thread tool([&stop, &p] {
    while (!stop) {
      for (int i = 0; i < 8; ++i) {
        const std::string tmp = p.host("tmp" + std::to_string(i) + ".x");
        // The stream is a temporary, closed at the end of this statement, so the file is complete
        // and closed when it is removed below. The names end in .x, so a listing that catches one
        // of them does not change the number of sources.
        std::ofstream(tmp).put('x');
        std::error_code ignored;
        fs::remove(tmp, ignored);
      }
    }
  });
  const std::string expected =
      render({.startDir = p.shown(), .compilerLines = {dmdPathLine(join(p.shown("bin"), target().compilerName()))},
              .count = 31});
  for (int run = 0; run < (target().wine ? 30 : 40); ++run) {
    SCOPED_TRACE(run);
    const e2e::RunResult r = p.run({"/Q"}, {{"PATH", target().pathList({p.host("bin")})}});
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(afterBanner(r.out), expected);
    // Leaves the loop instead of the function, and the checks above are EXPECT and not ASSERT, so
    // that the stop and the join below are reached. Destroying a thread that is still joinable
    // ends the program.
    if (testing::Test::HasFailure()) break;
  }
  stop = true;
  tool.join();
}

// Emacs keeps the lock of a buffer with unsaved changes as a link to a text
// that names no file: .#<file>. (Wine lists no such link.)
TEST(QuarvexSources, ASourceThatIsALinkToNothingIsLeftOutAndNamed) {
  if (target().wine) GTEST_SKIP() << "wine lists no link to nothing";
  Project p;
  p.addCompiler("bin");
  p.write("app.d");
  p.write("b.d");
  fs::create_symlink("user@host.12345:1700000000", p.host(".#b.d"));
  // A second link to nothing whose name is not that of a source. It has to be passed over without
  // a message; just the link ending in .d is named, since a source might be missed there.
  fs::create_symlink("gone", p.host("notes.txt"));
  const e2e::RunResult r = p.run({"/Q"}, {{"PATH", target().pathList({p.host("bin")})}});
  EXPECT_EQ(afterBanner(r.out),
            render({.startDir = p.shown(),
                    .compilerLines = {dmdPathLine(join(p.shown("bin"), target().compilerName()))},
                    .walkLines = {join(p.shown(), ".#b.d") + ": link to nothing, left out"},
                    .count = 2}));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(sorted(sourcesOf(p.record("bin"))), sorted({join(p.shown(), "app.d"), join(p.shown(), "b.d")}));
}

TEST(QuarvexSources, QuotesNamesWithDoubleQuotesAndBackslashesAsSingleArguments) {
  if (target().wine) GTEST_SKIP() << "Windows file names cannot hold a double quote";
  // A quote, a backslash before a quote, two before one, and a folder whose
  // name ends in a backslash.
  expectEachSourceReachesTheCompilerIntact(
      {"say \"hi\".d", "back\\\"slash.d", "two\\\\\"x.d", "dir\\/tail.d"});
}

// ---------------------------------------------------------------------------
// Command assembly

TEST(QuarvexCommand, AssemblesTheDebugCommandWithEveryOptionalPiece) {
  Project p;
  p.addCompiler("bin");
  p.write("main.d");
  p.write("ui/panel.d");
  const std::string dmd = join(p.shown("bin"), target().compilerName());
  p.write("calc.ini",
          "dmdcmd=" + dmd + "\ncompileflag=-w\nouputfile=calc.exe\nlibfiles=comctl32.lib\nextraobjs=res\\calc.res\n");
  const e2e::RunResult r = p.run({"calc.ini"});
  // No compiler line is expected, because dmdcmd names a file that exists. The sources are in two
  // folders, and main.d comes first as the root's own file.
  EXPECT_EQ(afterBanner(r.out), render({.startDir = p.shown(), .count = 2, .outputFile = true}));
  EXPECT_EQ(r.status, 0);
  const Record rec = p.record("bin");
  ASSERT_TRUE(rec.present);
  const std::string main = join(p.shown(), "main.d");
  const std::string panel = join(p.shown("ui"), "panel.d");
  // The raw command line is compared under wine alone, where a program receives its command as one
  // text. It pins down the blanks and quotes, such as the two blanks after the compiler, which the
  // split arguments below no longer show.
  if (target().wine) {
    EXPECT_EQ(rec.cmdline, dmd + "  -g -debug -oddebug -w -of.\\debug\\calc.exe \"" + main + "\" \"" + panel +
                               "\" comctl32.lib res\\calc.res");
  }
  const std::string of = "-of." + join(join("", "debug"), "calc.exe");
  EXPECT_EQ(rec.args, (Strings{"-g", "-debug", "-oddebug", "-w", of, main, panel, "comctl32.lib", "res\\calc.res"}));
  EXPECT_EQ(rec.cwd, p.shown());
  EXPECT_TRUE(fs::is_directory(p.host("debug")));
}

TEST(QuarvexCommand, AssemblesTheReleaseCommandWithNothingOptional) {
  Project p;
  p.addCompiler("bin");
  p.write("main.d");
  const std::string dmd = join(p.shown("bin"), target().compilerName());
  // The value false turns debug off without a notice, unlike a value such as yes, which is
  // reported.
  p.write("calc.ini", "dmdcmd=" + dmd + "\ndebug=false\n");
  const e2e::RunResult r = p.run({"calc.ini"});
  EXPECT_EQ(afterBanner(r.out), render({.startDir = p.shown(), .buildType = "release"}));
  EXPECT_EQ(r.status, 0);
  const Record rec = p.record("bin");
  ASSERT_TRUE(rec.present);
  const std::string main = join(p.shown(), "main.d");
  if (target().wine) {
    EXPECT_EQ(rec.cmdline, dmd + "  -release -O -odrelease \"" + main + "\"");
  }
  EXPECT_EQ(rec.args, (Strings{"-release", "-O", "-odrelease", main}));
  EXPECT_TRUE(fs::is_directory(p.host("release")));
  EXPECT_FALSE(p.exists("debug"));
}

TEST(QuarvexCommand, PlacesLinkFlagsAfterCompileFlagsAndBeforeTheOutputFile) {
  Project p;
  p.addCompiler();
  p.write("app.d");
  // Inner blanks of a value stay as they are.
  p.write("build.ini", "compileflag=-w  -v\nlinkflag=/SUBSYSTEM:WINDOWS  /MAP\nouputfile=app.exe\n");
  const e2e::RunResult r = p.run({"build.ini"});
  EXPECT_EQ(r.status, 0) << r.out;
  const Record rec = p.record();
  ASSERT_TRUE(rec.present);
  const std::string app = join(p.shown(), "app.d");
  if (target().wine) {
    // The compile flags go into the command as written, with both blanks kept. The link flags are
    // split at blanks and each gets its own -L, so "/SUBSYSTEM:WINDOWS  /MAP" becomes
    // -L/SUBSYSTEM:WINDOWS -L/MAP with a single blank between.
    EXPECT_EQ(rec.cmdline,
              "dmd.exe  -g -debug -oddebug -w  -v -L/SUBSYSTEM:WINDOWS -L/MAP -of.\\debug\\app.exe \"" + app + "\"");
  }
  const std::string of = "-of." + join(join("", "debug"), "app.exe");
  EXPECT_EQ(rec.args, (Strings{"-g", "-debug", "-oddebug", "-w", "-v", "-L/SUBSYSTEM:WINDOWS", "-L/MAP", of, app}));
}

TEST(QuarvexCommand, QuotesACompilerPathThatHoldsABlank) {
  Project p;
  p.addCompiler("my bin");
  // Started unquoted, the path would start this decoy instead.
  p.addCompiler("", std::nullopt);
  // The decoy is named after the part of the compiler's path before the blank. A path ending in
  // "my bin" and the compiler's name, split at that blank, would start "my" (my.exe on Windows)
  // with the rest as an argument. Its record would appear in the project folder, where the check
  // below looks.
  fs::rename(p.host(target().compilerName()), p.host(target().wine ? "my.exe" : "my"));
  p.write("app.d");
  const std::string dmd = join(p.shown("my bin"), target().compilerName());
  p.write("build.ini", "dmdcmd=" + dmd + "\n");
  const e2e::RunResult r = p.run({"build.ini"});
  EXPECT_EQ(afterBanner(r.out), render({.startDir = p.shown()}));
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(p.record().present) << "the decoy ran";
  const Record rec = p.record("my bin");
  ASSERT_TRUE(rec.present);
  const std::string app = join(p.shown(), "app.d");
  if (target().wine) {
    EXPECT_EQ(rec.cmdline, "\"" + dmd + "\"  -g -debug -oddebug \"" + app + "\"");
  }
  EXPECT_EQ(rec.args, debugArgs({app}));
}

TEST(QuarvexCommand, LibraryBuildNamesTheOutputFileByItsFullPath) {
  const std::string lib = target().wine ? "calc.lib" : "libcalc.a";
  struct Case {
    const char* folder;
    std::string compileFlag;
    Strings flagArgs;
    bool fullPath;
  };
  // The full path is used when -lib stands as a flag of its own, alone or among others. -libfoo
  // merely begins with the same letters and keeps the path relative to the working directory.
  const Case cases[] = {
      {"plain", "-w -lib", {"-w", "-lib"}, true},
      {"with blank", "-lib", {"-lib"}, true},
      {"plain", "-libfoo", {"-libfoo"}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.folder + (" " + c.compileFlag));
    Project p;
    p.addCompiler(c.folder);
    p.write(std::string(c.folder) + "/app.d");
    p.write(std::string(c.folder) + "/build.ini", "compileflag=" + c.compileFlag + "\nouputfile=" + lib + "\n");
    const e2e::RunResult r = p.run({"build.ini"}, {}, c.folder);
    const std::string work = p.shown(c.folder);
    EXPECT_EQ(afterBanner(r.out), render({.startDir = work,
                                          .compilerLines = {foundInCurrentDirectory()},
                                          .outputFile = true}));
    EXPECT_EQ(r.status, 0);
    const Record rec = p.record(c.folder);
    ASSERT_TRUE(rec.present);
    const std::string of = c.fullPath ? "-of" + join(join(work, "debug"), lib) : "-of." + join(join("", "debug"), lib);
    EXPECT_EQ(rec.args, concat({{"-g", "-debug", "-oddebug"}, c.flagArgs, {of, join(work, "app.d")}}));
    if (target().wine) {
      // The quotes go around the path and not around the whole argument. The first three
      // characters, -of, are cut off and written again in front of the opening quote, which gives
      // -of"...\with blank\debug\calc.lib". The compiler still receives one argument without
      // quotes.
      const std::string shownOf = std::string(c.folder) == "with blank" ? "-of\"" + of.substr(3) + "\"" : of;
      EXPECT_EQ(rec.cmdline, "dmd.exe  -g -debug -oddebug " + c.compileFlag + " " + shownOf + " \"" +
                                 join(work, "app.d") + "\"");
    }
  }
}

TEST(QuarvexCommand, OutputNameWithABlankReachesTheCompilerAsOneArgument) {
  for (const std::string compileFlag : {"-w", "-lib"}) {
    SCOPED_TRACE(compileFlag);
    Project p;
    p.addCompiler();
    p.write("app.d");
    p.write("build.ini", "compileflag=" + compileFlag + "\noutputfile=my app\n");
    const e2e::RunResult r = p.run({"build.ini"});
    EXPECT_EQ(afterBanner(r.out),
              render({.startDir = p.shown(), .compilerLines = {foundInCurrentDirectory()}, .outputFile = true}));
    EXPECT_EQ(r.status, 0);
    const Record rec = p.record();
    ASSERT_TRUE(rec.present);
    // With -lib the path begins at the project folder, otherwise at a dot: ./debug/my app
    // natively. In both cases the blank is inside the argument and must not divide it.
    const std::string path =
        (compileFlag == "-lib" ? p.shown() : std::string(".")) + join(join("", "debug"), "my app");
    EXPECT_EQ(rec.args, (Strings{"-g", "-debug", "-oddebug", compileFlag, "-of" + path, join(p.shown(), "app.d")}));
    if (target().wine) {
      EXPECT_EQ(rec.cmdline, "dmd.exe  -g -debug -oddebug " + compileFlag + " -of\"" + path + "\" \"" +
                                 join(p.shown(), "app.d") + "\"");
    }
  }
}

TEST(QuarvexCommand, BuildsWhateverStandsAtTheOutputDirectoryPath) {
  struct Case {
    const char* name;
    void (*setUp)(const Project&);
    bool directoryAfter;
  };
  // A plain file at the place of the output folder does not stop the run: the compiler is started
  // all the same, its status decides the result, and the file keeps its content.
  const Case cases[] = {
      {"missing: created", [](const Project&) {}, true},
      {"present", [](const Project& p) { p.write("debug/keep.txt", "kept"); }, true},
      {"blocked by a plain file", [](const Project& p) { p.write("debug", "a file"); }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Project p;
    p.addCompiler();
    p.write("app.d");
    c.setUp(p);
    const e2e::RunResult r = p.run({"/Q"});
    EXPECT_EQ(afterBanner(r.out), render({.startDir = p.shown(), .compilerLines = {foundInCurrentDirectory()}}));
    EXPECT_EQ(r.status, 0);
    EXPECT_TRUE(p.record().present);
    EXPECT_EQ(fs::is_directory(p.host("debug")), c.directoryAfter);
    if (!c.directoryAfter) {
      EXPECT_EQ(p.read("debug"), "a file");
    }
  }
}

// ---------------------------------------------------------------------------
// Running the compiler and relaying its output

TEST(QuarvexRelay, RelaysCompilerLinesButEmptyOnesAndThoseNamingTheLinker) {
  Project p;
  // A doubled backslash here reaches the script as an escape that the fake compiler turns into a
  // byte, while the plain \n ends a line of the script. The path in the error line needs four
  // backslashes for each one printed, having to pass through both stages.
  p.addCompiler("", std::string("out a\\r\\nb\\n\n"
                                "out c\\rd\\n\n"
                                "out e\\r\\r\\n\n"
                                "out \\n\\n\n"
                                "out 100% done %s %d\\n\n"
                                "out link.exe at the start\\n\n"
                                "out calls link.exe in the middle\\n\n"
                                "out link.exe twice link.exe\\n\n"
                                "out LINK.EXE in capitals\\n\n"
                                "err from stderr\\n\n"
                                "out after stderr\\n\n"
                                "err second stderr line\\n\n"
                                "out C:\\\\src\\\\x.d(3): Error\\n\n"
                                "out nul\\0inside\\n\n"
                                "out Zo\xC3\xAB\\n\n"
                                "out tail without an end"));
  p.write("app.d");
  const e2e::RunResult r = p.run({"/Q"});
  // Carriage return, line feed and both together end a line, and the empty lines this produces are
  // dropped, so "e" followed by two returns and a feed is one line. Lines that contain link.exe
  // disappear wherever it stands, but the capitals stay because the comparison minds case.
  // Standard error is relayed in its place among the lines of standard output. The length 10 keeps
  // the NUL: three letters, the NUL and six more.
  EXPECT_EQ(afterBanner(r.out), render({.startDir = p.shown(),
                                        .compilerLines = {foundInCurrentDirectory()},
                                        .relayed = {"a", "b", "c", "d", "e", "100% done %s %d",
                                                    "LINK.EXE in capitals", "from stderr", "after stderr",
                                                    "second stderr line", "C:\\src\\x.d(3): Error",
                                                    std::string("nul\0inside", 10), "Zo\xC3\xAB",
                                                    "tail without an end"}}));
  EXPECT_EQ(r.status, 0);
}

TEST(QuarvexRelay, RelaysEachLineWhileTheCompilerStillRuns) {
  Project p;
  p.addCompiler("", std::string("out first line\\n\nwait go\nout second line\\n\n"));
  p.write("app.d");
  // Run in the background, because the test has to act while the compiler is still waiting for the
  // file go.
  e2e::Running running(target().quarvex, p.prepareRun({"/Q"}));
  const bool early = running.waitForOutput(e2e::lines({"first line"}), std::chrono::seconds(30));
  // Written whether or not the line arrived, since the compiler waits for it and finish() waits
  // for the run. That is why the result is stored first and checked afterwards.
  p.write("go");
  const e2e::RunResult r = running.finish();
  EXPECT_TRUE(early) << "the first line came only after the compiler ended";
  EXPECT_EQ(afterBanner(r.out), render({.startDir = p.shown(),
                                        .compilerLines = {foundInCurrentDirectory()},
                                        .relayed = {"first line", "second line"}}));
  EXPECT_EQ(r.status, 0);
}

TEST(QuarvexRelay, CompilerStatusSetsTheExitStatusAndAFailureIsSaid) {
  struct Case {
    const char* exit;
    int status;
    Strings failedLine;
  };
  // A compiler status other than 0 gives status 4, whatever its value: 1 and 3 end alike, and the
  // number itself appears only in the message. The compiler's own lines are relayed before it.
  for (const Case& c : {Case{"exit 0", 0, {}}, Case{"exit 1", 4, {"Build failed: the compiler exited with status 1"}},
                        Case{"exit 3", 4, {"Build failed: the compiler exited with status 3"}}}) {
    SCOPED_TRACE(c.exit);
    Project p;
    p.addCompiler("", std::string("out app.d(1): Error: something\\n\n") + c.exit + "\n");
    p.write("app.d");
    const e2e::RunResult r = p.run({"/Q"});
    EXPECT_EQ(afterBanner(r.out), render({.startDir = p.shown(),
                                          .compilerLines = {foundInCurrentDirectory()},
                                          .relayed = concat({{"app.d(1): Error: something"}, c.failedLine})}));
    EXPECT_EQ(r.status, c.status);
  }
}

TEST(QuarvexRelay, CompilerThatCannotBeStartedFailsTheBuild) {
  Project p;
  p.write("app.d");
  // The configured path exists, so it is accepted without a search, but a folder cannot be
  // started. This reaches the failure to start, which a path that names nothing would not, because
  // that one leads to the search.
  p.mkdir("notacompiler");
  p.write("build.ini", "dmdcmd=" + p.shown("notacompiler") + "\n");
  const e2e::RunResult r = p.run({"build.ini"});
  EXPECT_EQ(afterBanner(r.out),
            render({.startDir = p.shown(),
                    .relayed = {"Failed to create proccess !", "Build failed: the compiler could not be started"}}));
  EXPECT_EQ(r.status, 4);
}

TEST(QuarvexRelay, CompilerThatDoesNotEndInTimeIsStoppedAndFailsTheBuild) {
  // The runner's own wait of 30 seconds, in full: the test takes that long.
  Project p;
  p.addCompiler("", std::string("out compiling\\n\nclose\nsleep 45000\n"));
  p.write("app.d");
  e2e::RunOptions options = p.prepareRun({"/Q"});
  // Longer than the compiler's sleep, so that a run which wrongly waits for the compiler still
  // ends by itself and fails at the time check below.
  options.timeout = std::chrono::seconds(90);
  const auto start = std::chrono::steady_clock::now();
  const e2e::RunResult r = e2e::run(target().quarvex, options);
  // The limit lies between the runner's wait of 30 seconds and the compiler's sleep of 45. Ending
  // before 42 seconds shows that the compiler was stopped, with twelve seconds to spare for a slow
  // machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(42)) << "quarvex waited for the compiler";
  EXPECT_EQ(afterBanner(r.out), render({.startDir = p.shown(),
                                        .compilerLines = {foundInCurrentDirectory()},
                                        .relayed = {"compiling", "Thread killed",
                                                    "Build failed: the compiler did not end in time"}}));
  EXPECT_EQ(r.status, 4);
}

// ---------------------------------------------------------------------------
// Runs on one output directory at the same time

// A run in the background whose compiler records its start at its own file.
std::unique_ptr<e2e::Running> startRun(const Project& p, const std::string& record, Env env = {}) {
  // The runs of one test share a single compiler copy, whose record beside it could not tell them
  // apart. A file of its own for each run also gives the test something to wait for while the run
  // is still going.
  env.emplace_back("FAKEDMD_RECORD", p.shown(record));
  return std::make_unique<e2e::Running>(target().quarvex, p.prepareRun({"/Q"}, std::move(env)));
}

TEST(QuarvexLock, ASecondRunWaitsForTheFirstAndThenBuilds) {
  Project p;
  p.addCompiler("", "wait " + p.shown("go") + "\n");
  p.write("app.d");
  const std::unique_ptr<e2e::Running> first = startRun(p, "first.record");
  // The second run may start only when the first is known to be in its build; otherwise either of
  // them could get the folder first and the expected output would be exchanged.
  ASSERT_TRUE(p.appears("first.record")) << "the first compiler never started";
  const std::unique_ptr<e2e::Running> second = startRun(p, "second.record");
  const std::string waiting = "Waiting for another build in " + join(p.shown(), "debug");
  // Printed, and on the console, before the second run blocks.
  EXPECT_TRUE(second->waitForOutput(waiting + std::string(target().eol()), std::chrono::seconds(60)));
  // Leaves the second run time to go wrong: if it did not block after its message, its compiler
  // would have started and written its record by now.
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_FALSE(p.exists("second.record")) << "the second compiler started while the first ran";
  // One file releases both compilers. The first ends and frees the folder, and the second, playing
  // the same script, finds the file already there.
  p.write("go");
  const e2e::RunResult one = first->finish();
  const e2e::RunResult two = second->finish();
  EXPECT_EQ(one.status, 0) << one.out;
  EXPECT_EQ(two.status, 0) << two.out;
  EXPECT_TRUE(p.exists("second.record"));
  // The one line more, right after the count; the first run prints as ever.
  const std::string count = e2e::lines({"Total source files 1"});
  std::string expected = one.out;
  ASSERT_NE(expected.find(count), std::string::npos) << one.out;
  // The expected text of the second run is the first run's whole output with the waiting line
  // inserted directly after the end of the count line, so any other difference between the two
  // runs fails as well.
  expected.insert(expected.find(count) + count.size(), e2e::lines({waiting}));
  EXPECT_EQ(two.out, expected);
  EXPECT_EQ(one.out.find("Waiting"), std::string::npos);
}

// The lock dies with its process, and the compiler, which outlives a killed
// quarvex, never held it.
TEST(QuarvexLock, ARunKilledWhileItsCompilerRunsLeavesTheFolderFree) {
  Project p;
  p.addCompiler("", "wait " + p.shown("go") + "\n");
  p.write("app.d");
  // An empty script, given to the next run in place of the one beside the compiler. Its compiler
  // ends at once, whereas with the shared script it would wait for the file go, which is written
  // only after that run has finished.
  p.write("quick.script");
  const std::unique_ptr<e2e::Running> killed = startRun(p, "killed.record");
  ASSERT_TRUE(p.appears("killed.record")) << "the compiler never started";
  killed->kill();
  const std::unique_ptr<e2e::Running> next =
      startRun(p, "next.record", {{"FAKEDMD_SCRIPT", p.shown("quick.script")}});
  // The run has to end while the compiler of the killed run is still waiting. If that compiler
  // held the lock, this run would print the waiting line and not get to its build.
  const e2e::RunResult r = next->finish();
  // The orphaned compiler is still waiting: let it end.
  p.write("go");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out.find("Waiting"), std::string::npos) << r.out;
  EXPECT_TRUE(p.exists("next.record"));
}

}  // namespace
