#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <optional>
#include <sstream>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "command_line.h"
#include "console.h"
#include "platform_files.h"
#include "platform_process.h"
#include "platform_system.h"
#include "platform_types.h"
#include "test_folder.h"
#include "test_interrupt.h"

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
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

// Whether this runs under wine, whose ntdll names itself.
bool underWine() {
#ifdef _WIN32
  return GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr;
#else
  return false;
#endif
}

unsigned long thisProcessId() {
#ifdef _WIN32
  return GetCurrentProcessId();
#else
  return static_cast<unsigned long>(::getpid());
#endif
}

struct Outcome {
  bool ok = false;
  Lines lines;
  int status = -1;
  std::string printed;  // the runner's own console output, line ends as "\n"
};

// One program in live mode in a set of its own, its lines handed on as they
// come and the set's notice printed: true when it started and ended within
// the wait, with its status and how it ended stored where asked.
bool runLive(std::string_view commandLine, const platform::LineHandler& onLine, int* exitStatus = nullptr,
             unsigned waitMs = platform::kDefaultWaitMs, platform::RunEnding* ending = nullptr) {
  platform::ProcessSet set;
  set.startLive(0, commandLine, onLine, waitMs);
  const platform::ProcessSet::Ended done = set.wait();
  if (!done.notice.empty()) console::printLine(done.notice);
  if (ending != nullptr) *ending = done.ending;
  const bool ended = done.ending == platform::RunEnding::exited;
  if (ended && exitStatus != nullptr) *exitStatus = done.exitStatus;
  return ended;
}

// Drives a process set against the fake compiler, whose script and record
// live in a fresh temporary folder.
class ProcessSetTest : public testing::Test {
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
    r.ok = runLive(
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

TEST_F(ProcessSetTest, RelaysEveryLineInOrder) {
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

TEST_F(ProcessSetTest, ReportsTheExitStatusOfAChildThatEndedInTime) {
  for (const int status : {0, 1, 3, 255}) {
    Outcome r = runScript("out x\\n\nexit " + std::to_string(status) + "\nout never\\n");
    EXPECT_TRUE(r.ok) << status;
    EXPECT_EQ(r.status, status);
    EXPECT_EQ(r.lines, Lines{"x"});
  }
  writeScript("exit 2");
  EXPECT_TRUE(runLive(fakedmd(), [](std::string_view) {}));
}

#ifndef _WIN32
TEST_F(ProcessSetTest, ReportsASignalledChildAsStatusAbove128) {
  Outcome r = run("/bin/sh -c \"kill -TERM $$\"");
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.status, 128 + 15);
}
#endif

TEST_F(ProcessSetTest, HandsArgumentsToTheProgramAsSplit) {
  writeScript("");
  Outcome r = run(fakedmd() + " plain \"with blank\" " + quoteArgument("q\"uote\\") + " 100%");
  ASSERT_TRUE(r.ok);
  std::ifstream record(path("record"), std::ios::binary);
  std::stringstream content;
  content << record.rdbuf();
  EXPECT_NE(content.str().find("arg=plain\narg=with blank\narg=q\"uote\\\narg=100%\ncwd="), std::string::npos)
      << content.str();
}

TEST_F(ProcessSetTest, StartsAProgramInTheFolderGivenAndNotWhereThereIsNone) {
  writeScript("");
  fs::create_directories(path("sub folder"));
  const std::string here = platform::currentDirectory();
  platform::ProcessSet set;
  set.start(0, fakedmd(), platform::kDefaultWaitMs, path("sub folder"));
  EXPECT_EQ(set.wait().ending, platform::RunEnding::exited);
  EXPECT_EQ(platform::currentDirectory(), here);
  std::ifstream record(path("record"), std::ios::binary);
  std::stringstream content;
  content << record.rdbuf();
  const std::string cwd = "cwd=" + platform::canonicalPath(path("sub folder")).value_or("?") + "\n";
  EXPECT_NE(content.str().find(cwd), std::string::npos) << content.str();

  set.start(1, fakedmd(), platform::kDefaultWaitMs, path("none"));
  const platform::ProcessSet::Ended missing = set.wait();
  EXPECT_EQ(missing.ending, platform::RunEnding::notStarted);
  EXPECT_EQ(missing.notice, "Failed to create proccess !");
}

#ifndef _WIN32
// commandLineFits is checked against the kernel: what it accepts starts the
// program, and what lies past it does not (E2BIG; under valgrind, whose
// posix_spawn is a fork and an exec, the copy ends instead, so the tests ask
// whether the program ran).
class ArgumentSpaceTest : public ProcessSetTest {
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

TEST_F(ProcessSetTest, FailsToStartAProgramThatCannotRun) {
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

TEST_F(ProcessSetTest, WaitsForAChildThatEndsSoonAfterItsOutput) {
  Outcome r = runScript("out done\\n\nclose\nsleep 300\nexit 4", 10000);
  EXPECT_TRUE(r.ok);
  EXPECT_EQ(r.status, 4);
  EXPECT_EQ(r.lines, Lines{"done"});
  EXPECT_EQ(r.printed, "");
}

TEST_F(ProcessSetTest, KillsAChildThatOutlivesTheWait) {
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

TEST_F(ProcessSetTest, TellsHowTheRunEnded) {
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
    const bool ok = runLive(c.commandLine, [](std::string_view) {}, nullptr, c.waitMs, &ending);
    console::flush();
    testing::internal::GetCapturedStdout();
    EXPECT_EQ(ending, c.ending);
    EXPECT_EQ(ok, c.ok);
  }
}

TEST_F(ProcessSetTest, HandsOnLinesWhileTheChildStillRuns) {
  const std::string flag = path("flag");
  // The child writes its second line only after the handler has seen the first.
  writeScript("out first\\n\nwait " + flag + "\nout second\\n");
  const auto start = std::chrono::steady_clock::now();
  Lines lines;
  const bool ok = runLive(fakedmd(), [&](std::string_view line) {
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

TEST_F(ProcessSetTest, ProcessSetCollectsEachProgramsOutputAndEnding) {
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

TEST_F(ProcessSetTest, AProgramStartsInTheOptionsFolderWithTheirVariablesAndItsErrorsInTheirFile) {
  writeScript("out to-out\\n\nerr to-err\\n\n");
  fs::create_directories(dir_.path() / "sub dir");
  platform::StartOptions options;
  options.folder = path("sub dir");
  // Over this process's own, a later entry of a name winning; LIB is what
  // the fake compiler records.
  options.environment = {{"LIB", "first"}, {"FAKEDMD_RECORD", path("moved")}, {"LIB", "from the options"}};
  options.errorFile = path("errors.txt");
  std::ofstream(options.errorFile) << "an earlier run's";
  platform::ProcessSet set;
  set.start(0, fakedmd(), options, nullptr);
  const platform::ProcessSet::Ended done = set.wait();
  EXPECT_EQ(done.ending, platform::RunEnding::exited);
  EXPECT_EQ(done.output, "to-out\n");
  std::ifstream errors(options.errorFile, std::ios::binary);
  EXPECT_EQ(std::string(std::istreambuf_iterator<char>(errors), {}), "to-err\n");
  std::ifstream recorded(path("moved"), std::ios::binary);
  const std::string record(std::istreambuf_iterator<char>(recorded), {});
  EXPECT_NE(record.find("cwd=" + platform::canonicalPath(options.folder).value_or("?") + "\n"), std::string::npos)
      << record;
  EXPECT_NE(record.find("\nlib=from the options\n"), std::string::npos) << record;
  EXPECT_FALSE(fs::exists(path("record")));
  // This process's own stay as they were.
  EXPECT_EQ(platform::getEnv("FAKEDMD_RECORD"), path("record"));

  // Live, with the pipe for both; and a folder that cannot be entered is a
  // start that fails.
  platform::StartOptions nowhere;
  nowhere.folder = path("no such folder");
  Lines lines;
  set.start(1, fakedmd(), {}, [&lines](std::string_view line) { lines.emplace_back(line); });
  set.start(2, fakedmd(), nowhere, nullptr);
  for (int i = 0; i < 2; ++i) {
    const platform::ProcessSet::Ended e = set.wait();
    if (e.tag == 1) {
      EXPECT_EQ(e.ending, platform::RunEnding::exited);
    } else {
      EXPECT_EQ(e.ending, platform::RunEnding::notStarted);
      EXPECT_EQ(e.notice, "Failed to create proccess !");
    }
  }
  EXPECT_EQ(lines, (Lines{"to-out", "to-err"}));
}

TEST_F(ProcessSetTest, ProcessSetRunsTheProgramsSideBySide) {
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

TEST_F(ProcessSetTest, TellsHowLongEachProgramRanAndTheMostMemoryItHeld) {
  constexpr std::uint64_t kMiB = 1 << 20;
  // A program that holds less than its starter did may read as the
  // starter's size (see Ended): the large one holds more than this test
  // binary ever has.
  const std::uint64_t self = platform::processPeakMemory(static_cast<unsigned long>(thisProcessId()));
  const std::uint64_t large = self / kMiB + 256;
  writeScript("if-arg big hold " + std::to_string(large) + "\nsleep 300\n");
  const std::vector<platform::ProcessSet::Ended> ended = runAll({fakedmd() + " big", fakedmd() + " small"});
  for (const platform::ProcessSet::Ended& e : ended) {
    EXPECT_EQ(e.ending, platform::RunEnding::exited);
    EXPECT_GE(e.durationMs, 300u);
    EXPECT_LT(e.durationMs, 30000u);
  }
  // Under wine a process that has ended reads as holding nothing: the test
  // below reads a running one.
  if (underWine()) return;
  EXPECT_GE(ended[0].peakMemory, large * kMiB);
  EXPECT_GT(ended[1].peakMemory, 0u);
  EXPECT_LT(ended[1].peakMemory, std::max(self, 64 * kMiB) + 64 * kMiB);
}

TEST_F(ProcessSetTest, ProcessSetStopsAProgramThatOutlivesItsWaitAndNotTheOthers) {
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

TEST_F(ProcessSetTest, LeavesNoHandleOpenOnAnyPath) {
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

// Every child ends with the run: the tests below follow the programs that a
// set started, and what those started, by the process ids that the fake
// compiler writes.

using namespace std::chrono_literals;

// The process id that a program wrote into the file; 0 when none came within
// 30 s.
unsigned long pidIn(const std::string& file) {
  const auto deadline = std::chrono::steady_clock::now() + 30s;
  while (std::chrono::steady_clock::now() < deadline) {
    std::ifstream in(file);
    unsigned long pid = 0;
    if (in >> pid) return pid;
    std::this_thread::sleep_for(10ms);
  }
  return 0;
}

// Whether the process runs; one that only waits to be reaped does not.
bool runs(unsigned long pid) {
#ifdef _WIN32
  const HANDLE process = OpenProcess(SYNCHRONIZE, FALSE, static_cast<DWORD>(pid));
  if (process == nullptr) return false;
  const bool running = WaitForSingleObject(process, 0) == WAIT_TIMEOUT;
  CloseHandle(process);
  return running;
#else
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string line;
  if (!std::getline(stat, line)) return false;
  const std::size_t name = line.rfind(')');
  return name != std::string::npos && name + 2 < line.size() && line[name + 2] != 'Z';
#endif
}

bool endsWithin(unsigned long pid, std::chrono::seconds limit) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (runs(pid)) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(20ms);
  }
  return true;
}

TEST_F(ProcessSetTest, ReadsTheMostMemoryARunningProgramHeld) {
  const std::string pidFile = path("pid");
  const std::string flag = path("flag");
  writeScript("hold 128\npid " + pidFile + "\nwait " + flag + "\n");
  platform::ProcessSet set;
  set.start(0, fakedmd());
  const unsigned long pid = pidIn(pidFile);
  ASSERT_NE(pid, 0u);
  EXPECT_GE(platform::processPeakMemory(pid), std::uint64_t{128} << 20);
  std::ofstream(flag) << "x";
  EXPECT_EQ(set.wait().ending, platform::RunEnding::exited);
  // Nothing to read of a process that is no more.
  EXPECT_EQ(platform::processPeakMemory(pid), 0u);
}

void killOutright(unsigned long pid) {
#ifdef _WIN32
  const HANDLE process = OpenProcess(PROCESS_TERMINATE, FALSE, static_cast<DWORD>(pid));
  ASSERT_NE(process, nullptr);
  EXPECT_TRUE(TerminateProcess(process, 1));
  CloseHandle(process);
#else
  EXPECT_EQ(::kill(static_cast<pid_t>(pid), SIGKILL), 0);
#endif
}

using test_interrupt::interruptThisProcess;
using test_interrupt::kInterrupts;

// Interrupts are watched for as long as it lives.
struct Watching {
  Watching() { platform::watchInterrupts(); }
  ~Watching() { platform::stopWatchingInterrupts(); }
  Watching(const Watching&) = delete;
  Watching& operator=(const Watching&) = delete;
};

TEST_F(ProcessSetTest, AnInterruptStopsEveryProgramAndWhatItStartedAndStartsNoMore) {
  writeScript("if-arg one pid " + path("one") + "\nif-arg one spawn " + path("one-child") +
              " 60000\nif-arg one out started\\n\n"
              "if-arg two ignore-interrupts\nif-arg two pid " + path("two") + "\n"
              "if-arg three out live\\n\nif-arg three pid " + path("three") + "\n"
              "if-arg four touch " + path("four-ran") + "\n"
              "sleep 60000\n");
  const Watching watching;
  platform::ProcessSet set;
  Lines lines;
  set.start(0, fakedmd() + " one");
  set.start(1, fakedmd() + " two");
  set.startLive(2, fakedmd() + " three", [&lines](std::string_view line) { lines.emplace_back(line); });
  const std::vector<unsigned long> pids = {pidIn(path("one")), pidIn(path("one-child")), pidIn(path("two")),
                                           pidIn(path("three"))};
  for (const unsigned long pid : pids) ASSERT_NE(pid, 0u);

  // It comes while the set waits.
  std::thread later([] {
    std::this_thread::sleep_for(100ms);
    interruptThisProcess(kInterrupts[0]);
  });
  const auto start = std::chrono::steady_clock::now();
  std::vector<platform::ProcessSet::Ended> ended(3);
  std::vector<std::chrono::steady_clock::duration> took(3);
  for (int i = 0; i < 3; ++i) {
    platform::ProcessSet::Ended done = set.wait();
    const std::size_t tag = done.tag;
    took.at(tag) = std::chrono::steady_clock::now() - start;
    ended.at(tag) = std::move(done);
  }
  later.join();
  EXPECT_TRUE(platform::interrupted());
  for (const platform::ProcessSet::Ended& e : ended) {
    EXPECT_EQ(e.ending, platform::RunEnding::interrupted) << e.tag;
    EXPECT_EQ(e.notice, "") << e.tag;
  }
  // What they wrote until then is kept.
  EXPECT_EQ(ended[0].output, "started\n");
  EXPECT_EQ(lines, Lines{"live"});
#ifndef _WIN32
  // Asked to stop, the program did at once. (Windows asks by Ctrl+Break on
  // the console, which a test runner has not got.)
  EXPECT_LT(took[0], std::chrono::milliseconds(platform::kInterruptWaitMs));
#endif
  // The one that goes on through it has its time, then is killed.
  EXPECT_GE(took[1], std::chrono::milliseconds(platform::kInterruptWaitMs));
  EXPECT_LT(took[1], std::chrono::milliseconds(platform::kInterruptWaitMs) + 10s);
  for (const unsigned long pid : pids) EXPECT_TRUE(endsWithin(pid, 10s)) << pid;

  // Once it came, nothing starts, in a set or in the one call.
  set.start(3, fakedmd() + " four");
  EXPECT_EQ(set.wait().ending, platform::RunEnding::interrupted);
  platform::RunEnding ending = platform::RunEnding::exited;
  EXPECT_FALSE(runLive(fakedmd() + " four", [](std::string_view) {}, nullptr, platform::kDefaultWaitMs, &ending));
  EXPECT_EQ(ending, platform::RunEnding::interrupted);
  EXPECT_FALSE(fs::exists(path("four-ran")));
  platform::stopWatchingInterrupts();
  EXPECT_FALSE(platform::interrupted());
}

TEST_F(ProcessSetTest, AWaitTakesATokenThatIsGivenBackWhileAProgramRuns) {
  writeScript("sleep 1500\n");
  platform::CallBudget budget = platform::CallBudget::create(2);
  ASSERT_TRUE(budget.tryTake());
  platform::ProcessSet set;
  set.start(0, fakedmd());
  std::thread other([&budget] {
    std::this_thread::sleep_for(100ms);
    budget.giveBack();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_FALSE(set.waitOrTake(budget));
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  other.join();
  // The wait holds it now; with none to take, the program's end comes.
  EXPECT_FALSE(budget.tryTake());
  const std::optional<platform::ProcessSet::Ended> ended = set.waitOrTake(budget);
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->ending, platform::RunEnding::exited);
}

TEST_F(ProcessSetTest, AnInterruptEndsTheWaitForATokenAndOnlyEndsComeBack) {
  writeScript("sleep 60000\n");
  const Watching watching;
  platform::CallBudget budget = platform::CallBudget::create(1);
  platform::ProcessSet set;
  set.start(0, fakedmd());
  // A token comes after the interrupt, while the program is being stopped.
  std::thread later([&budget] {
    std::this_thread::sleep_for(100ms);
    interruptThisProcess(kInterrupts[0]);
    std::this_thread::sleep_for(50ms);
    budget.giveBack();
  });
  const std::optional<platform::ProcessSet::Ended> ended = set.waitOrTake(budget);
  later.join();
  ASSERT_TRUE(ended);
  EXPECT_EQ(ended->ending, platform::RunEnding::interrupted);
  EXPECT_TRUE(budget.tryTake());
  platform::stopWatchingInterrupts();
}

TEST_F(ProcessSetTest, TheKillAfterTheWaitEndsTheProgramItself) {
  const Outcome r = runScript("pid " + path("program") + "\nclose\nsleep 10000", 300);
  EXPECT_EQ(r.printed, "Thread killed\n");
  // Its own end is ten seconds away.
  EXPECT_TRUE(endsWithin(pidIn(path("program")), 5s));
}

// A copy of this test program that runs the current test as the starter of
// programs: what a test cannot do to its own process (kill it, end it as
// interrupted) it does to the copy. The copy finds the test's folder in
// QX_TEST_COPY, and the fake compiler's script there.
class StarterTest : public ProcessSetTest {
 protected:
  void SetUp() override {
    ProcessSetTest::SetUp();
    testFolder_ = platform::getEnv("QX_TEST_COPY").value_or("");
    if (inCopy()) platform::setEnv("FAKEDMD_SCRIPT", at("script"));
  }

  bool inCopy() const { return !testFolder_.empty(); }

  // A path in the test's folder, for the test and its copy alike.
  std::string at(const std::string& name) const {
    return inCopy() ? testFolder_ + platform::kPathSeparator + name : path(name);
  }

  void startCopy(platform::ProcessSet& set) const {
    const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
    platform::setEnv("QX_TEST_COPY", dir_.path().string());
    set.start(0, inQuotes(platform::programPath()) + " --gtest_filter=" + test->test_suite_name() + "." + test->name());
    platform::setEnv("QX_TEST_COPY", "");
  }

  // Writes this process's id where the test reads it.
  void tellPid(const std::string& name) const {
#ifdef _WIN32
    const unsigned long pid = GetCurrentProcessId();
#else
    const unsigned long pid = static_cast<unsigned long>(::getpid());
#endif
    std::ofstream(at(name + ".part")) << pid;
    fs::rename(at(name + ".part"), at(name));
  }

  // In the copy: runs the fake compiler in a set, tells its own id as
  // "starter", and waits until it is killed.
  void playStarter() const {
    platform::ProcessSet set;
    set.start(0, fakedmd());
    tellPid("starter");
    set.wait();
  }

  // The ids that the copy and the programs wrote, in the order named; 0 for
  // one that never came.
  std::vector<unsigned long> pidsOf(std::initializer_list<const char*> names) const {
    std::vector<unsigned long> pids;
    for (const char* name : names) pids.push_back(pidIn(at(name)));
    return pids;
  }

  std::string testFolder_;
};

TEST_F(StarterTest, AKilledStarterTakesItsProgramsAndWhatTheyStartedAlong) {
  if (inCopy()) {
    playStarter();
    return;
  }
  writeScript("pid " + at("program") + "\nspawn " + at("child") + " 60000\nsleep 60000\n");
  platform::ProcessSet set;
  startCopy(set);
  const std::vector<unsigned long> pids = pidsOf({"starter", "program", "child"});
  ASSERT_EQ(std::count(pids.begin(), pids.end(), 0ul), 0);
  killOutright(pids[0]);
  EXPECT_TRUE(endsWithin(pids[1], 10s));
  EXPECT_TRUE(endsWithin(pids[2], 10s));
  set.wait();
}

TEST_F(StarterTest, EndsAsInterruptedByTheInterruptThatCame) {
  if (inCopy()) {
    std::ifstream in(at("interrupt"));
    int interrupt = 0;
    in >> interrupt;
#ifdef _WIN32
    // Started by a set, in a console group of its own, the copy ignores
    // Ctrl+C as every such program does; a program started from a console
    // does not.
    SetConsoleCtrlHandler(nullptr, FALSE);
#endif
    platform::watchInterrupts();
    interruptThisProcess(interrupt);
    for (int i = 0; i < 1000 && !platform::interrupted(); ++i) std::this_thread::sleep_for(1ms);
    if (platform::interrupted()) platform::endAsInterrupted();
    return;
  }
  for (const int interrupt : kInterrupts) {
    SCOPED_TRACE(interrupt);
    std::ofstream(path("interrupt")) << interrupt;
    platform::ProcessSet set;
    startCopy(set);
    const platform::ProcessSet::Ended ended = set.wait();
    EXPECT_EQ(ended.ending, platform::RunEnding::exited);
#ifdef _WIN32
    EXPECT_EQ(static_cast<DWORD>(ended.exitStatus), 0xC000013Au);
#else
    // By the signal itself, as a shell reports it.
    EXPECT_EQ(ended.exitStatus, 128 + interrupt);
#endif
  }
}

// The copy takes part in the budget that the test made: it takes a token,
// tells what it found, and gives the token back when the test says so.
TEST_F(StarterTest, AProgramStartedWhileABudgetLivesTakesPartInIt) {
  const std::string variable(platform::kCallBudgetVariable);
  if (inCopy()) {
    std::optional<platform::CallBudget> budget = platform::CallBudget::join();
    const bool took = budget && budget->tryTake();
    std::ofstream(at("joined.part")) << (budget ? budget->calls() : 0u) << ' '
                                     << (platform::getEnv(variable) ? "named" : "gone") << ' ' << took;
    fs::rename(at("joined.part"), at("joined"));
    for (int i = 0; i < 3000 && !fs::exists(at("release")); ++i) std::this_thread::sleep_for(10ms);
    if (took) budget->giveBack();
    return;
  }
  platform::CallBudget budget = platform::CallBudget::create(3);
  platform::ProcessSet set;
  startCopy(set);
  std::string joined;
  for (int i = 0; i < 3000 && joined.empty(); ++i) {
    std::this_thread::sleep_for(10ms);
    std::ifstream in(at("joined"));
    std::getline(in, joined);
  }
  EXPECT_EQ(joined, "3 gone 1");
  // One of the two tokens is the copy's.
  EXPECT_TRUE(budget.tryTake());
  EXPECT_FALSE(budget.tryTake());
  std::ofstream(at("release")).close();
  const platform::ProcessSet::Ended ended = set.wait();
  EXPECT_EQ(ended.ending, platform::RunEnding::exited);
  EXPECT_EQ(ended.exitStatus, 0) << ended.output;
  EXPECT_TRUE(budget.tryTake());
  EXPECT_FALSE(budget.tryTake());
}

#ifndef _WIN32
// The lock passed on to programs: on POSIX the descriptor they inherit holds
// it. (Windows needs no such thing: the job ends them with the run.)
TEST_F(ProcessSetTest, ASharedLockIsHeldByTheProgramsStartedAndOnlyThen) {
  writeScript("pid " + path("program") + "\nsleep 1500\n");
  const auto neverWaits = [] { ADD_FAILURE() << "waited"; };
  for (const bool shared : {true, false}) {
    SCOPED_TRACE(shared);
    fs::remove(path("program"));
    std::optional<platform::FileLock> lock = platform::FileLock::acquire(path("lock"), neverWaits);
    ASSERT_TRUE(lock);
    if (shared) lock->shareWithPrograms();
    platform::ProcessSet set;
    set.start(0, fakedmd());
    const unsigned long program = pidIn(path("program"));
    ASSERT_NE(program, 0u);
    lock.reset();
    int waits = 0;
    const std::optional<platform::FileLock> again = platform::FileLock::acquire(path("lock"), [&waits] { ++waits; });
    EXPECT_TRUE(again);
    EXPECT_EQ(waits, shared ? 1 : 0);
    // Free only once the program had ended.
    if (shared) {
      EXPECT_FALSE(runs(program));
    }
    set.wait();
  }
}

// What no measure reaches, a program that left its group, still holds the
// shared lock after its starter was killed: the next run waits for it.
TEST_F(StarterTest, ALeftoverOfAKilledStarterKeepsTheSharedLockUntilItEnds) {
  if (inCopy()) {
    std::optional<platform::FileLock> lock = platform::FileLock::acquire(at("lock"), [] {});
    if (!lock) return;
    lock->shareWithPrograms();
    playStarter();
    return;
  }
  writeScript("spawn-away " + at("leftover") + " 3000\npid " + at("program") + "\nsleep 60000\n");
  platform::ProcessSet set;
  startCopy(set);
  const std::vector<unsigned long> pids = pidsOf({"starter", "program", "leftover"});
  ASSERT_EQ(std::count(pids.begin(), pids.end(), 0ul), 0);
  killOutright(pids[0]);
  EXPECT_TRUE(endsWithin(pids[1], 10s));
  EXPECT_TRUE(runs(pids[2]));
  int waits = 0;
  EXPECT_TRUE(platform::FileLock::acquire(at("lock"), [&waits] { ++waits; }));
  EXPECT_EQ(waits, 1);
  EXPECT_FALSE(runs(pids[2]));
  set.wait();
}
#endif

}  // namespace
