// End-to-end tests of jobs=N: the sources compiled in groups side by side,
// then linked by a final call. The fake compiler writes a record of its own
// for every call into a folder, numbered in the order the calls started.

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <map>
#include <cstdint>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "harness.h"
#include "project.h"

namespace {

namespace fs = std::filesystem;
using e2e::compiles;
using e2e::linesOf;
using e2e::Strings;
using e2e::target;

// The arguments of a call that name D sources.
Strings sourcesOf(const e2e::CompilerRecord& call) {
  Strings sources;
  for (const std::string& arg : call.args) {
    if (arg.ends_with(".d")) sources.push_back(arg);
  }
  return sources;
}

std::string outputOf(const e2e::CompilerRecord& call) {
  for (const std::string& arg : call.args) {
    if (arg.rfind("-of", 0) == 0) return arg.substr(3);
  }
  return {};
}

// A project of 120 sources in four folders and one at the root (so that no
// group takes two folders), with the fake compiler in bin/, named by the
// configuration, and a folder for the records of its calls.
class Project : public e2e::Project {
 public:
  Project() : e2e::Project({.compiler = e2e::Compiler::byDmdcmd, .records = true, .settle = true}) {
    write("app.d");
    writeModules({"core", "net", "ui", "util"}, 30);
  }

  // The sources in walk order, as the one call lists them.
  Strings walkOrder() const {
    configure("ouputfile=" + program() + "\n");
    const e2e::RunResult r = run();
    EXPECT_EQ(r.status, 0) << r.out;
    Strings sources;
    for (const e2e::CompilerRecord& call : calls()) {
      const Strings named = sourcesOf(call);
      sources.insert(sources.end(), named.begin(), named.end());
    }
    return sources;
  }
};

TEST(QuarvexJobs, CompilesEachGroupIntoAnObjectThenLinksThemInGroupOrder) {
  Project p;
  // The groups take the sources in the byte order of their paths, whatever
  // order the walk found them in.
  const Strings walk = e2e::sorted(p.walkOrder());
  ASSERT_EQ(walk.size(), 121u);
  p.configure("ouputfile=" + p.program() + "\njobs=3\nlinkflag=/MAP\nlibfiles=x.lib\ncompileflag=-w\n");
  const e2e::RunResult r = p.run();
  ASSERT_EQ(r.status, 0) << r.out;

  std::vector<e2e::CompilerRecord> calls = p.calls();
  ASSERT_GE(calls.size(), 4u);
  const e2e::CompilerRecord final = calls.back();
  calls.pop_back();
  EXPECT_FALSE(compiles(final));
  // Every source in exactly one group call, each group in byte order.
  std::map<std::string, std::size_t> firstSourceOf;  // object -> position
  std::multiset<std::string> compiled;
  for (const e2e::CompilerRecord& call : calls) {
    ASSERT_TRUE(compiles(call));
    EXPECT_EQ(std::count(call.args.begin(), call.args.end(), "-L/MAP"), 0);
    EXPECT_EQ(std::count(call.args.begin(), call.args.end(), "x.lib"), 0);
    EXPECT_EQ(call.args[0], "-g");
    EXPECT_EQ(call.args[3], "-w");
    const Strings sources = sourcesOf(call);
    ASSERT_FALSE(sources.empty());
    EXPECT_LE(sources.size(), 48u);
    std::vector<std::size_t> positions;
    for (const std::string& s : sources) {
      positions.push_back(static_cast<std::size_t>(std::find(walk.begin(), walk.end(), s) - walk.begin()));
      compiled.insert(s);
    }
    EXPECT_TRUE(std::is_sorted(positions.begin(), positions.end()));
    const std::string object = outputOf(call);
    EXPECT_EQ(object.rfind(p.shown("debug") + target().sep() + "quarvex" + target().sep() + p.program(), 0), 0u)
        << object;
    EXPECT_TRUE(object.ends_with(target().wine ? ".obj" : ".o"));
    firstSourceOf[object] = positions.front();
  }
  EXPECT_EQ(compiled, std::multiset<std::string>(walk.begin(), walk.end()));

  // The final call: the one call's pieces, with the objects in the order of
  // their groups' first sources in place of the sources.
  Strings objects;
  for (const std::string& arg : final.args) {
    if (firstSourceOf.count(arg) != 0) objects.push_back(arg);
  }
  ASSERT_EQ(objects.size(), calls.size());
  EXPECT_TRUE(std::is_sorted(objects.begin(), objects.end(),
                             [&](const std::string& a, const std::string& b) { return firstSourceOf[a] < firstSourceOf[b]; }));
  const std::string of = "-of." + std::string(1, target().sep()) + "debug" + target().sep() + p.program();
  Strings expected = {"-g", "-debug", "-oddebug", "-w", "-L/MAP", of};
  expected.insert(expected.end(), objects.begin(), objects.end());
  expected.push_back("x.lib");
  EXPECT_EQ(final.args, expected);

  // The console: the count, the plan, a line for each call as it ended,
  // the final call last.
  const Strings out = linesOf(r.out);
  const auto count = std::find(out.begin(), out.end(), "Total source files 121");
  ASSERT_NE(count, out.end()) << r.out;
  const std::string total = std::to_string(calls.size() + 1);
  EXPECT_EQ(*(count + 1), "Compiling " + std::to_string(calls.size()) + " groups, 3 at a time");
  for (std::size_t k = 1; k <= calls.size(); ++k) {
    const std::string header = "[" + std::to_string(k) + "/" + total + "] ";
    EXPECT_EQ(std::count_if(out.begin(), out.end(), [&](const std::string& l) { return l.rfind(header, 0) == 0; }), 1)
        << header;
  }
  EXPECT_NE(std::find(out.begin(), out.end(), "[" + total + "/" + total + "] debug" + target().sep() + p.program()),
            out.end())
      << r.out;
}

TEST(QuarvexJobs, PrintsEachCallsOutputWholeUnderItsLine) {
  Project p;
  // Every call writes slowly, so that several write at the same time.
  p.script("lines 20 5\n");
  p.configure("ouputfile=" + p.program() + "\njobs=0\n");
  const e2e::RunResult r = p.run();
  ASSERT_EQ(r.status, 0) << r.out;
  const Strings out = linesOf(r.out);
  std::string writer;
  int blocks = 0;
  int written = 0;
  for (const std::string& line : out) {
    if (!line.empty() && line[0] == '[') {
      writer.clear();
      ++blocks;
      continue;
    }
    const std::size_t blank = line.rfind(' ');
    if (blocks == 0 || blank == std::string::npos || line.rfind("Quit now", 0) == 0) continue;
    // The lines under one header come from one call, in its order.
    const std::string of = line.substr(0, blank);
    if (writer.empty()) {
      writer = of;
      written = 0;
    }
    EXPECT_EQ(of, writer) << r.out;
    EXPECT_EQ(line.substr(blank + 1), std::to_string(++written)) << r.out;
  }
  EXPECT_GE(blocks, 4);
}

TEST(QuarvexJobs, AFailedGroupStopsTheBuildBeforeTheFinalCall) {
  Project p;
  p.script("if-arg net" + std::string(1, target().sep()) + "m3.d out net/m3.d(1): Error: broken\\n\nif-arg net" +
           std::string(1, target().sep()) + "m3.d exit 1\nlines 1 0\n");
  p.configure("ouputfile=" + p.program() + "\njobs=2\n");
  const e2e::RunResult r = p.run();
  EXPECT_EQ(r.status, 4) << r.out;
  EXPECT_NE(r.out.find(e2e::lines({"net/m3.d(1): Error: broken"})), std::string::npos) << r.out;
  const std::vector<e2e::CompilerRecord> calls = p.calls();
  ASSERT_FALSE(calls.empty());
  // No final call; every call that started has its output shown.
  std::size_t shown = 0;
  for (const e2e::CompilerRecord& call : calls) {
    EXPECT_TRUE(compiles(call));
    if (r.out.find(outputOf(call) + " 1") != std::string::npos) ++shown;
  }
  EXPECT_EQ(shown + 1, calls.size()) << r.out;
  EXPECT_EQ(r.out.find("] debug" + std::string(1, target().sep()) + p.program()), std::string::npos) << r.out;
  // The first failure says how the build failed, right before the closing
  // lines.
  EXPECT_NE(r.out.find(e2e::lines({"Build failed: the compiler exited with status 1", "",
                                   "Quit now, files are generated in " + p.shown("debug")})),
            std::string::npos)
      << r.out;
}

TEST(QuarvexJobs, OneGroupOrJobsOneIsTheOneCall) {
  Project p;
  const std::string outputFile = "ouputfile=" + p.program() + "\n";
  p.configure(outputFile);
  const e2e::RunResult plain = p.run();
  const std::vector<e2e::CompilerRecord> plainCalls = p.calls();
  ASSERT_EQ(plainCalls.size(), 1u);
  for (const char* setting : {"jobs=1\n", "jobs=1\njobs=4\njobs=01\n"}) {
    p.configure(outputFile + setting);
    const e2e::RunResult r = p.run();
    EXPECT_EQ(r.out, plain.out);
    ASSERT_EQ(p.calls().size(), 1u);
    EXPECT_EQ(p.calls()[0].args, plainCalls[0].args);
  }

  // A project small enough for one group.
  Project small;
  for (const char* folder : {"core", "net", "ui"}) fs::remove_all(small.host(folder));
  small.configure("ouputfile=" + small.program() + "\n");
  const e2e::RunResult one = small.run();
  small.configure("ouputfile=" + small.program() + "\njobs=0\n");
  EXPECT_EQ(small.run().out, one.out);
  EXPECT_EQ(small.calls().size(), 1u);
}

TEST(QuarvexJobs, FallsBackToOneCallWithANotice) {
  const struct {
    const char* config;
    const char* notice;
  } cases[] = {
      {"jobs=4\n", "jobs needs ouputfile: one compiler call"},
      {"jobs=4\nouputfile=app\ncompileflag=-unittest -Xf=all.json\n", "jobs: '-Xf=all.json' needs one compiler call"},
      {"jobs=4\nouputfile=app\ncompileflag=-i\n", "jobs: '-i' needs one compiler call"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.config);
    Project p;
    p.configure(c.config);
    const e2e::RunResult r = p.run();
    EXPECT_EQ(r.status, 0);
    EXPECT_NE(r.out.find(e2e::lines({"Total source files 121", c.notice})), std::string::npos) << r.out;
    EXPECT_EQ(p.calls().size(), 1u);
    EXPECT_FALSE(compiles(p.calls()[0]));
  }
}

// Restricts this thread, and the programs it starts, to one processor (the
// first it may use now) for its lifetime, as taskset or a container's cpuset
// would.
class OneProcessor {
 public:
  OneProcessor() {
    CPU_ZERO(&saved_);
    if (::sched_getaffinity(0, sizeof saved_, &saved_) != 0) return;
    for (std::size_t cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
      if (!CPU_ISSET(cpu, &saved_)) continue;
      cpu_set_t one;
      CPU_ZERO(&one);
      CPU_SET(cpu, &one);
      restricted_ = ::sched_setaffinity(0, sizeof one, &one) == 0;
      return;
    }
  }
  ~OneProcessor() {
    if (restricted_) ::sched_setaffinity(0, sizeof saved_, &saved_);
  }
  OneProcessor(const OneProcessor&) = delete;
  OneProcessor& operator=(const OneProcessor&) = delete;
  bool restricted() const { return restricted_; }

 private:
  cpu_set_t saved_;
  bool restricted_ = false;
};

TEST(QuarvexJobs, JobsZeroRunsAsManyCallsAtOnceAsTheProcessorsItMayUse) {
  Project p;
  p.configure("ouputfile=" + p.program() + "\njobs=0\n");
  const OneProcessor one;
  ASSERT_TRUE(one.restricted());
  const e2e::RunResult r = p.run();
  ASSERT_EQ(r.status, 0) << r.out;
  const std::size_t groups = p.calls().size() - 1;
  EXPECT_NE(r.out.find(e2e::lines({"Compiling " + std::to_string(groups) + " groups, 1 at a time"})),
            std::string::npos)
      << r.out;
}

TEST(QuarvexJobs, RefusesAValueThatIsNoWholeNumber) {
  for (const char* value : {"-1", "many", "2.5", "4 # all"}) {
    Project p;
    // No compiler configured: the search would print where it found one.
    p.write("build.ini", "jobs=" + std::string(value) + "\n");
    const e2e::RunResult r = p.run();
    EXPECT_EQ(r.status, 3);
    const std::string message = "jobs must be a whole number: '" + std::string(value) + "'";
    EXPECT_TRUE(r.out.ends_with(e2e::lines({message}))) << r.out;
    EXPECT_EQ(r.out.find("Dmd.exe Path"), std::string::npos);
  }
}

TEST(QuarvexJobs, IncrementalRecompilesOnlyTheGroupsAnEditTouches) {
  Project p;
  // ui/m0.d imports util/m0.d; nothing else names another folder's file.
  p.script("if-arg ui" + std::string(1, target().sep()) + "m0.d dep " + e2e::directiveText(p.shown("util/m0.d")) +
           "\n");
  p.configure("ouputfile=" + p.program() + "\njobs=0\nincremental=1\n");
  const e2e::RunResult first = p.run();
  ASSERT_EQ(first.status, 0) << first.out;
  const std::size_t groups = p.calls().size() - 1;

  e2e::RunResult again = p.run();
  EXPECT_EQ(again.status, 0);
  EXPECT_TRUE(p.calls().empty());
  EXPECT_NE(again.out.find(e2e::lines({"Total source files 121", "Nothing changed since the last build", ""})),
            std::string::npos)
      << again.out;

  // An edit of core/m5.d: its own group, then the final call.
  p.write("core/m5.d", "edited");
  e2e::RunResult edited = p.run();
  ASSERT_EQ(edited.status, 0) << edited.out;
  std::vector<e2e::CompilerRecord> calls = p.calls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_TRUE(compiles(calls[0]));
  const Strings coreGroup = sourcesOf(calls[0]);
  EXPECT_NE(std::find(coreGroup.begin(), coreGroup.end(), p.shown("core/m5.d")), coreGroup.end());
  EXPECT_FALSE(compiles(calls[1]));
  EXPECT_NE(edited.out.find(e2e::lines({"Total source files 121", "Compiling 1 group, 1 at a time"})),
            std::string::npos)
      << edited.out;
  EXPECT_NE(edited.out.find(e2e::lines({"[2/2] debug" + std::string(1, target().sep()) + p.program()})),
            std::string::npos);

  // An edit of util/m0.d, which the ui group also read: both groups.
  p.write("util/m0.d", "edited");
  EXPECT_EQ(p.run().status, 0);
  calls = p.calls();
  ASSERT_EQ(calls.size(), 3u);
  EXPECT_TRUE(compiles(calls[0]) && compiles(calls[1]) && !compiles(calls[2]));
  EXPECT_EQ(p.run().out.find("Compiling"), std::string::npos);
  EXPECT_TRUE(p.calls().empty());
  EXPECT_GE(groups, 4u);
}

TEST(QuarvexJobs, RemovesTheFilesOfGroupsThatAreNoMore) {
  Project p;
  p.configure("ouputfile=" + p.program() + "\njobs=0\nincremental=1\n");
  ASSERT_EQ(p.run().status, 0);
  const std::string kept = p.host("debug/quarvex/" + p.program());
  const auto count = [&] {
    return std::distance(fs::directory_iterator(kept), fs::directory_iterator());
  };
  const auto before = count();
  fs::remove_all(p.host("net"));
  ASSERT_EQ(p.run().status, 0);
  // The net group's object, list and record are gone.
  EXPECT_EQ(count(), before - 3);
}

TEST(QuarvexJobs, ALibrarysGroupsWriteAnObjectPerSourceAndTheArchiveTakesThemAll) {
  Project p;
  const std::string library = target().wine ? "calc.lib" : "libcalc.a";
  p.configure("ouputfile=" + library + "\njobs=0\nincremental=1\ncompileflag=-lib -w\n");
  const e2e::RunResult r = p.run();
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<e2e::CompilerRecord> calls = p.calls();
  ASSERT_GE(calls.size(), 4u);
  const e2e::CompilerRecord final = calls.back();
  calls.pop_back();
  const std::string sep(1, target().sep());
  const std::string kept = p.shown("debug") + sep + "quarvex" + sep + library + sep;
  const std::string extension = target().wine ? ".obj" : ".o";
  Strings objects;
  for (const e2e::CompilerRecord& call : calls) {
    ASSERT_TRUE(compiles(call));
    EXPECT_EQ(std::count(call.args.begin(), call.args.end(), "-lib"), 0);
    EXPECT_EQ(outputOf(call), "");
    // -od names the group's own folder, and -op keeps each source's path
    // below it: the sources are named relative to the project folder.
    const auto od = std::find_if(call.args.begin(), call.args.end(),
                                 [](const std::string& a) { return a.rfind("-od", 0) == 0 && a != "-oddebug"; });
    ASSERT_NE(od, call.args.end());
    const std::string folder = od->substr(3);
    EXPECT_EQ(folder.rfind(kept, 0), 0u) << folder;
    EXPECT_EQ(*(od + 1), "-op");
    for (const std::string& source : sourcesOf(call)) {
      EXPECT_NE(source.rfind(p.shown(), 0), 0u) << source;
      objects.push_back(folder + sep + source.substr(0, source.size() - 2) + extension);
    }
  }
  ASSERT_EQ(objects.size(), 121u);
  Strings archived;
  for (const std::string& arg : final.args) {
    if (arg.ends_with(extension)) archived.push_back(arg);
  }
  // Calls that start together may write their records in either order.
  std::sort(objects.begin(), objects.end());
  std::sort(archived.begin(), archived.end());
  EXPECT_EQ(archived, objects);
  EXPECT_EQ(std::count(final.args.begin(), final.args.end(), "-lib"), 1);
  // The compiler wrote each of them.
  for (const std::string& object : objects) {
    std::string rel = object.substr(p.shown().size() + 1);
    std::replace(rel.begin(), rel.end(), target().sep(), '/');
    EXPECT_TRUE(fs::is_regular_file(p.host(rel))) << object;
  }

  // Nothing changed: nothing runs; a folder gone takes its group's folder
  // of objects with it.
  EXPECT_NE(p.run().out.find("Nothing changed since the last build"), std::string::npos);
  const auto groupFolders = [&] {
    std::size_t n = 0;
    for (const auto& entry : fs::directory_iterator(p.host("debug/quarvex/" + library))) n += entry.is_directory();
    return n;
  };
  const std::size_t before = groupFolders();
  EXPECT_EQ(before, calls.size());
  fs::remove_all(p.host("net"));
  ASSERT_EQ(p.run().status, 0);
  EXPECT_EQ(groupFolders(), before - 1);
}

TEST(QuarvexJobs, MainGoesToTheFinalCallAlone) {
  Project p;
  p.configure("ouputfile=" + p.program() + "\njobs=0\ncompileflag=-unittest -main\n");
  const e2e::RunResult r = p.run();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Compiling "), std::string::npos) << r.out;
  std::vector<e2e::CompilerRecord> calls = p.calls();
  ASSERT_GE(calls.size(), 4u);
  for (std::size_t i = 0; i + 1 < calls.size(); ++i) {
    EXPECT_EQ(std::count(calls[i].args.begin(), calls[i].args.end(), "-main"), 0);
    EXPECT_EQ(std::count(calls[i].args.begin(), calls[i].args.end(), "-unittest"), 1);
  }
  EXPECT_EQ(std::count(calls.back().args.begin(), calls.back().args.end(), "-main"), 1);
  EXPECT_EQ(std::count(calls.back().args.begin(), calls.back().args.end(), "-unittest"), 1);
}

TEST(QuarvexJobs, AFailedCallNamesItselfAfterItsOutput) {
  Project p;
  const std::string sep(1, target().sep());
  p.script("if-arg net" + sep + "m3.d out net/m3.d(1): Error: broken\\n\nif-arg net" + sep + "m3.d exit 1\n");
  p.configure("ouputfile=" + p.program() + "\njobs=2\n");
  const e2e::RunResult group = p.run();
  EXPECT_EQ(group.status, 4) << group.out;
  const std::string failedGroup = e2e::lines({"net/m3.d(1): Error: broken"}) + "Failed: " + p.compiler() +
                                  "  -g -debug -oddebug -c -of" + p.shown("debug") + sep + "quarvex" + sep + p.program() + sep;
  EXPECT_NE(group.out.find(failedGroup), std::string::npos) << group.out;

  // The final call: its line after its output, before the failed line.
  p.script("if-arg -of." + sep + " out cannot link\\n\nif-arg -of." + sep + " exit 2\n");
  const e2e::RunResult final = p.run();
  EXPECT_EQ(final.status, 4) << final.out;
  const std::string failedFinal = e2e::lines({"cannot link"}) + "Failed: " + p.compiler() + "  -g -debug -oddebug -of." +
                                  sep + "debug" + sep + p.program() + " ";
  const std::size_t at = final.out.find(failedFinal);
  ASSERT_NE(at, std::string::npos) << final.out;
  EXPECT_NE(final.out.find(std::string(target().eol()) + "Build failed: the compiler exited with status 2", at), std::string::npos)
      << final.out;
}

TEST(QuarvexJobs, PragmaLibNeedsTheOneCallWhereObjectsLoseIt) {
  Project p;
  p.write("net/m3.d", "module net.m3;\npragma(lib, \"z\");\n");
  p.configure("ouputfile=" + p.program() + "\njobs=0\n");
  const e2e::RunResult r = p.run();
  ASSERT_EQ(r.status, 0) << r.out;
  if (target().wine) {
    // Windows objects carry it to the linker themselves.
    EXPECT_NE(r.out.find("Compiling "), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("pragma(lib)"), std::string::npos) << r.out;
    return;
  }
  // A compiler named dmd drops it from the objects it writes.
  EXPECT_NE(r.out.find(e2e::lines({"Total source files 121", "jobs: pragma(lib) in net/m3.d needs one compiler call"})),
            std::string::npos)
      << r.out;
  EXPECT_EQ(p.calls().size(), 1u);
}

// A folder swapped for an older copy while the call of its group runs (mv
// net net.new && mv net.old net): that group's record is not kept, and the
// next run compiles it again.
TEST(QuarvexJobs, AFolderSwappedWhileItsGroupCompilesIsCompiledAgain) {
  Project p;
  const e2e::TempDir keep;
  p.configure("ouputfile=" + p.program() + "\njobs=0\nincremental=1\n");
  ASSERT_EQ(p.run().status, 0);
  fs::copy(p.host("net"), keep.at("net"), fs::copy_options::recursive);
  p.write("net/m0.d", "edited");
  // The net group's call, once started, waits until the folder is swapped.
  const std::string net = "if-arg net" + std::string(1, target().sep()) + "m0.d ";
  p.script(net + "touch " + p.shown("started") + "\n" + net + "wait " + p.shown("go") + "\n");
  e2e::Running running(target().quarvex, p.prepareRun());
  ASSERT_TRUE(p.appears("started"));
  fs::rename(p.host("net"), keep.at("net.new"));
  fs::rename(keep.at("net"), p.host("net"));
  p.write("go");
  EXPECT_EQ(running.finish().status, 0);
  p.script("");
  fs::remove(p.host("go"));
  fs::remove(p.host("started"));

  const e2e::RunResult again = p.run();
  ASSERT_EQ(again.status, 0) << again.out;
  const std::vector<e2e::CompilerRecord> calls = p.calls();
  ASSERT_EQ(calls.size(), 2u) << again.out;
  const Strings group = sourcesOf(calls[0]);
  EXPECT_NE(std::find(group.begin(), group.end(), p.shown("net/m0.d")), group.end());
  EXPECT_NE(p.run().out.find("Nothing changed since the last build"), std::string::npos);
}

// The compiler and a source dated in the future, which both the groups'
// calls and the final call read: each named once, before the first call.
TEST(QuarvexJobs, AnInputDatedInTheFutureIsNamedOnceBeforeTheFirstCall) {
  Project p;
  p.configure("ouputfile=" + p.program() + "\njobs=2\nincremental=1\n");
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(p.host("bin/" + target().compilerName()), now + std::chrono::hours(2));
  fs::last_write_time(p.host("net/m3.d"), now + std::chrono::hours(1));
  const e2e::RunResult r = p.run();
  ASSERT_EQ(r.status, 0) << r.out;
  // Each line with its count rounded to the minute, which the moment of the
  // run does not change.
  Strings dated;
  std::size_t lastDated = 0;
  const Strings ls = linesOf(r.out);
  for (std::size_t i = 0; i < ls.size(); ++i) {
    const std::size_t at = ls[i].rfind(": dated ");
    if (at == std::string::npos || !ls[i].ends_with(" s in the future")) continue;
    const long seconds = std::stol(ls[i].substr(at + 8));
    dated.push_back(ls[i].substr(0, at) + ": " + std::to_string((seconds + 30) / 60) + " min");
    lastDated = i;
  }
  EXPECT_EQ(dated, (Strings{p.shown("net/m3.d") + ": 60 min", p.compiler() + ": 120 min"})) << r.out;
  const auto compiling = std::find_if(ls.begin(), ls.end(), [](const std::string& l) { return l.rfind("Compiling ", 0) == 0; });
  ASSERT_NE(compiling, ls.end());
  EXPECT_LT(lastDated, static_cast<std::size_t>(compiling - ls.begin()));
  const e2e::RunResult again = p.run();
  EXPECT_NE(again.out.find("Nothing changed since the last build"), std::string::npos) << again.out;
  EXPECT_EQ(again.out.find("in the future"), std::string::npos);
}

TEST(QuarvexJobs, VerboseShowsEachCallAndWhyItRuns) {
  Project p;
  p.configure("ouputfile=" + p.program() + "\njobs=2\nincremental=1\n");
  const auto verbose = [&p](const char* flag) { return p.run({"build.ini", flag}); };
  const e2e::RunResult first = verbose("--verbose");
  ASSERT_EQ(first.status, 0) << first.out;
  const Strings out = linesOf(first.out);
  const auto count = std::find(out.begin(), out.end(), "Total source files 121");
  ASSERT_NE(count, out.end()) << first.out;
  // No group has a record yet, then the plan, then each block: its header,
  // its command line, its output.
  std::size_t noRecord = 0;
  for (auto line = count + 1; line != out.end() && !line->starts_with("Compiling"); ++line) {
    EXPECT_TRUE(line->ends_with(": no record")) << *line;
    ++noRecord;
  }
  const std::vector<e2e::CompilerRecord> calls = p.calls();
  EXPECT_EQ(noRecord, calls.size() - 1);
  const std::string program = p.compiler() + "  -g -debug -oddebug ";
  std::size_t shown = 0;
  for (auto line = out.begin(); line != out.end(); ++line) {
    if (!line->starts_with("[")) continue;
    ASSERT_NE(line + 1, out.end());
    EXPECT_TRUE((line + 1)->starts_with(program)) << *(line + 1);
    ++shown;
  }
  EXPECT_EQ(shown, calls.size());

  // An edit: its group says what changed; -v says the same as --verbose.
  p.write("net/m3.d", "// edited\n");
  const e2e::RunResult edited = verbose("-v");
  ASSERT_EQ(edited.status, 0) << edited.out;
  const std::string changed = p.shown("net") + target().sep() + "m3.d changed";
  const Strings lines = linesOf(edited.out);
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(), [&](const std::string& l) { return l.ends_with(": " + changed); }), 1)
      << edited.out;
}

// Two groups of 30 sources (core and net), each source large enough to be
// worth a call of its own part: with more calls at once than groups, each
// group is cut into parts. Every compiling call prints one line, "<its -of>
// 1".
class PartsProject : public e2e::Project {
 public:
  PartsProject() : e2e::Project({.compiler = e2e::Compiler::byDmdcmd, .records = true, .settle = true}) {
    for (const char* folder : {"core", "net"}) {
      for (int m = 0; m < 30; ++m) {
        const std::string name = std::string(folder) + "/m" + std::to_string(m) + ".d";
        write(name, "// " + std::string(2048, 'x') + "\n");
      }
    }
    script("if-arg -c lines 1 0\n");
  }

  void configure(const std::string& lines) const { e2e::Project::configure("ouputfile=" + program() + "\n" + lines); }

  std::string kept() const {
    const std::string sep(1, target().sep());
    return shown("debug") + sep + "quarvex" + sep + program() + sep;
  }
  std::string extension() const { return target().wine ? ".obj" : ".o"; }

  std::vector<e2e::CompilerRecord> groupCalls() const {
    std::vector<e2e::CompilerRecord> calls;
    for (e2e::CompilerRecord& call : this->calls()) {
      if (compiles(call)) calls.push_back(std::move(call));
    }
    return calls;
  }

  // The objects that the last run's final call linked.
  Strings linked() const {
    const std::vector<e2e::CompilerRecord> all = calls();
    Strings objects;
    if (all.empty() || compiles(all.back())) return objects;
    for (const std::string& arg : all.back().args) {
      if (arg.ends_with(extension())) objects.push_back(arg);
    }
    return objects;
  }
};

TEST(QuarvexJobs, FewerGroupsThanCallsAtOnceCompileInPartsEachGroupShownAsOneBlock) {
  PartsProject p;
  p.configure("jobs=6\n");
  const e2e::RunResult r = p.run();
  ASSERT_EQ(r.status, 0) << r.out;
  const Strings out = linesOf(r.out);
  const auto count = std::find(out.begin(), out.end(), "Total source files 60");
  ASSERT_NE(count, out.end()) << r.out;
  EXPECT_EQ(*(count + 1), "Compiling 2 groups, 6 at a time");
  // Each part compiles some of its group's sources into an object of its
  // own, <id>-<k>, and each source is compiled once.
  const std::vector<e2e::CompilerRecord> calls = p.groupCalls();
  ASSERT_EQ(calls.size(), 6u) << r.out;
  Strings compiled;
  Strings objects;
  for (const e2e::CompilerRecord& call : calls) {
    const std::string object = outputOf(call);
    ASSERT_EQ(object.rfind(p.kept(), 0), 0u) << object;
    const std::string name = object.substr(p.kept().size());
    EXPECT_EQ(name.size(), 16 + 2 + p.extension().size()) << name;
    EXPECT_EQ(name.substr(16, 1), "-") << name;
    objects.push_back(object);
    for (const std::string& source : sourcesOf(call)) compiled.push_back(source);
  }
  EXPECT_EQ(compiled.size(), 60u);
  EXPECT_EQ(std::set<std::string>(compiled.begin(), compiled.end()).size(), 60u);
  // Each group one block, its parts' lines in the order of their sources.
  Strings inOrder;
  for (const char* folder : {"core", "net"}) {
    const std::string header = std::string(folder) + std::string(1, target().sep()) + "m0.d and 29 more (in 3 parts)";
    const auto at = std::find_if(out.begin(), out.end(), [&](const std::string& l) { return l.ends_with("] " + header); });
    ASSERT_NE(at, out.end()) << r.out;
    ASSERT_LT(at + 3, out.end());
    const std::string id = (at + 1)->substr(p.kept().size(), 16);
    for (int k = 1; k <= 3; ++k) {
      inOrder.push_back(p.kept() + id + "-" + std::to_string(k) + p.extension());
      EXPECT_EQ(*(at + k), inOrder.back() + " 1") << r.out;
    }
  }
  // The final call links every part's object, in the groups' order.
  EXPECT_EQ(e2e::sorted(inOrder), e2e::sorted(objects));
  EXPECT_EQ(p.linked(), inOrder);
}

TEST(QuarvexJobs, AGroupInPartsKeepsOneRecordAndOneCacheEntryThatItsWholeCallUses) {
  PartsProject p;
  const std::string cache = p.shownRoot("cache");
  p.configure("jobs=6\nincremental=1\ncache=" + cache + "\n");
  ASSERT_EQ(p.run().status, 0);
  const Strings parts = p.linked();
  ASSERT_EQ(parts.size(), 6u);
  // Its record holds for its call whole, as the final call's does for the
  // parts' objects.
  p.configure("jobs=2\nincremental=1\ncache=" + cache + "\n");
  const e2e::RunResult nothing = p.run();
  EXPECT_NE(nothing.out.find(e2e::lines({"Total source files 60", "Nothing changed since the last build"})),
            std::string::npos)
      << nothing.out;
  // A clean build that would not cut the groups finds them in the cache, and
  // links the parts' objects.
  fs::remove_all(p.host("debug"));
  const e2e::RunResult found = p.run();
  ASSERT_EQ(found.status, 0) << found.out;
  EXPECT_NE(found.out.find(e2e::lines({"Cache: 2 of 2 groups found in " + cache})), std::string::npos) << found.out;
  EXPECT_TRUE(p.groupCalls().empty());
  EXPECT_EQ(p.linked(), parts);

  // An edit of each group compiles them whole, two groups on two calls.
  p.write("core/m5.d", "// edited " + std::string(2048, 'x') + "\n");
  p.write("net/m5.d", "// edited " + std::string(2048, 'x') + "\n");
  const e2e::RunResult whole = p.run();
  ASSERT_EQ(whole.status, 0) << whole.out;
  EXPECT_EQ(whole.out.find("(in "), std::string::npos) << whole.out;
  const std::vector<e2e::CompilerRecord> calls = p.groupCalls();
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(sourcesOf(calls[0]).size(), 30u);
  const Strings objects = p.linked();
  ASSERT_EQ(objects.size(), 2u);
  for (const std::string& object : objects) EXPECT_EQ(object.size(), p.kept().size() + 16 + p.extension().size());
  // And a clean build that would cut them takes them whole from the cache.
  fs::remove_all(p.host("debug"));
  p.configure("jobs=6\nincremental=1\ncache=" + cache + "\n");
  const e2e::RunResult again = p.run();
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_NE(again.out.find(e2e::lines({"Cache: 2 of 2 groups found in " + cache})), std::string::npos) << again.out;
  EXPECT_EQ(p.linked(), objects);
}

TEST(QuarvexJobs, AFailedPartNamesItsOwnCallAfterItsGroupsBlock) {
  PartsProject p;
  const std::string broken = "net" + std::string(1, target().sep()) + "m4.d";
  p.script("if-arg -c lines 1 0\nif-arg " + broken + " exit 1\n");
  p.configure("jobs=6\n");
  const e2e::RunResult r = p.run();
  EXPECT_EQ(r.status, 4) << r.out;
  const Strings out = linesOf(r.out);
  const auto failed = std::find_if(out.begin(), out.end(), [](const std::string& l) { return l.starts_with("Failed: "); });
  ASSERT_NE(failed, out.end()) << r.out;
  EXPECT_EQ(std::count_if(out.begin(), out.end(), [](const std::string& l) { return l.starts_with("Failed: "); }), 1);
  // The part's own command line: its object and its third of the group's
  // sources.
  EXPECT_NE(failed->find(p.shown(broken)), std::string::npos) << *failed;
  EXPECT_NE(failed->find("-of" + p.kept()), std::string::npos) << *failed;
  std::size_t sources = 0;
  for (std::size_t at = failed->find(".d"); at != std::string::npos; at = failed->find(".d", at + 1)) ++sources;
  EXPECT_EQ(sources, 10u) << *failed;
  // It follows its group's block, whose parts all ran.
  EXPECT_TRUE((failed - 4)->ends_with("net" + std::string(1, target().sep()) + "m0.d and 29 more (in 3 parts)"))
      << r.out;
  EXPECT_NE(r.out.find("Build failed: the compiler exited with status 1"), std::string::npos);
}

TEST(QuarvexJobs, ALibrarysGroupInPartsStillArchivesAnObjectPerModule) {
  PartsProject p;
  const std::string library = target().wine ? "calc.lib" : "libcalc.a";
  e2e::Project& base = p;
  base.configure("ouputfile=" + library + "\njobs=6\ncompileflag=-lib\n");
  const e2e::RunResult r = p.run();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("(in 3 parts)"), std::string::npos) << r.out;
  std::vector<e2e::CompilerRecord> calls = p.calls();
  ASSERT_EQ(calls.size(), 7u);
  Strings archived;
  for (const std::string& arg : calls.back().args) {
    if (arg.ends_with(p.extension())) archived.push_back(arg);
  }
  EXPECT_EQ(archived.size(), 60u);
  // A part writes the objects of its modules into its group's folder.
  calls.pop_back();
  std::set<std::string> folders;
  for (const e2e::CompilerRecord& call : calls) {
    for (const std::string& arg : call.args) {
      if (arg.rfind("-od", 0) == 0 && arg != "-oddebug") folders.insert(arg);
    }
  }
  EXPECT_EQ(folders.size(), 2u);
}

// How many calls were marked at once, by each call (the fake compiler's
// overlap directive), in the order the files are listed.
std::vector<int> seenAtOnce(const std::string& folder) {
  std::vector<int> seen;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (entry.path().extension() != ".seen") continue;
    std::ifstream in(entry.path());
    int n = 0;
    in >> n;
    seen.push_back(n);
  }
  return seen;
}

TEST(QuarvexJobs, CallsStartOnlyWhileTheirExpectedPeaksFitInTheMemoryGiven) {
  Project p;
  // Each group's call (whose -of names the output's folder) holds 64 MiB
  // while it is marked.
  const std::string groupCall = "if-arg " + std::string(1, target().sep()) + "quarvex" + std::string(1, target().sep());
  p.script(groupCall + " hold 64\n" + groupCall + " overlap " + e2e::directiveText(p.shownRoot("marks")) + " 300\n");
  const auto build = [&](const std::string& lines) {
    fs::remove_all(p.hostRoot("marks"));
    fs::create_directories(p.hostRoot("marks"));
    p.configure("ouputfile=" + p.program() + "\n" + lines);
    return p.run({"build.ini", "--verbose"});
  };
  e2e::RunResult r = build("jobs=2\n");
  ASSERT_EQ(r.status, 0) << r.out;
  std::vector<int> seen = seenAtOnce(p.hostRoot("marks"));
  const std::size_t groups = seen.size();
  ASSERT_GE(groups, 4u);
  EXPECT_EQ(*std::max_element(seen.begin(), seen.end()), 2);
  if (target().wine) {
    // Under wine a program that has ended reads as holding nothing: the
    // measurements its build kept say 64 MiB for every group instead.
    // The groups in order, as the build writes them.
    std::set<std::string> ids;
    for (const e2e::CompilerRecord& call : p.calls()) {
      const std::string object = outputOf(call);
      if (!compiles(call)) continue;
      ids.insert(object.substr(object.find_last_of("\\/") + 1, 16));
    }
    std::string measured = "quarvex measurements 1\n";
    for (const std::string& id : ids) measured += id + " 100 " + std::to_string(64u << 20) + "\n";
    p.write("debug/quarvex/" + p.program() + "/groups.measured", measured);
  } else {
    // From the first measurement on, within the same build: two started
    // together before any had ended, and the rest one at a time.
    fs::remove_all(p.host("debug"));
    r = build("jobs=2\nmemory=100M\n");
    ASSERT_EQ(r.status, 0) << r.out;
    seen = seenAtOnce(p.hostRoot("marks"));
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 2), 2) << r.out;
    EXPECT_EQ(std::count(seen.begin(), seen.end(), 1), static_cast<long>(groups) - 2) << r.out;
  }
  // Measured: one at a time from the start, each wait shown.
  r = build("jobs=4\nmemory=100M\n");
  ASSERT_EQ(r.status, 0) << r.out;
  seen = seenAtOnce(p.hostRoot("marks"));
  EXPECT_EQ(seen, std::vector<int>(groups, 1)) << r.out;
  EXPECT_NE(r.out.find(": waits for memory ("), std::string::npos) << r.out;
  EXPECT_NE(r.out.find("M needed, "), std::string::npos) << r.out;
  // Room for two and a half: two at a time. Room for none: one call always
  // runs.
  std::ifstream measured(p.host("debug/quarvex/" + p.program() + "/groups.measured"));
  std::string line;
  std::uint64_t peak = 0;
  while (std::getline(measured, line)) {
    if (line.starts_with("quarvex")) continue;
    peak = std::max<std::uint64_t>(peak, std::stoull(line.substr(line.rfind(' ') + 1)));
  }
  ASSERT_GE(peak, 64u << 20);
  r = build("jobs=4\nmemory=" + std::to_string(peak * 5 / 2 / 1024) + "K\n");
  seen = seenAtOnce(p.hostRoot("marks"));
  EXPECT_EQ(*std::max_element(seen.begin(), seen.end()), 2) << r.out;
  r = build("jobs=4\nmemory=1K\n");
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(seenAtOnce(p.hostRoot("marks")), std::vector<int>(groups, 1)) << r.out;
}

TEST(QuarvexJobs, RefusesAMemoryValueThatIsNoSize) {
  for (const char* value : {"8 GB", "8", "lots"}) {
    Project p;
    p.write("build.ini", "memory=" + std::string(value) + "\n");
    const e2e::RunResult r = p.run();
    EXPECT_EQ(r.status, 3);
    EXPECT_TRUE(r.out.ends_with(e2e::lines({"memory must be a size such as 8G: '" + std::string(value) + "'"}))) << r.out;
    EXPECT_EQ(r.out.find("Dmd.exe Path"), std::string::npos);
  }
}

}  // namespace
