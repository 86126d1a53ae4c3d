// End-to-end tests of incremental=1: a project is built, changed and built
// again, and each run must either start the compiler or print that nothing
// changed. The fake compiler writes its dependency list as dmd does (under
// wine with drive letters and CRLF); the real one, ldmd2, is used natively.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "harness.h"
#include "project.h"

namespace {

namespace fs = std::filesystem;
using e2e::directiveText;
using e2e::Env;
using e2e::join;
using e2e::target;

enum class Outcome { built, skipped, failed };

// A project with a compiler of its own in bin/ (the fake one, or a link to
// the real one) and a configuration file, build.ini, that names it.
class Project : public e2e::Project {
 public:
  explicit Project(const std::string& realCompiler = {}) : e2e::Project({.compiler = e2e::Compiler::byDmdcmd}) {
    if (!realCompiler.empty()) {
      fs::remove(host("bin/dmd"));
      fs::create_symlink(realCompiler, host("bin/dmd"));
      realCompiler_ = true;
    }
  }

  // A file the build keeps for its output, relative to the project.
  std::string kept(std::string_view file, const std::string& buildType = "debug") const {
    return buildType + "/quarvex/" + program() + "/" + std::string(file);
  }

  // The configuration: the given lines after the compiler, the output file
  // and the key itself.
  void configure(const std::string& lines) const {
    e2e::Project::configure("ouputfile=" + program() + "\nincremental=1\n" + lines);
  }

  // Runs quarvex build.ini, after the writes before it have settled (unless
  // told to start at once), and tells whether the compiler started.
  struct Run {
    e2e::RunResult result;
    bool compiled;
  };
  Run run(const Env& extra = {}, bool settleFirst = true) const {
    if (settleFirst) settle();
    Run r{e2e::run(target().quarvex, prepareRun({"build.ini"}, extra)), false};
    r.compiled = r.result.out.find("Nothing changed since the last build") == std::string::npos;
    if (exists("bin/fakedmd.record") != r.compiled && !realCompiler_) {
      ADD_FAILURE() << "the output and the fake compiler's record disagree on whether it ran";
    }
    return r;
  }

  // Checks a run against the expected outcome; a skipped run prints exactly
  // the count, the notice and the closing line.
  void expect(const Run& r, Outcome o, std::size_t sources, const std::string& workRel = {},
              const std::string& buildType = "debug") const {
    const e2e::RunResult& res = r.result;
    EXPECT_EQ(res.status, o == Outcome::failed ? 4 : 0) << res.out;
    EXPECT_EQ(r.compiled, o != Outcome::skipped) << res.out;
    if (o == Outcome::skipped) {
      const std::string work = workRel.empty() ? shown() : shown(workRel);
      const std::string tail = e2e::lines({"Total source files " + std::to_string(sources),
                                           "Nothing changed since the last build", "",
                                           "Quit now, files are generated in " + join(work, buildType)});
      EXPECT_TRUE(res.out.ends_with(tail)) << res.out;
    }
  }

  // A build during which `change` is made, once the compiler has started
  // (and may have read the sources); it must end well. The compiler plays
  // `directives` first, and for the runs after it.
  void buildWhile(const std::function<void()>& change, const std::string& directives = {}) const {
    script(directives + "out compiling\\n\nwait " + shown("go") + "\n");
    settle();
    e2e::Running running(target().quarvex, prepareRun());
    ASSERT_TRUE(running.waitForOutput(e2e::lines({"compiling"}), std::chrono::seconds(60)));
    change();
    write("go");
    EXPECT_EQ(running.finish().status, 0);
    fs::remove(host("go"));
    script(directives);
  }

 private:
  bool realCompiler_ = false;
};

struct Step {
  const char* name;
  std::function<void(Project&)> change;
  Outcome outcome;
  Env env = {};
};

// ---------------------------------------------------------------------------
// With the fake compiler, natively and under wine

TEST(QuarvexIncremental, SkipsWhenNothingChangedAndBuildsAfterEachChange) {
  Project p;
  // An import file from outside the sources (.di, so the walk leaves it out)
  // whose name needs escapes, and a library
  // that is a file beside one that the linker would find along LIB.
  const std::string outside = p.shown("outside inc/ext #1.di");
  p.write("outside inc/ext #1.di", "module ext;");
  p.write("app.d", "module app;");
  p.write("lib/util.d", "module util;");
  p.write("lib/x.lib", "lib");
  const std::string libs = "libfiles=" + join("lib", "x.lib") + " kernel32.lib\n";
  p.configure(libs);
  p.script("dep " + directiveText(outside) + "\n");
  std::size_t sources = 2;
  const auto dmd = [](const Project& q) { return q.host("bin/" + target().compilerName()); };
  const std::vector<Step> steps = {
      {"the first build", [](Project&) {}, Outcome::built},
      {"nothing changed", [](Project&) {}, Outcome::skipped},
      {"a source touched", [](Project& q) { q.write("lib/util.d", "module util; // edited"); }, Outcome::built},
      {"nothing changed since", [](Project&) {}, Outcome::skipped},
      {"the outside import edited", [](Project& q) { q.write("outside inc/ext #1.di", "module ext; int x;"); },
       Outcome::built},
      {"the library edited", [](Project& q) { q.write("lib/x.lib", "lib 2"); }, Outcome::built},
      {"the output deleted", [](Project& q) { fs::remove(q.host("debug/" + q.program())); }, Outcome::built},
      {"the output rewritten", [](Project& q) { q.write("debug/" + q.program(), "another build's"); },
       Outcome::built},
      {"a source added", [&sources](Project& q) { q.write("new.d", "module new_;"), ++sources; }, Outcome::built},
      {"a source removed", [&sources](Project& q) { fs::remove(q.host("new.d")), --sources; }, Outcome::built},
      {"compileflag changed", [&](Project& q) { q.configure(libs + "compileflag=-w\n"); }, Outcome::built},
      {"LIB changed", [](Project&) {}, Outcome::built, {{"LIB", "elsewhere"}}},
      {"LIB back as it was", [](Project&) {}, Outcome::built},
      {"nothing changed after LIB", [](Project&) {}, Outcome::skipped},
      {"DFLAGS set", [](Project&) {}, Outcome::built, {{"DFLAGS", "-w"}}},
      {"DFLAGS unset again", [](Project&) {}, Outcome::built},
      {"the compiler replaced", [&](Project& q) { fs::copy_file(target().fakedmd, dmd(q), fs::copy_options::overwrite_existing); },
       Outcome::built},
      {"nothing changed at the end", [](Project&) {}, Outcome::skipped},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.change(p);
    p.expect(p.run(s.env), s.outcome, sources);
    if (HasFailure()) return;
  }
}

// The linker looks for a library or object named without a path along LIB
// when it is not in the project folder: the one it takes there is as much an
// input as one beside the sources.
TEST(QuarvexIncremental, ALibraryTheLinkerFindsAlongLibIsAnInput) {
  Project p;
  p.write("app.d");
  p.write("libs/second/util.lib", "util 1");
  p.write("libs/second/start.obj", "start 1");
  p.write("libs/first/readme.txt");
  p.configure("libfiles=util.lib\nextraobjs=start.obj\n");
  const Env lib = {{"LIB", target().pathList({p.host("libs/first"), p.host("libs/second")})}};
  const std::vector<Step> steps = {
      {"the first build", [](Project&) {}, Outcome::built, lib},
      {"nothing changed", [](Project&) {}, Outcome::skipped, lib},
      {"the library rebuilt", [](Project& q) { q.write("libs/second/util.lib", "util 2"); }, Outcome::built, lib},
      {"nothing changed since", [](Project&) {}, Outcome::skipped, lib},
      {"the object rebuilt", [](Project& q) { q.write("libs/second/start.obj", "start 2"); }, Outcome::built, lib},
      {"a library of that name in an earlier LIB folder",
       [](Project& q) { q.write("libs/first/util.lib", "another util"); }, Outcome::built, lib},
      {"nothing changed at the end", [](Project&) {}, Outcome::skipped, lib},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    s.change(p);
    p.expect(p.run(s.env), s.outcome, 1);
    if (HasFailure()) return;
  }
}

TEST(QuarvexIncremental, EachBuildTypeKeepsItsOwnRecord) {
  Project p;
  p.write("app.d");
  p.configure("");
  p.expect(p.run(), Outcome::built, 1);
  p.configure("debug=0\n");
  p.expect(p.run(), Outcome::built, 1, {}, "release");
  p.expect(p.run(), Outcome::skipped, 1, {}, "release");
  // Switched back: the debug build's output and record are still as left.
  p.configure("");
  p.expect(p.run(), Outcome::skipped, 1);
}

TEST(QuarvexIncremental, TwoOutputsInOneOutputFolderKeepTheirRecordsSideBySide) {
  // A library and its unit tests, built into one output folder in turns.
  Project p;
  p.write("app.d");
  const std::string tests = "dmdcmd=" + p.compiler() + "\nouputfile=tests\nincremental=1\ncompileflag=-unittest\n";
  p.configure("");
  p.expect(p.run(), Outcome::built, 1);
  p.write("build.ini", tests);
  p.expect(p.run(), Outcome::built, 1);
  p.configure("");
  p.expect(p.run(), Outcome::skipped, 1);
  p.write("build.ini", tests);
  p.expect(p.run(), Outcome::skipped, 1);
}

TEST(QuarvexIncremental, AFailedBuildLeavesNoRecordAndIsBuiltAgain) {
  Project p;
  p.write("app.d");
  p.configure("");
  p.expect(p.run(), Outcome::built, 1);
  p.script("out app.d(1): Error: something\\n\nexit 1\n");
  p.write("app.d", "broken");
  p.expect(p.run(), Outcome::failed, 1);
  EXPECT_FALSE(fs::exists(p.host(p.kept("quarvex.done"))));
  // Nothing changed since the failure, and still the compiler runs.
  p.expect(p.run(), Outcome::failed, 1);
  p.script("");
  p.write("app.d", "fixed");
  p.expect(p.run(), Outcome::built, 1);
  p.expect(p.run(), Outcome::skipped, 1);
}

TEST(QuarvexIncremental, ASourceEditedWhileTheCompilerRunsIsBuiltAgain) {
  Project p;
  p.write("app.d", "version 1");
  p.configure("");
  // The compiler may have read the first version already.
  p.buildWhile([&p] { p.write("app.d", "version 2"); });
  p.expect(p.run(), Outcome::built, 1);
  p.expect(p.run(), Outcome::skipped, 1);
}

TEST(QuarvexIncremental, AnEditJustBeforeARunCostsTheRunAfterItNoRebuild) {
  Project p;
  p.write("app.d", "version 0");
  p.configure("");
  p.expect(p.run(), Outcome::built, 1);
  // A script that writes a source and builds at once, again and again: the
  // edit and the build's start fall in one tick of the file system's clock.
  for (int i = 1; i <= 10; ++i) {
    SCOPED_TRACE(i);
    p.write("app.d", "version " + std::to_string(i));
    p.expect(p.run({}, false), Outcome::built, 1);
    p.expect(p.run({}, false), Outcome::skipped, 1);
    if (HasFailure()) return;
  }
}

TEST(QuarvexIncremental, AnEditWhoseOldTimeWasPutBackIsBuilt) {
  Project p;
  p.write("app.d", "version 1");
  p.configure("");
  p.expect(p.run(), Outcome::built, 1);
  const fs::file_time_type old = fs::last_write_time(p.host("app.d"));
  // touch -r, or an editor that keeps times: the same size, the same time.
  p.write("app.d", "version 2");
  fs::last_write_time(p.host("app.d"), old);
  p.expect(p.run(), Outcome::built, 1);
  p.expect(p.run(), Outcome::skipped, 1);
}

TEST(QuarvexIncremental, AnOlderCopyPutBackWithItsTimeWhileTheCompilerRunsIsBuilt) {
  Project p;
  p.write("app.d", "version 1");
  p.configure("");
  p.expect(p.run(), Outcome::built, 1);
  // cp -p of version 1, for later.
  fs::copy_file(p.host("app.d"), p.host("app.d.old"));
  fs::last_write_time(p.host("app.d.old"), fs::last_write_time(p.host("app.d")));
  p.write("app.d", "version 2");
  // The compiler has read version 2; version 1 comes back as it was.
  p.buildWhile([&p] {
    fs::copy_file(p.host("app.d.old"), p.host("app.d"), fs::copy_options::overwrite_existing);
    fs::last_write_time(p.host("app.d"), fs::last_write_time(p.host("app.d.old")));
  });
  p.expect(p.run(), Outcome::built, 1);
  p.expect(p.run(), Outcome::skipped, 1);
}

// A folder on the way to what the compiler reads, swapped for an older copy
// while it runs (mv src src.new && mv src.old src, a generator renaming
// gen.tmp into place, a link pointed elsewhere): every file now at those
// paths dates from before the start, and still the next run builds.
TEST(QuarvexIncremental, AFolderSwappedWhileTheCompilerRunsIsBuiltAgain) {
  struct Case {
    const char* name;
    // The project as the build that sees the swap starts, and the older
    // copy, in `keep` outside the project.
    std::function<void(const Project&, const e2e::TempDir& keep)> prepare;
    std::function<void(const Project&, const e2e::TempDir& keep)> swap;
    bool firstBuild = false;  // the swap comes during the very first build
    std::string extra = {};   // configuration lines
    bool posixOnly = false;
    std::size_t sources = 3;
  };
  const auto moveAway = [](const Project& q, const e2e::TempDir& keep, const std::string& folder,
                           const std::string& replacement) {
    fs::rename(q.host(folder), keep.at(folder + ".new"));
    fs::rename(replacement, q.host(folder));
  };
  const Case cases[] = {
      {"a source folder",
       [](const Project& q, const e2e::TempDir& keep) {
         keep.write("pa/m.d", "module pa.m; enum V = 1;");
         q.write("pa/m.d", "module pa.m; enum V = 2;");
       },
       [&](const Project& q, const e2e::TempDir& keep) { moveAway(q, keep, "pa", keep.at("pa")); }},
      {"a folder that a generator renames into place",
       [](const Project& q, const e2e::TempDir&) {
         q.write("gen/x.d", "module gen.x; // 2");
         q.write("gen.tmp/x.d", "module gen.x; // 3");
       },
       [&](const Project& q, const e2e::TempDir& keep) { moveAway(q, keep, "gen", q.host("gen.tmp")); }, false,
       "excludeddir=gen.tmp\n"},
      {"the folder of a text that only the compiler reads, during the first build",
       [](const Project& q, const e2e::TempDir& keep) {
         keep.write("views/v.txt", "old");
         q.write("views/v.txt", "new");
       },
       [&](const Project& q, const e2e::TempDir& keep) { moveAway(q, keep, "views", keep.at("views")); }, true,
       "excludeddir=views\n", false, 1},
      {"a link pointed elsewhere (ln -sfn)",
       [](const Project& q, const e2e::TempDir& keep) {
         keep.write("v1/m.d", "module pa.m; enum V = 1;");
         keep.write("v2/m.d", "module pa.m; enum V = 2;");
         fs::remove_all(q.host("pa"));
         fs::create_directory_symlink(keep.at("v2"), q.host("pa"));
       },
       [](const Project& q, const e2e::TempDir& keep) {
         fs::create_directory_symlink(keep.at("v1"), q.host("pa.tmp"));
         fs::rename(q.host("pa.tmp"), q.host("pa"));
       },
       false, "", true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (c.posixOnly && target().wine) continue;
    Project p;
    const e2e::TempDir keep;
    p.write("app.d");
    p.configure(c.extra);
    // A text that only the compiler knows to read, as import("v.txt") is.
    const std::string directives = "dep " + directiveText(join("views", "v.txt")) + "\n";
    p.write("views/v.txt", "v");
    p.script(directives);
    if (!c.firstBuild) {
      p.write("pa/m.d", "module pa.m;");
      p.write("gen/x.d", "module gen.x; // 1");
      p.expect(p.run(), Outcome::built, c.sources);
    } else {
      fs::remove_all(p.host("pa"));
    }
    c.prepare(p, keep);
    p.buildWhile([&] { c.swap(p, keep); }, directives);
    p.expect(p.run(), Outcome::built, c.sources);
    p.expect(p.run(), Outcome::skipped, c.sources);
    if (HasFailure()) return;
  }
}

// Groups that look for a module or a string import and find none, or find
// a module in a later -I folder: a file that appears where they looked
// makes those groups compile, anything else changes nothing.
TEST(QuarvexIncremental, AFileWhereAGroupLookedAndFoundNoneMakesThatGroupCompile) {
  const e2e::Project p({.folder = "proj", .compiler = e2e::Compiler::byDmdcmd, .records = true, .settle = true});
  p.writeModules({"a", "b", "c"}, 30);
  const e2e::ProbingGroups probing = e2e::probingGroups(p);
  p.script(probing.script);
  p.configure("ouputfile=" + p.program() + "\nincremental=1\njobs=0\ncompileflag=" + probing.compileFlag + "\n");
  // The folders (a, b, c) of the groups that compiled, "-" when the run
  // changed nothing.
  const auto compiled = [&p] {
    const e2e::RunResult r = p.run();
    EXPECT_EQ(r.status, 0) << r.out;
    if (r.out.find("Nothing changed since the last build") != std::string::npos) return std::string("-");
    return e2e::compiledFolders(p.calls());
  };
  EXPECT_EQ(compiled(), "abc");
  EXPECT_EQ(compiled(), "-");
  const struct {
    const char* name;
    std::string added;  // below the root
    const char* comes;  // the groups that compile when it comes
    const char* goes;   // and when it goes: those that read it
  } cases[] = {
      {"the module a's group probes for", "vendor/b/extra.d", "a", "a"},
      {"b's module in an earlier -I folder than the one it came from", "override/cfg.d", "b", "b"},
      // A string import not found leaves no trace: every call with the -J
      // folder keeps its names.
      {"a file in the -J folder, where c's group looked", "views/feature.txt", "abc", "c"},
      {"a file of b's module's name where no import folder leads", "vendor/sub/cfg.d", "-", "-"},
      {"a module nobody looked for", "override/other.d", "-", "-"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(fs::path(p.hostRoot(c.added)).parent_path());
    std::ofstream(p.hostRoot(c.added), std::ios::binary) << "module x;";
    EXPECT_EQ(compiled(), c.comes);
    EXPECT_EQ(compiled(), "-");
    fs::remove(p.hostRoot(c.added));
    EXPECT_EQ(compiled(), c.goes) << "gone again";
    EXPECT_EQ(compiled(), "-");
  }
}

// An archive from a machine whose clock runs ahead, or touch -d: the run
// that finds the new file builds and names it, and the next one skips.
TEST(QuarvexIncremental, ASourceDatedInTheFutureIsNamedBeforeItsBuildAndThenSkipped) {
  Project p;
  p.write("app.d");
  p.write("b.d");
  p.configure("");
  p.expect(p.run(), Outcome::built, 2);
  fs::last_write_time(p.host("b.d"), fs::file_time_type::clock::now() + std::chrono::hours(1));
  const Project::Run r = p.run();
  p.expect(r, Outcome::built, 2);
  const std::string named = join(p.shown(), "b.d") + ": dated ";
  const std::size_t at = r.result.out.find(named);
  ASSERT_NE(at, std::string::npos) << r.result.out;
  const std::string line = r.result.out.substr(at, r.result.out.find(target().eol(), at) - at);
  EXPECT_TRUE(line == named + "3599 s in the future" || line == named + "3600 s in the future") << line;
  EXPECT_EQ(r.result.out.find("in the future", at + line.size()), std::string::npos) << r.result.out;
  // Before the compiler's own lines.
  EXPECT_LT(at, r.result.out.find("Quit now"));
  p.expect(p.run(), Outcome::skipped, 2);
  p.expect(p.run(), Outcome::skipped, 2);
}

TEST(QuarvexIncremental, BuildsEveryTimeWhenTheRecordCannotBeTrusted) {
  struct Case {
    const char* name;
    std::function<void(const Project&)> afterFirstBuild;
  };
  const Case cases[] = {
      {"the record cut short",
       [](const Project& q) {
         const std::string whole = q.read(q.kept("quarvex.done"));
         q.write(q.kept("quarvex.done"), whole.substr(0, whole.size() / 2));
       }},
      {"the record emptied", [](const Project& q) { q.write(q.kept("quarvex.done")); }},
      {"a file the list names is gone", [](const Project& q) { fs::remove(q.host("views/gone.txt")); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Project p;
    p.write("app.d");
    p.write("views/gone.txt");
    p.configure("");
    p.script("dep " + directiveText(p.shown("views/gone.txt")) + "\n");
    p.expect(p.run(), Outcome::built, 1);
    c.afterFirstBuild(p);
    p.expect(p.run(), Outcome::built, 1);
  }
}

TEST(QuarvexIncremental, BuildsEveryTimeWhenTheCompilerListsWhatCannotBeRead) {
  struct Case {
    const char* name;
    std::string script;
  };
  const Case cases[] = {
      // A line end has no escaped form: the list is malformed.
      {"a name holding a line end", "dep a\\nb.d\n"},
      {"a file that does not exist", "dep nowhere.d\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Project p;
    p.write("app.d");
    p.configure("");
    p.script(c.script);
    p.expect(p.run(), Outcome::built, 1);
    EXPECT_FALSE(fs::exists(p.host(p.kept("quarvex.done"))));
    p.expect(p.run(), Outcome::built, 1);
  }
}

TEST(QuarvexIncremental, ARecordOrListThatCannotBePreparedStopsTheRunBeforeTheCompiler) {
  for (const char* name : {"quarvex.done", "quarvex.deps"}) {
    SCOPED_TRACE(name);
    Project p;
    p.write("app.d");
    p.configure("");
    p.write(p.kept(name) + "/in the way");
    const e2e::RunResult r = e2e::run(target().quarvex, p.prepareRun());
    EXPECT_EQ(r.status, 1);
    const std::string kept = join(join(join(p.shown("debug"), "quarvex"), p.program()), name);
    const std::string last = e2e::lines({"Error: " + kept + ": access denied"});
    EXPECT_TRUE(r.out.size() > last.size() && r.out.compare(r.out.size() - last.size(), last.size(), last) == 0)
        << r.out;
    EXPECT_FALSE(fs::exists(p.host("bin/fakedmd.record")));
  }
}

TEST(QuarvexIncremental, OffOrWithoutAnOutputFileEveryRunBuildsAsBefore) {
  struct Case {
    const char* config;
    bool notice;
  };
  for (const Case& c : {Case{"incremental=1\n", true}, Case{"incremental=yes\nouputfile=app\n", false},
                        Case{"ouputfile=app\n", false}}) {
    SCOPED_TRACE(c.config);
    Project p;
    p.write("app.d");
    p.write("build.ini", "dmdcmd=" + p.compiler() + "\n" + c.config);
    for (int i = 0; i < 2; ++i) {
      const Project::Run r = p.run();
      EXPECT_EQ(r.result.status, 0) << r.result.out;
      EXPECT_TRUE(r.compiled);
      const std::string notice = e2e::lines({"Total source files 1", "incremental needs ouputfile: building everything"});
      EXPECT_EQ(r.result.out.find(notice) != std::string::npos, c.notice) << r.result.out;
      EXPECT_EQ(p.read("bin/fakedmd.record").find("arg=-makedeps"), std::string::npos);
    }
    EXPECT_FALSE(fs::exists(p.host(p.kept("quarvex.deps"))));
    EXPECT_FALSE(fs::exists(p.host(p.kept("quarvex.done"))));
  }
}

// ---------------------------------------------------------------------------
// With the real compiler

std::optional<std::string> ldmd2() {
  for (const char* dir : {"/usr/bin", "/usr/local/bin"}) {
    const std::string path = std::string(dir) + "/ldmd2";
    if (::access(path.c_str(), X_OK) == 0) return path;
  }
  return std::nullopt;
}

TEST(QuarvexIncrementalLdmd2, BuildsWhenWhatTheCompilerReadChangesAndOtherwiseSkips) {
  if (target().wine) GTEST_SKIP() << "ldmd2 is a Linux program";
  const std::optional<std::string> compiler = ldmd2();
  if (!compiler) GTEST_SKIP() << "ldmd2 not installed (apt-get install ldc)";
  // A project in src/ that imports a module from a folder outside the tree
  // (its name holds a blank) and reads a string import; core.stdc keeps the
  // compiles short.
  Project p(*compiler);
  p.write("src/app.d",
          "module app;\nimport core.stdc.stdio;\nimport util, ext.helper;\n"
          "void main() { printf(\"%.*s %d %.*s\\n\", cast(int) greeting.length, greeting.ptr, twice(21),\n"
          "    cast(int) helper.length, helper.ptr); }\n"
          "enum greeting = import(\"greeting.txt\");\n");
  p.write("src/util.d", "module util;\nint twice(int x) { return 2 * x; }\n");
  p.write("outside inc/ext/helper.d", "module ext.helper;\nenum helper = \"help\";\n");
  p.write("views/greeting.txt", "hello");
  const std::string flags = "subdir=src\ncompileflag=-I\"../outside inc\" -J../views\n";
  p.configure(flags);
  std::size_t sources = 2;
  bool release = false;
  const auto runsAndPrints = [&p, &release](const std::string& expected) {
    const std::string program = p.host(std::string("src/") + (release ? "release" : "debug") + "/app");
    std::string out;
    if (FILE* f = ::popen(("'" + program + "'").c_str(), "r")) {
      char buf[256];
      while (std::fgets(buf, sizeof buf, f) != nullptr) out += buf;
      ::pclose(f);
    }
    EXPECT_EQ(out, expected + "\n");
  };
  struct RealStep {
    const char* name;
    std::function<void()> change;
    Outcome outcome;
    const char* prints;
  };
  const std::vector<RealStep> steps = {
      {"the first build", [] {}, Outcome::built, "hello 42 help"},
      {"nothing changed", [] {}, Outcome::skipped, "hello 42 help"},
      {"a source touched", [&] { fs::last_write_time(p.host("src/util.d"), fs::file_time_type::clock::now()); },
       Outcome::built, "hello 42 help"},
      {"the outside import edited", [&] { p.write("outside inc/ext/helper.d", "module ext.helper;\nenum helper = \"aid\";\n"); },
       Outcome::built, "hello 42 aid"},
      {"nothing changed since", [] {}, Outcome::skipped, "hello 42 aid"},
      {"the string import edited", [&] { p.write("views/greeting.txt", "hi"); }, Outcome::built, "hi 42 aid"},
      {"a source added",
       [&] {
         p.write("src/extra.d", "module extra;\n");
         ++sources;
       },
       Outcome::built, "hi 42 aid"},
      {"a source removed",
       [&] {
         fs::remove(p.host("src/extra.d"));
         --sources;
       },
       Outcome::built, "hi 42 aid"},
      {"compileflag changed", [&] { p.configure(flags + "compileflag=-I\"../outside inc\" -J../views -w\n"); },
       Outcome::built, "hi 42 aid"},
      {"debug switched",
       [&] {
         p.configure(flags + "debug=0\n");
         release = true;
       },
       Outcome::built, "hi 42 aid"},
      {"nothing changed in release", [] {}, Outcome::skipped, "hi 42 aid"},
      {"the output deleted", [&] { fs::remove(p.host("src/release/app")); }, Outcome::built, "hi 42 aid"},
      {"a syntax error", [&] { p.write("src/util.d", "module util;\nint twice(int x) { return 2 * x }\n"); },
       Outcome::failed, nullptr},
      {"still the error", [] {}, Outcome::failed, nullptr},
      {"the error fixed", [&] { p.write("src/util.d", "module util;\nint twice(int x) { return x + x; }\n"); },
       Outcome::built, "hi 42 aid"},
      {"the compiler replaced",
       [&] {
         fs::remove(p.host("bin/dmd"));
         p.write("bin/dmd", "#!/bin/sh\nexec '" + *compiler + "' \"$@\"\n");
         fs::permissions(p.host("bin/dmd"), fs::perms::owner_all);
       },
       Outcome::built, "hi 42 aid"},
      {"nothing changed at the end", [] {}, Outcome::skipped, "hi 42 aid"},
  };
  for (const RealStep& s : steps) {
    SCOPED_TRACE(s.name);
    s.change();
    p.expect(p.run(), s.outcome, sources, "src", release ? "release" : "debug");
    if (s.prints != nullptr) runsAndPrints(s.prints);
    if (HasFailure()) return;
  }
}

}  // namespace
