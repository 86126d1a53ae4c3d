#pragma once

// The project of an end-to-end test of quarvex: a fresh folder with the fake
// compiler placed where the test needs it, a configuration, quarvex run in
// it, and what the fake compiler recorded of its calls; and the lines every
// run of quarvex prints, which the tests expect.

#include <chrono>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "harness.h"

namespace e2e {

// Where a project's own copy of the fake compiler lies.
enum class Compiler {
  none,       // nowhere: the test adds the copies it needs (addCompiler)
  inProject,  // in the project folder, where the search looks first
  onPath,     // in bin/ of the root, which every run has as its PATH
  byDmdcmd,   // in bin/ of the root, named by dmdcmd in configure's file
};

struct ProjectOptions {
  // The project folder below the root, for tests that keep something beside
  // it (a cache, a second project); the root itself when empty.
  std::string folder = {};
  Compiler compiler = Compiler::none;
  // Every call writes a record of its own into records/ of the root,
  // numbered in the order the calls started (calls()), in place of the one
  // record beside the compiler (record()).
  bool records = false;
  // Each run waits until the writes before it are older than its start, as
  // a later run must for it to skip (settle).
  bool settle = false;
  // Set for every run, before the run's own variables.
  Env env = {};
};

// A temporary root, removed at the end, holding the project. `host` paths
// are for the test's own file operations; `shown` paths are the same places
// as the program names them.
class Project {
 public:
  Project();
  explicit Project(ProjectOptions options);
  Project(const Project&) = delete;
  Project& operator=(const Project&) = delete;

  // In the project folder.
  std::string host(std::string_view rel = {}) const;
  std::string shown(std::string_view rel = {}) const;
  // Below the root, which holds bin/ and records/.
  std::string hostRoot(std::string_view rel = {}) const;
  std::string shownRoot(std::string_view rel = {}) const;

  // File operations in the project folder; writes make the parent folders.
  void write(std::string_view rel, std::string_view bytes = {}) const;
  std::string read(std::string_view rel) const;
  bool exists(std::string_view rel) const;
  void mkdir(std::string_view rel) const;
  // Empty sources m0.d, m1.d ... in each folder, `each` of them.
  void writeModules(std::initializer_list<const char*> folders, int each) const;
  // Waits up to a minute for the file to appear; true when it did.
  bool appears(std::string_view rel) const;

  // A copy of the fake compiler named as the search looks for it (or name),
  // in folder (the project folder when empty), with its script beside it
  // when one is given. Returns the copy's path relative to the project.
  std::string addCompiler(std::string_view folder = {}, std::optional<std::string> script = {},
                          std::string_view name = {}) const;
  // The copy that the options placed, as the program names it.
  std::string compiler() const;
  // Replaces the script that copy plays.
  void script(std::string_view text) const;
  // Writes build.ini: the lines, after a dmdcmd line that names the compiler
  // when it is Compiler::byDmdcmd.
  void configure(const std::string& lines) const;
  // The output file the tests give a program: app.exe under wine, app
  // natively.
  std::string program() const;

  // What a run starts with: the arguments, the current folder (relative to
  // the project folder), the variables; the records of the run before are
  // removed first, and the writes settled when the options say so.
  RunOptions prepareRun(Strings args = {"build.ini"}, Env env = {}, std::string_view cwdRel = {}) const;
  // Runs quarvex so, to its end.
  RunResult run(Strings args = {"build.ini"}, Env env = {}, std::string_view cwdRel = {}) const;
  // Waits until the writes so far are older than what comes next.
  void settle() const;

  // The record of the compiler copy in folder of the project (the project
  // folder when empty); absent when that copy did not start.
  CompilerRecord record(std::string_view folder = {}) const;
  // With ProjectOptions::records: the calls of the last run, in the order
  // they started.
  std::vector<CompilerRecord> calls() const;

 private:
  // A path relative to the project folder, made relative to the root.
  std::string belowRoot(std::string_view rel) const;

  TempDir dir_;
  ProjectOptions options_;
  std::string root_;
  std::string folder_;
  std::string compilerFolder_;  // relative to the root; where the options placed a copy
  // Every folder (relative to the root) that holds a copy, whose record a
  // new run removes.
  mutable std::vector<std::string> compilerFolders_;
};

// Groups that look for what may not be there, for a project folder below
// the root that holds the folders a, b and c of writeModules: a's call for
// the module b.extra, b's for the module cfg along -I..<sep>override and
// -I..<sep>vendor (cfg.d lies in vendor), c's for the string import
// feature.txt in -J..<sep>views (which holds v.txt). Makes those folders
// beside the project folder; gives the script's lines for the fake compiler
// and the compileflag value that names the folders.
struct ProbingGroups {
  std::string script;
  std::string compileFlag;
};
ProbingGroups probingGroups(const Project& p);

// Which of the folders of writeModules the compiling calls compiled: the
// letters of those whose m0.d a call names, in byte order.
std::string compiledFolders(const std::vector<CompilerRecord>& calls);

// The banner is an empty line, the title, three lines of the implementer's
// own text indented by six, two and eight blanks, and an empty line. Checks
// its shape and returns what follows it.
std::string afterBanner(const std::string& out);

// The lines a run prints about the program, the folder it started in, and
// the compiler it found.
std::string executePathLine();
std::string currentPathLine(const std::string& dir);
std::string dmdPathLine(const std::string& path);

// A path as a fake compiler directive takes it: its backslashes (wine's) are
// escapes there.
std::string directiveText(const std::string& path);

// Whether a call only compiles (-c), as the call of a group does.
bool compiles(const CompilerRecord& call);

}  // namespace e2e
