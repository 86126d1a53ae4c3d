// End-to-end tests of a build stopped part way: interrupted (SIGINT, SIGTERM
// to quarvex alone, as an editor's stop button or a script sends them) or
// killed outright. The fake compilers run long and start a child of their
// own; none may outlive the run, and the next run compiles what was stopped.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "harness.h"
#include "project.h"

namespace {

namespace fs = std::filesystem;
using e2e::target;
using namespace std::chrono_literals;

// A project of two groups (two folders of 30 sources), with the fake
// compiler in bin/, named by the configuration.
class Project : public e2e::Project {
 public:
  Project() : e2e::Project({.compiler = e2e::Compiler::byDmdcmd, .settle = true}) { writeModules({"a", "b"}, 30); }

  void configure(std::string_view jobs) const {
    e2e::Project::configure("ouputfile=app\nincremental=1\njobs=" + std::string(jobs) + "\n");
  }

  // The calls compile long: each group's writes its id (and its child's),
  // then sleeps; the "late" file says a compiler outlived the run.
  void slowCompilers() const {
    const std::string sep(1, target().sep());
    std::string text;
    for (const char* group : {"a", "b"}) {
      const std::string when = std::string("if-arg ") + group + sep + "m0.d ";
      text += when + "pid " + shown(std::string(group) + ".pid") + "\n";
      text += when + "spawn " + shown(std::string(group) + "-child.pid") + " 60000\n";
    }
    // The one call holds both folders' sources: a's lines above are its own.
    text += "sleep 4000\ntouch " + shown("late") + "\nsleep 60000\n";
    script(text);
  }

  // Waits until the compilers have told their ids.
  bool compilersStarted(std::initializer_list<const char*> files) const {
    const auto until = std::chrono::steady_clock::now() + 30s;
    for (;;) {
      bool all = true;
      for (const char* f : files) all = all && fs::exists(host(f)) && fs::file_size(host(f)) > 0;
      if (all) return true;
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::sleep_for(20ms);
    }
  }

  unsigned long pidIn(std::string_view rel) const {
    unsigned long pid = 0;
    std::ifstream(host(rel)) >> pid;
    return pid;
  }
};

// Whether the process is gone within the time (POSIX ids only).
bool endsWithin(unsigned long pid, std::chrono::milliseconds limit) {
  const auto until = std::chrono::steady_clock::now() + limit;
  while (::kill(static_cast<pid_t>(pid), 0) == 0) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST(QuarvexInterrupt, AnInterruptStopsEveryCompilerAndTheRunEndsByIt) {
  if (target().wine) GTEST_SKIP() << "signals are POSIX's; under wine the run is killed outright below";
  const struct {
    int signal;
    const char* jobs;
    std::vector<const char*> pids;
  } cases[] = {
      {SIGINT, "2", {"a.pid", "a-child.pid", "b.pid", "b-child.pid"}},
      {SIGTERM, "2", {"a.pid", "a-child.pid", "b.pid", "b-child.pid"}},
      {SIGHUP, "1", {"a.pid", "a-child.pid"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.signal) + " jobs=" + c.jobs);
    Project p;
    p.configure(c.jobs);
    p.slowCompilers();
    e2e::Running running(target().quarvex, p.prepareRun());
    ASSERT_TRUE(p.compilersStarted({c.pids[0], c.pids.back()}));
    running.signal(c.signal);
    const auto sent = std::chrono::steady_clock::now();
    const e2e::RunResult r = running.finish();
    EXPECT_LT(std::chrono::steady_clock::now() - sent, 10s);
    // The same signal ends it, so that a calling shell or make stops too.
    EXPECT_EQ(r.signal, c.signal) << r.out;
    EXPECT_TRUE(r.out.ends_with(e2e::lines({"Build interrupted"}))) << r.out;
    EXPECT_EQ(r.out.find("Quit now"), std::string::npos) << r.out;
    EXPECT_EQ(r.out.find("Build failed"), std::string::npos) << r.out;
    for (const char* f : c.pids) EXPECT_TRUE(endsWithin(p.pidIn(f), 5s)) << f;
    EXPECT_FALSE(fs::exists(p.host("late")));

    // The next run compiles what was stopped; the one after skips.
    p.script({});
    const e2e::RunResult next = p.run();
    EXPECT_EQ(next.status, 0) << next.out;
    if (std::string_view(c.jobs) != "1") {
      EXPECT_NE(next.out.find(e2e::lines({"Compiling 2 groups, 2 at a time"})), std::string::npos) << next.out;
    }
    EXPECT_NE(p.run().out.find("Nothing changed since the last build"), std::string::npos);
  }
}

// Two needed builds side by side, each in a program of its own with its
// compiler: an interrupt stops all four, shows nothing of either build, and
// ends the run by the same signal.
TEST(QuarvexInterrupt, AnInterruptStopsNeededBuildsSideBySideWithTheirCompilers) {
  if (target().wine) GTEST_SKIP() << "signals are POSIX's";
  e2e::Project p;
  p.write("app/build.ini", "ouputfile=app\njobs=2\nneeds=../a/lib.ini ../b/lib.ini\n");
  p.write("app/app.d");
  for (const std::string lib : {"a", "b"}) {
    p.write(lib + "/lib.ini", "ouputfile=" + lib + "\n");
    p.write(lib + "/" + lib + ".d");
    p.addCompiler(lib, "pid " + p.shown(lib + ".pid") + "\nsleep 4000\ntouch " + p.shown("late") + "\nsleep 60000\n");
  }
  e2e::Running running(target().quarvex, p.prepareRun({"build.ini"}, {}, "app"));
  const auto until = std::chrono::steady_clock::now() + 30s;
  while (!(fs::exists(p.host("a.pid")) && fs::exists(p.host("b.pid"))) && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_TRUE(fs::exists(p.host("a.pid")) && fs::exists(p.host("b.pid")));
  running.signal(SIGINT);
  const e2e::RunResult r = running.finish();
  EXPECT_EQ(r.signal, SIGINT) << r.out;
  EXPECT_TRUE(r.out.ends_with(e2e::lines({"Build interrupted"}))) << r.out;
  EXPECT_EQ(r.out.find("Building "), std::string::npos) << r.out;
  for (const char* f : {"a.pid", "b.pid"}) {
    unsigned long pid = 0;
    std::ifstream(p.host(f)) >> pid;
    EXPECT_TRUE(endsWithin(pid, 5s)) << f;
  }
  EXPECT_FALSE(fs::exists(p.host("late")));
}

TEST(QuarvexInterrupt, AKilledRunTakesItsCompilersAlong) {
  Project p;
  p.configure("2");
  p.slowCompilers();
  {
    e2e::Running running(target().quarvex, p.prepareRun());
    ASSERT_TRUE(p.compilersStarted({"a.pid", "b.pid", "a-child.pid", "b-child.pid"}));
    running.kill();
  }
  if (!target().wine) {
    for (const char* f : {"a.pid", "a-child.pid", "b.pid", "b-child.pid"}) {
      EXPECT_TRUE(endsWithin(p.pidIn(f), 5s)) << f;
    }
  }
  // A compiler that lived on would have written this by now (Windows ids
  // cannot be looked up from here: the job's end shows this way).
  std::this_thread::sleep_for(5s);
  EXPECT_FALSE(fs::exists(p.host("late")));

  p.script({});
  const e2e::RunResult next = p.run();
  EXPECT_EQ(next.status, 0) << next.out;
  EXPECT_NE(next.out.find(e2e::lines({"Compiling 2 groups, 2 at a time"})), std::string::npos) << next.out;
  EXPECT_NE(p.run().out.find("Nothing changed since the last build"), std::string::npos);
}

}  // namespace
