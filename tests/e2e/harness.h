#pragma once

// End-to-end harness: runs the tools as a user would, natively or under wine,
// in fresh temporary directories, and returns what they printed.

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace e2e {

using Strings = std::vector<std::string>;
// Variables to set (a value) or unset (nullopt), in order: a later entry of
// a name wins.
using Env = std::vector<std::pair<std::string, std::optional<std::string>>>;

// What the tests run against, chosen on the test binary's command line:
//   --target=native|wine --quarvex=PATH --wrapgen=PATH --fakedmd=PATH --fakedub=PATH
struct Target {
  bool wine = false;
  std::string quarvex;
  std::string wrapgen;
  std::string fakedmd;
  std::string fakedub;

  // The platform's console line end: "\r\n" under wine, "\n" natively.
  std::string_view eol() const { return wine ? "\r\n" : "\n"; }
  // The path separator the program joins with.
  char sep() const { return wine ? '\\' : '/'; }
  // A host path as the program sees it (under wine: Z:\tmp\...).
  std::string programPath(const std::string& hostPath) const;
  // Joins paths (as the program sees them) into a PATH value.
  std::string pathList(std::initializer_list<std::string> hostPaths) const;
  // The fake compiler's file name in a project or PATH folder: dmd.exe / dmd.
  std::string compilerName() const { return wine ? "dmd.exe" : "dmd"; }
  // Where the fixed fallback compiler lives on the host for this target.
  std::string fallbackCompilerHostPath() const;
};

const Target& target();
void setTarget(Target t);

// A fresh temporary directory, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  // path() + "/" + rel
  std::string at(std::string_view rel) const;
  // Writes a file (creating its parent folders).
  void write(std::string_view rel, std::string_view bytes) const;
  std::string read(std::string_view rel) const;
  bool exists(std::string_view rel) const;
  void mkdir(std::string_view rel) const;
  // Copies the host file to rel, keeping it executable.
  void copyExecutable(const std::string& from, std::string_view rel) const;

 private:
  std::string path_;
};

struct RunOptions {
  std::vector<std::string> args;
  std::string cwd;  // host path; required
  // Variables to set (value) or unset (nullopt). "PATH" means the PATH the
  // program sees: under wine it goes into WINEPATH (wine puts its entries
  // before the prefix's own, among which there is no dmd.exe).
  Env env;
  std::chrono::milliseconds timeout{60000};
};

struct RunResult {
  std::string out;  // standard output, byte for byte
  std::string err;  // standard error (wine may add its own first-start lines)
  int status = -1;  // exit status; -1 when killed by the timeout or a signal
  int signal = 0;   // the signal that ended it, when one did
};

RunResult run(const std::string& program, const RunOptions& options);

// A program started in the background, for tests that watch output arrive.
class Running {
 public:
  Running(const std::string& program, const RunOptions& options);
  ~Running();
  Running(const Running&) = delete;
  Running& operator=(const Running&) = delete;

  // Reads standard output until it contains the text or the timeout passes;
  // true when the text arrived.
  bool waitForOutput(std::string_view text, std::chrono::milliseconds timeout);
  // Reads to the end and waits for the exit.
  RunResult finish();
  // Ends the program outright (SIGKILL; under wine, of the wine process that
  // runs it, so that the program ends as a killed Windows process does) and
  // waits for it; its output is not read further.
  void kill();
  // Sends the program, and it alone, a signal (POSIX), as an editor or a
  // script does; finish() then tells how it ended.
  void signal(int number);

 private:
  friend RunResult run(const std::string& program, const RunOptions& options);
  struct State;
  State* state_;
};

// What the fake compiler wrote about how it was started (tests/fakedmd).
struct CompilerRecord {
  bool present = false;
  std::optional<std::string> cmdline;  // Windows only
  std::vector<std::string> args;       // response files expanded
  std::vector<std::string> atFiles;    // the response files it read
  std::string cwd;
  std::optional<std::string> lib;
};

CompilerRecord parseCompilerRecord(std::string_view text);

// Waits until the file system stamps a new file in dir later than
// everything written so far and the coarse clock has passed that stamp too.
// Only then can a build that starts next be told apart from the writes
// before it, as it must for a later run to skip.
void settle(const std::string& dir);

// Lines joined, each followed by the target's console line end.
std::string lines(std::initializer_list<std::string_view> ls);
std::string lines(const Strings& ls);

// The lines of a program's output, without their line ends (the target's).
Strings linesOf(const std::string& out);

// How many of the lines hold the text.
std::size_t countOf(const Strings& lines, std::string_view part);

// The parts one after another.
Strings concat(std::initializer_list<Strings> parts);

Strings sorted(Strings v);

// Two paths as the program joins them: one separator of the target between.
std::string join(std::string a, std::string_view b);

// The contents of a fixture file of tests/fixtures.
std::string fixture(std::string_view name);

}  // namespace e2e
