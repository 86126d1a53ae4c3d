#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "console.h"
#include "platform.h"
#include "test_folder.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <sys/resource.h>
#endif

namespace {

namespace fs = std::filesystem;
using Lines = std::vector<std::string>;

// Appends rather than "\"" + s, which GCC 12 misreads as an overlapping copy
// (-Wrestrict) when optimising.
std::string inQuotes(const std::string& s) {
  std::string quoted;
  quoted += '"';
  quoted += s;
  quoted += '"';
  return quoted;
}

struct Outcome {
  bool ok = false;
  Lines lines;
  int status = -1;
  std::string printed;  // the runner's own console output, line ends as "\n"
};

// Drives runProcess against the fake compiler, whose script and record live in
// a fresh temporary folder.
class RunnerTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::setEnv("FAKEDMD_SCRIPT", path("script"));
    platform::setEnv("FAKEDMD_RECORD", path("record"));
  }
  std::string path(const std::string& name) const { return (dir_.path() / name).string(); }

  void writeScript(const std::string& script) const {
    std::ofstream(path("script"), std::ios::binary) << script;
  }

  static std::string fakedmd() {
    std::string program = QX_FAKEDMD_PATH;
#ifdef _WIN32
    // The cross build names the program by its Unix path; wine shows / as Z:.
    if (!program.empty() && program[0] == '/') {
      std::replace(program.begin(), program.end(), '/', '\\');
      program = "Z:" + program;
    }
    return inQuotes(program);
#else
    return quoteArgument(program);
#endif
  }

  static Outcome run(const std::string& commandLine, unsigned waitMs = platform::kDefaultWaitMs) {
    Outcome r;
    console::flush();
    testing::internal::CaptureStdout();
    r.ok = platform::runProcess(
        commandLine, [&r](std::string_view line) { r.lines.emplace_back(line); }, &r.status, waitMs);
    console::flush();
    r.printed = testing::internal::GetCapturedStdout();
    r.printed.erase(std::remove(r.printed.begin(), r.printed.end(), '\r'), r.printed.end());
    return r;
  }

  Outcome runScript(const std::string& script, unsigned waitMs = platform::kDefaultWaitMs) const {
    writeScript(script);
    return run(fakedmd(), waitMs);
  }

  TestFolder dir_{"qx-runner-"};
};

struct OutputCase {
  const char* name;
  std::string script;
  Lines lines;
};

TEST_F(RunnerTest, RelaysEveryLineInOrder) {
  const std::vector<OutputCase> cases = {
      {"no output", "", {}},
      {"LF", "out a\\nb\\n", {"a", "b"}},
      {"CRLF", "out a\\r\\nb\\r\\n", {"a", "b"}},
      {"lone CR", "out a\\rb", {"a", "b"}},
      {"CR CR LF", "out a\\r\\r\\n", {"a", ""}},
      {"empty lines handed on", "out \\nx\\n\\n\\ny\\n", {"", "x", "", "", "y"}},
      {"last line without terminator", "out first\\nlast", {"first", "last"}},
      {"CR and LF in separate writes", "out a\\r\nsleep 50\nout \\nb\\r\nsleep 50\nout c", {"a", "b", "c"}},
      {"bytes passed unchanged", "out 100% %s \\0\\xff\\x80\\n", {std::string("100% %s \0\xff\x80", 11)}},
      {"stdout and stderr interleaved", "out o1\\n\nerr e1\\n\nout o2-\nerr e2\\nend\n", {"o1", "e1", "o2-e2", "end"}},
      {"large output", "spam 20000 100\nout tail", [] {
         Lines lines(20000, std::string(99, 'x'));
         lines.push_back("tail");
         return lines;
       }()},
  };
  for (const OutputCase& c : cases) {
    SCOPED_TRACE(c.name);
    Outcome r = runScript(c.script);
    EXPECT_TRUE(r.ok);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.lines, c.lines);
    EXPECT_EQ(r.printed, "");
  }
}

TEST_F(RunnerTest, ReportsTheExitStatusOfAChildThatEndedInTime) {
  for (const int status : {0, 1, 3, 255}) {
    Outcome r = runScript("out x\\n\nexit " + std::to_string(status) + "\nout never\\n");
    EXPECT_TRUE(r.ok) << status;
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.lines, Lines{"x"});
  }
  writeScript("exit 2");
  EXPECT_TRUE(platform::runProcess(fakedmd(), [](std::string_view) {}));
}

#ifndef _WIN32
TEST_F(RunnerTest, ReportsASignalledChildAsStatusAbove128) {
  Outcome r = run("/bin/sh -c \"kill -TERM $$\"");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.status, 128 + 15);
}
#endif

TEST_F(RunnerTest, HandsArgumentsToTheProgramAsSplit) {
  writeScript("");
  Outcome r = run(fakedmd() + " plain \"with blank\" " + quoteArgument("q\"uote\\") + " 100%");
  ASSERT_TRUE(r.ok);
  std::ifstream record(path("record"), std::ios::binary);
  std::stringstream content;
  content << record.rdbuf();
  EXPECT_NE(content.str().find("arg=plain\narg=with blank\narg=q\"uote\\\narg=100%\ncwd="), std::string::npos)
      << content.str();
}

#ifndef _WIN32
// commandLineFits is checked against the kernel: what it accepts starts the
// program, and what lies past it does not (E2BIG; under valgrind, whose
// posix_spawn is a fork and an exec, the copy ends instead, so the tests ask
// whether the program ran).
class ArgumentSpaceTest : public RunnerTest {
 protected:
  bool ran(const std::string& line) const {
    fs::remove(path("record"));
    run(line);
    return fs::exists(path("record"));
  }
};

TEST_F(ArgumentSpaceTest, RefusesASingleArgumentPast32Pages) {
  writeScript("");
  const std::size_t longest = 32 * static_cast<std::size_t>(::sysconf(_SC_PAGESIZE)) - 1;
  for (const std::size_t length : {longest, longest + 1}) {
    const std::string line = fakedmd() + " " + std::string(length, 'a');
    EXPECT_EQ(platform::commandLineFits(line), length == longest);
    EXPECT_EQ(ran(line), length == longest) << length;
  }
}

// A command line at the last length accepted starts; one the margin and a
// little more past it does not. The stack limit is lowered as `ulimit -s 512`
// does, which makes the argument space 128 KiB and the lines short.
TEST_F(ArgumentSpaceTest, StartsWhatFitsAndNothingFarPastIt) {
  const char* preload = std::getenv("LD_PRELOAD");
  if (preload != nullptr && std::string_view(preload).find("vgpreload") != std::string_view::npos) {
    GTEST_SKIP() << "valgrind keeps the program's stack limit to itself; the kernel never sees it lowered";
  }
  writeScript("");
  const std::string program = fakedmd();
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_STACK, &saved), 0);
  rlimit small = saved;
  small.rlim_cur = 512 * 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_STACK, &small), 0);
  // Arguments of 100 bytes, then one whose length fine-tunes the total.
  const auto lineOf = [&program](std::size_t bytes) {
    std::string line = program;
    for (; bytes > 101; bytes -= 101) line += " " + std::string(100, 'b');
    return line + " " + std::string(bytes, 'c');
  };
  std::size_t fits = 0;
  std::size_t tooLong = 1 << 20;
  while (tooLong - fits > 1) {
    const std::size_t mid = (fits + tooLong) / 2;
    (platform::commandLineFits(lineOf(mid)) ? fits : tooLong) = mid;
  }
  const bool ranAtTheLimit = ran(lineOf(fits));
  const bool ranPastIt = ran(lineOf(fits + 4096 + 256));
  ::setrlimit(RLIMIT_STACK, &saved);
  EXPECT_GT(fits, 100u * 1024);
  EXPECT_TRUE(ranAtTheLimit);
  EXPECT_FALSE(ranPastIt);
}
#endif

TEST_F(RunnerTest, FailsToStartAProgramThatCannotRun) {
  const std::vector<std::string> commandLines = {
      inQuotes(path("no-such-program")) + " -g",
      inQuotes(dir_.path().string()),
      "",
      " \t ",
  };
  for (const std::string& commandLine : commandLines) {
    Outcome r = run(commandLine);
    EXPECT_FALSE(r.ok) << commandLine;
    EXPECT_EQ(r.lines, Lines{});
    EXPECT_EQ(r.printed, "Failed to create proccess !\n") << commandLine;
  }
}

TEST_F(RunnerTest, WaitsForAChildThatEndsSoonAfterItsOutput) {
  Outcome r = runScript("out done\\n\nclose\nsleep 300\nexit 4", 10000);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.lines, Lines{"done"});
  EXPECT_EQ(r.printed, "");
}

TEST_F(RunnerTest, KillsAChildThatOutlivesTheWait) {
  const auto start = std::chrono::steady_clock::now();
  Outcome r = runScript("out bye\\n\nclose\nsleep 10000", 300);
  const auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_FALSE(r.ok);
  EXPECT_EQ(r.lines, Lines{"bye"});
  EXPECT_EQ(r.printed, "Thread killed\n");
  // The child's own end is ten seconds away; the runner must not have waited
  // for it.
  EXPECT_LT(elapsed, std::chrono::seconds(8));
}

TEST_F(RunnerTest, TellsHowTheRunEnded) {
  using platform::RunEnding;
  struct Case {
    const char* name;
    std::string commandLine;
    std::string script;
    RunEnding ending;
    bool ok;
    unsigned waitMs = platform::kDefaultWaitMs;
  };
  const std::vector<Case> cases = {
      {"exited", fakedmd(), "exit 0", RunEnding::exited, true},
      {"exited with a failure", fakedmd(), "exit 3", RunEnding::exited, true},
      // No program at all: even valgrind's fork and exec, which start a
      // missing program as a child that exits with 127, start nothing here.
      {"not started", "", "", RunEnding::notStarted, false},
      {"not ended in time", fakedmd(), "close\nsleep 10000", RunEnding::timedOut, false, 300},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    writeScript(c.script);
    // Set on every path, whatever it held before.
    RunEnding ending = c.ending == RunEnding::exited ? RunEnding::notStarted : RunEnding::exited;
    console::flush();
    testing::internal::CaptureStdout();
    const bool ok = platform::runProcess(c.commandLine, [](std::string_view) {}, nullptr, c.waitMs, &ending);
    console::flush();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ending, c.ending);
    EXPECT_EQ(ok, c.ok);
  }
}

TEST_F(RunnerTest, HandsOnLinesWhileTheChildStillRuns) {
  const std::string flag = path("flag");
  // The child writes its second line only after the handler has seen the first.
  writeScript("out first\\n\nwait " + flag + "\nout second\\n");
  const auto start = std::chrono::steady_clock::now();
  Lines lines;
  const bool ok = platform::runProcess(fakedmd(), [&](std::string_view line) {
    lines.emplace_back(line);
    if (line == "first") std::ofstream(flag) << "x";
  });
  EXPECT_TRUE(ok);
  EXPECT_EQ(lines, (Lines{"first", "second"}));
  // Without a live relay the child would give up waiting only after 60 s.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
}

// Every program that start was given, by tag, once all have ended.
std::vector<platform::ProcessSet::Ended> runAll(const std::vector<std::string>& commandLines,
                                                unsigned waitMs = platform::kDefaultWaitMs) {
  platform::ProcessSet set;
  for (std::size_t i = 0; i < commandLines.size(); ++i) set.start(i, commandLines[i], waitMs);
  std::vector<platform::ProcessSet::Ended> ended(commandLines.size());
  while (set.pending() > 0) {
    platform::ProcessSet::Ended done = set.wait();
    const std::size_t tag = done.tag;
    ended.at(tag) = std::move(done);
  }
  return ended;
}

TEST_F(RunnerTest, ProcessSetCollectsEachProgramsOutputAndEnding) {
  writeScript(
      "if-arg one out 1a\\r\\n\n"
      "if-arg two err 2a\\n\n"
      "if-arg one spam 3000 100\n"
      "if-arg two spam 3000 100\n"
      "if-arg two exit 3\n"
      "out last\\n\n");
  // No program at all: even valgrind's fork and exec, which start a missing
  // program as a child that exits with 127, start nothing then.
  const std::vector<platform::ProcessSet::Ended> ended = runAll({fakedmd() + " one", fakedmd() + " two", ""});
  EXPECT_EQ(ended[0].ending, platform::RunEnding::exited);
  EXPECT_EQ(ended[0].exitStatus, 0);
  std::string spam;
  for (int i = 0; i < 3000; ++i) spam += std::string(99, 'x') + "\n";
  EXPECT_EQ(ended[0].output, "1a\r\n" + spam + "last\n");
  EXPECT_EQ(ended[0].notice, "");
  EXPECT_EQ(ended[1].ending, platform::RunEnding::exited);
  EXPECT_EQ(ended[1].exitStatus, 3);
  EXPECT_EQ(ended[1].output.size(), 3u + 3000 * 100);
  EXPECT_EQ(ended[2].ending, platform::RunEnding::notStarted);
  EXPECT_EQ(ended[2].output, "");
  EXPECT_EQ(ended[2].notice, "Failed to create proccess !");
}

TEST_F(RunnerTest, ProcessSetRunsTheProgramsSideBySide) {
  // Each waits for a file that the other writes: one after the other, they
  // would take the fake's full minute of waiting.
  const std::string a = path("a.flag");
  const std::string b = path("b.flag");
  writeScript("if-arg one touch " + a + "\nif-arg one wait " + b + "\nif-arg two touch " + b + "\nif-arg two wait " + a +
              "\nout done\\n\n");
  const auto start = std::chrono::steady_clock::now();
  const std::vector<platform::ProcessSet::Ended> ended = runAll({fakedmd() + " one", fakedmd() + " two"});
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(30));
  for (const platform::ProcessSet::Ended& e : ended) {
    EXPECT_EQ(e.ending, platform::RunEnding::exited);
    EXPECT_EQ(e.output, "done\n");
  }
}

TEST_F(RunnerTest, ProcessSetStopsAProgramThatOutlivesItsWaitAndNotTheOthers) {
  writeScript("if-arg slow close\nif-arg slow sleep 10000\nout ok\\n\n");
  const auto start = std::chrono::steady_clock::now();
  const std::vector<platform::ProcessSet::Ended> ended = runAll({fakedmd() + " slow", fakedmd() + " quick"}, 300);
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(8));
  EXPECT_EQ(ended[0].ending, platform::RunEnding::timedOut);
  EXPECT_EQ(ended[0].notice, "Thread killed");
  EXPECT_EQ(ended[1].ending, platform::RunEnding::exited);
  EXPECT_EQ(ended[1].output, "ok\n");
}

std::size_t openHandles() {
#ifdef _WIN32
  // GetProcessHandleCount is a stub that answers 0 under wine; probing the
  // handle values (multiples of 4) counts the open handles on both.
  std::size_t count = 0;
  for (std::uintptr_t value = 4; value < 16384; value += 4) {
    DWORD flags = 0;
    if (GetHandleInformation(reinterpret_cast<HANDLE>(value), &flags)) ++count;
  }
  return count;
#else
  return platform::listDirectory("/proc/self/fd").size();
#endif
}

TEST_F(RunnerTest, LeavesNoHandleOpenOnAnyPath) {
  const auto everyPath = [this] {
    runScript("out a\\nb");
    runScript("close\nsleep 10000", 200);
    run(inQuotes(path("no-such-program")));
    run("");
    writeScript("out a\\nb");
    runAll({fakedmd() + " a", fakedmd() + " b", inQuotes(path("no-such-program"))});
    writeScript("close\nsleep 10000");
    runAll({fakedmd()}, 200);
  };
  everyPath();  // first runs may open handles of the runtime that stay
  const std::size_t before = openHandles();
  everyPath();
  everyPath();
  EXPECT_EQ(openHandles(), before);
}

}  // namespace
