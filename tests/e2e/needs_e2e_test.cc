// End-to-end tests of needs: the configurations a build needs, each built
// first in its own folder by the same run, once each, side by side where
// none needs the other, each one's lines shown whole once it has ended. The
// fake compiler writes a record of its own for every call into one folder,
// numbered in the order the calls started, so that the order of the builds
// shows.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "project.h"

namespace {

namespace fs = std::filesystem;
using e2e::afterBanner;
using e2e::concat;
using e2e::currentPathLine;
using e2e::dmdPathLine;
using e2e::executePathLine;
using e2e::join;
using e2e::Strings;
using e2e::target;

// Folders of projects side by side below one root, a compiler on PATH in
// bin, and the records of every call in records.
class Workspace : public e2e::Project {
 public:
  Workspace()
      : e2e::Project({.compiler = e2e::Compiler::onPath, .records = true, .env = {{"LIB", inheritedLib()}}}) {}

  static std::string inheritedLib() { return "inherited"; }
};

// The lines of a build of one source with an output file, from the compiler
// line on.
Strings builtLines(const std::string& dmd, const std::string& workDir, const Strings& relayed = {}) {
  Strings ls = {dmdPathLine(dmd), "Build debug version", "Total source files 1"};
  ls.insert(ls.end(), relayed.begin(), relayed.end());
  ls.push_back("");
  ls.push_back("Quit now, files are generated in " + join(workDir, "debug"));
  return ls;
}

TEST(QuarvexNeeds, BuildsADiamondOnceEachInOrderEachWithItsOwnLinesFolderAndLib) {
  Workspace w;
  // The program's file lies above its project, which subdir enters: its
  // needs count from there. The library needed twice lies in a folder whose
  // name holds a blank.
  w.write("app.ini", "subdir=app\nouputfile=shop\nneeds=../render/lib.ini \"../geo lib/lib.ini\"\n");
  w.write("app/main.d");
  w.write("render/lib.ini", "compileflag=-lib\nouputfile=render\nmistake=1\nneeds=\"../geo lib/lib.ini\"\n");
  w.write("render/canvas.d");
  w.write("geo lib/lib.ini", "compileflag=-lib\nouputfile=geometry\n");
  w.write("geo lib/shapes.d");
  // Found in their own folders, as the bare name; the program's run, which
  // has none in its folder, finds the one on PATH only if its current folder
  // is its own again.
  w.addCompiler("render");
  w.addCompiler("geo lib");

  const e2e::RunResult r = w.run({"app.ini"});
  const std::string local = target().compilerName();
  // Each needed build's lines whole, after those of what it needs, under
  // the name that the first file to need it gives it.
  EXPECT_EQ(afterBanner(r.out),
            e2e::lines(concat({
                {executePathLine(), currentPathLine(w.shown()), "Building ../geo lib/lib.ini first"},
                {executePathLine(), currentPathLine(w.shown("geo lib"))},
                builtLines(local, w.shown("geo lib")),
                {"Building ../render/lib.ini first", executePathLine(), currentPathLine(w.shown("render")),
                 "lib.ini: line 3: unknown key 'mistake', line ignored"},
                builtLines(local, w.shown("render")),
                builtLines(join(w.shown("bin"), target().compilerName()), w.shown("app")),
            })));
  EXPECT_EQ(r.status, 0);

  const std::vector<e2e::CompilerRecord> calls = w.calls();
  ASSERT_EQ(calls.size(), 3u);
  const std::string lib = std::string(target().wine ? "c:\\dmd\\lib;c:\\dm\\lib;" : "/usr/local/lib:/usr/lib:") +
                          Workspace::inheritedLib();
  const Strings folders = {w.shown("geo lib"), w.shown("render"), w.shown("app")};
  for (std::size_t i = 0; i < calls.size(); ++i) {
    EXPECT_EQ(calls[i].cwd, folders[i]);
    // Each run sets LIB from what it inherited, never from what a run
    // before it set.
    EXPECT_EQ(calls[i].lib, lib);
  }
  EXPECT_TRUE(fs::is_directory(w.host("geo lib/debug")));
  EXPECT_TRUE(fs::is_directory(w.host("render/debug")));
}

TEST(QuarvexNeeds, AMissingFileOrACycleAnywhereStopsTheRunBeforeAnyBuild) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> files;
    std::string line;  // with <root> for the root as the program names it
  };
  const std::string sep(1, target().sep());
  const std::vector<Case> cases = {
      {"a cycle below a file that would build",
       {{"build.ini", "needs=ok/ok.ini a/a.ini\n"}, {"a/a.ini", "needs=../b/b.ini\n"}, {"b/b.ini", "needs=../a/a.ini\n"}},
       "needs: <root>" + sep + "a" + sep + "a.ini needs itself: <root>" + sep + "a" + sep + "a.ini -> <root>" + sep + "b" +
           sep + "b.ini -> <root>" + sep + "a" + sep + "a.ini"},
      {"the run's own file under another name",
       {{"build.ini", "needs=./build.ini\n"}},
       "needs: <root>" + sep + "build.ini needs itself: <root>" + sep + "build.ini -> <root>" + sep + "build.ini"},
      {"a missing file below one that would build",
       {{"build.ini", "needs=ok/ok.ini lib/lib.ini\n"}, {"lib/lib.ini", "needs=../gone/x.ini\n"}},
       "needs: <root>" + sep + "lib" + sep + "../gone/x.ini: file not found"},
      {"a missing file of the run's own", {{"build.ini", "needs=nope.ini\n"}}, "needs: <root>" + sep + "nope.ini: file not found"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace w;
    w.write("app.d");
    w.write("ok/ok.ini", "ouputfile=ok\n");
    w.write("ok/ok.d");
    for (const auto& [rel, text] : c.files) w.write(rel, text);
    std::string line = c.line;
    for (std::size_t at; (at = line.find("<root>")) != std::string::npos;) line.replace(at, 6, w.shown());
    const e2e::RunResult r = w.run();
    EXPECT_EQ(afterBanner(r.out), e2e::lines({executePathLine(), currentPathLine(w.shown()), line}));
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(w.calls().empty());
  }
}

TEST(QuarvexNeeds, ANeededBuildThatFailsEndsTheRunWithItsStatusAndNothingMoreStarts) {
  struct Case {
    const char* what;
    std::string script;  // of the library's compiler
    bool sources;
    Strings lines;  // the library's, after its compiler line
    int status;
  };
  const std::vector<Case> cases = {
      {"its compiler fails",
       "out ops.d(1): Error: no\\n\nexit 1\n",
       true,
       {"Build debug version", "Total source files 1", "ops.d(1): Error: no",
        "Build failed: the compiler exited with status 1"},
       4},
      {"it finds no source", "", false, {"Build debug version", "Total source files 0", "No D source file found. Quit now"},
       3},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Workspace w;
    w.write("app/build.ini", "ouputfile=app\nneeds=../lib/lib.ini ../other/lib.ini\n");
    w.write("app/app.d");
    w.write("lib/lib.ini", "ouputfile=mathx\ncompileflag=-lib\n");
    if (c.sources) w.write("lib/ops.d");
    w.addCompiler("lib", c.script);
    w.write("other/lib.ini", "ouputfile=other\n");
    w.write("other/other.d");

    const e2e::RunResult r = w.run({"build.ini"}, {}, "app");
    Strings lib = concat({{executePathLine(), currentPathLine(w.shown("lib")), dmdPathLine(target().compilerName())}, c.lines});
    if (c.sources) {
      lib.push_back("");
      lib.push_back("Quit now, files are generated in " + join(w.shown("lib"), "debug"));
    }
    EXPECT_EQ(afterBanner(r.out),
              e2e::lines(concat({{executePathLine(), currentPathLine(w.shown("app")), "Building ../lib/lib.ini first"}, lib})));
    EXPECT_EQ(r.status, c.status);
    EXPECT_EQ(w.calls().size(), c.sources ? 1u : 0u);
  }
}

TEST(QuarvexNeeds, AFileOfNeedsAloneEndsWellOnceTheyAreBuilt) {
  Workspace w;
  // A file that builds everything, in a folder of its own without sources.
  w.write("all/all.ini", "needs=../lib/lib.ini\n");
  w.write("lib/lib.ini", "ouputfile=lib\n");
  w.write("lib/lib.d");
  const e2e::RunResult r = w.run({"all.ini"}, {}, "all");
  EXPECT_EQ(afterBanner(r.out),
            e2e::lines(concat({
                {executePathLine(), currentPathLine(w.shown("all")), "Building ../lib/lib.ini first"},
                {executePathLine(), currentPathLine(w.shown("lib"))},
                builtLines(join(w.shown("bin"), target().compilerName()), w.shown("lib")),
                {dmdPathLine(join(w.shown("bin"), target().compilerName())), "Build debug version",
                 "Total source files 0", "Nothing to build of its own"},
            })));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(w.calls().size(), 1u);
}

// The diamond's two libraries in the middle: the compiler of each waits for
// the other's to have started, so that one after the other the run would
// take a minute; b's ends last, with a pause between its lines, while c's
// ends at once. Each one's lines come whole, b's first, as its needs line
// lists them.
TEST(QuarvexNeeds, BuildsWhatNeedsNeitherSideBySideAndShowsEachOnesLinesWholeInOrder) {
  Workspace w;
  w.write("app/build.ini", "ouputfile=app\njobs=2\nneeds=../b/lib.ini ../c/lib.ini\n");
  w.write("app/app.d");
  for (const char* lib : {"b", "c"}) {
    w.write(std::string(lib) + "/lib.ini",
            "ouputfile=" + std::string(lib) + "\ncompileflag=-lib\nneeds=../d/lib.ini\n");
    w.write(std::string(lib) + "/" + lib + ".d");
  }
  w.write("d/lib.ini", "ouputfile=d\ncompileflag=-lib\n");
  w.write("d/d.d");
  const std::string b = e2e::directiveText(w.shownRoot("b-started"));
  const std::string c = e2e::directiveText(w.shownRoot("c-started"));
  w.addCompiler("b", "touch " + b + "\nwait " + c + "\nout b one\\n\nsleep 500\nout b two\\n\n");
  w.addCompiler("c", "touch " + c + "\nwait " + b + "\nout c one\\n\nout c two\\n\n");

  const auto start = std::chrono::steady_clock::now();
  const e2e::RunResult r = w.run({"build.ini"}, {}, "app");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  const std::string onPath = join(w.shown("bin"), target().compilerName());
  const std::string local = target().compilerName();
  EXPECT_EQ(afterBanner(r.out),
            e2e::lines(concat({
                {executePathLine(), currentPathLine(w.shown("app")), "Building ../d/lib.ini first", executePathLine(),
                 currentPathLine(w.shown("d"))},
                builtLines(onPath, w.shown("d")),
                {"Building ../b/lib.ini first", executePathLine(), currentPathLine(w.shown("b"))},
                builtLines(local, w.shown("b"), {"b one", "b two"}),
                {"Building ../c/lib.ini first", executePathLine(), currentPathLine(w.shown("c"))},
                builtLines(local, w.shown("c"), {"c one", "c two"}),
                builtLines(onPath, w.shown("app")),
            })));
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(w.calls().size(), 4u);
}

// Nothing starts after a needed build failed; one running beside it ends,
// and the lines of both come in the order of the needs line.
TEST(QuarvexNeeds, ANeededBuildThatFailsBesideAnotherLetsThatOneEndAndStartsNoMore) {
  Workspace w;
  w.write("app/build.ini", "ouputfile=app\njobs=2\nneeds=../slow/lib.ini ../bad/lib.ini ../later/lib.ini\n");
  w.write("app/app.d");
  for (const char* lib : {"slow", "bad", "later"}) {
    w.write(std::string(lib) + "/lib.ini", "ouputfile=" + std::string(lib) + "\n");
    w.write(std::string(lib) + "/" + lib + ".d");
  }
  w.addCompiler("slow", "sleep 1000\nout slow\\n\n");
  w.addCompiler("bad", "out bad.d(1): Error: no\\n\nexit 1\n");
  w.addCompiler("later");

  const e2e::RunResult r = w.run({"build.ini"}, {}, "app");
  const std::string local = target().compilerName();
  EXPECT_EQ(afterBanner(r.out),
            e2e::lines(concat({
                {executePathLine(), currentPathLine(w.shown("app")), "Building ../slow/lib.ini first",
                 executePathLine(), currentPathLine(w.shown("slow"))},
                builtLines(local, w.shown("slow"), {"slow"}),
                {"Building ../bad/lib.ini first", executePathLine(), currentPathLine(w.shown("bad")),
                 dmdPathLine(local), "Build debug version", "Total source files 1", "bad.d(1): Error: no",
                 "Build failed: the compiler exited with status 1", "",
                 "Quit now, files are generated in " + join(w.shown("bad"), "debug")},
            })));
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(w.calls().size(), 2u);
}

// A needed build runs no more calls at once than its own jobs allow, nor
// than the budget of the run that the user started, which it shares.
TEST(QuarvexNeeds, ANeededBuildsOwnJobsBoundItWithinTheRunsBudget) {
  struct Case {
    const char* runJobs;
    const char* libJobs;
    const char* atOnce;
  };
  for (const Case& c : {Case{"2", "4", "2"}, Case{"8", "3", "3"}}) {
    SCOPED_TRACE(std::string(c.runJobs) + " " + c.libJobs);
    Workspace w;
    w.write("app/build.ini", "ouputfile=app\njobs=" + std::string(c.runJobs) + "\nneeds=../lib/lib.ini\n");
    w.write("app/app.d");
    w.write("lib/lib.ini", "ouputfile=lib\ncompileflag=-lib\njobs=" + std::string(c.libJobs) + "\n");
    w.writeModules({"lib/core", "lib/net", "lib/ui", "lib/util"}, 30);
    const e2e::RunResult r = w.run({"build.ini"}, {}, "app");
    EXPECT_EQ(r.status, 0) << r.out;
    std::smatch m;
    ASSERT_TRUE(std::regex_search(r.out, m, std::regex("\nCompiling ([0-9]+) groups, ([0-9]+) at a time\r?\n")))
        << r.out;
    EXPECT_GE(std::stoi(m[1]), 4) << r.out;
    EXPECT_EQ(m[2], c.atOnce) << r.out;
  }
}

}  // namespace
