/*
 * Lays out a project in a temporary folder with copies of a fake compiler, runs the program under
 * test there, and reads back what the fake compiler recorded. Paths exist in two forms: host
 * paths, which the test itself opens, and shown paths, which target().programPath turns into what
 * the program sees. The constructor settles the layout, tests then write sources and
 * configuration, and each run clears the old records before it starts, so records have to be read
 * before the next run. The free functions build or take apart the text and the recorded calls that
 * tests compare.
 */
#include "project.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <thread>
#include <utility>

namespace fs = std::filesystem;

namespace e2e {

namespace {

// An empty side adds no slash, so a project folder of "" makes the project folder and the root the
// same path.
std::string under(const std::string& dir, std::string_view rel) {
  if (dir.empty()) return std::string(rel);
  if (rel.empty()) return dir;
  return dir + "/" + std::string(rel);
}

}  // namespace

Project::Project() : Project(ProjectOptions{}) {}

// Each initializer reads members set before it: root_ needs dir_, folder_ needs root_ and
// options_. Members are initialized in the order of their declaration, so that order has to match.
Project::Project(ProjectOptions options)
    : options_(std::move(options)),
      root_(fs::canonical(dir_.path()).string()),
      folder_(under(root_, options_.folder)) {
  fs::create_directories(folder_);
  switch (options_.compiler) {
    case Compiler::none:
      break;
    case Compiler::inProject:
      compilerFolder_ = options_.folder;
      break;
    // Both put the compiler in bin below the root; they differ in how a run finds it, by PATH from
    // prepareRun or by the dmdcmd line from configure.
    case Compiler::onPath:
    case Compiler::byDmdcmd:
      compilerFolder_ = "bin";
      break;
  }
  if (options_.compiler != Compiler::none) {
    dir_.copyExecutable(target().fakedmd, under(compilerFolder_, target().compilerName()));
    compilerFolders_.push_back(compilerFolder_);
  }
  // Has to exist before the first run, since prepareRun iterates over it and directory_iterator
  // throws on a missing folder.
  if (options_.records) dir_.mkdir("records");
}

// With the project folder "app", host("x.d") is <root>/app/x.d, hostRoot("x.d") is <root>/x.d and
// belowRoot("x.d") is app/x.d, the form that dir_ takes.
std::string Project::host(std::string_view rel) const { return under(folder_, rel); }
std::string Project::shown(std::string_view rel) const { return target().programPath(host(rel)); }
std::string Project::hostRoot(std::string_view rel) const { return under(root_, rel); }
std::string Project::shownRoot(std::string_view rel) const { return target().programPath(hostRoot(rel)); }
std::string Project::belowRoot(std::string_view rel) const { return under(options_.folder, rel); }

void Project::write(std::string_view rel, std::string_view bytes) const { dir_.write(belowRoot(rel), bytes); }
std::string Project::read(std::string_view rel) const { return dir_.read(belowRoot(rel)); }
bool Project::exists(std::string_view rel) const { return dir_.exists(belowRoot(rel)); }
void Project::mkdir(std::string_view rel) const { dir_.mkdir(belowRoot(rel)); }

void Project::writeModules(std::initializer_list<const char*> folders, int each) const {
  for (const char* folder : folders) {
    for (int i = 0; i < each; ++i) write(std::string(folder) + "/m" + std::to_string(i) + ".d");
  }
}

// Polls every 10 ms for up to a minute. True means only that the file exists, not that its writer
// has finished with it.
bool Project::appears(std::string_view rel) const {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (!exists(rel)) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return true;
}

// The returned path counts from the project folder, while compilerFolders_ keeps folders counted
// from the root. The script's file name is fixed, so two compilers in one folder share one script.
std::string Project::addCompiler(std::string_view folder, std::optional<std::string> script,
                                 std::string_view name) const {
  const std::string rel = under(std::string(folder), name.empty() ? target().compilerName() : std::string(name));
  dir_.copyExecutable(target().fakedmd, belowRoot(rel));
  compilerFolders_.push_back(belowRoot(folder));
  if (script) write(under(std::string(folder), "fakedmd.script"), *script);
  return rel;
}

std::string Project::compiler() const {
  if (options_.compiler == Compiler::none) throw std::logic_error("the project has no compiler of its own");
  return target().programPath(under(hostRoot(compilerFolder_), target().compilerName()));
}

void Project::script(std::string_view text) const {
  if (options_.compiler == Compiler::none) throw std::logic_error("the project has no compiler of its own");
  dir_.write(under(compilerFolder_, "fakedmd.script"), text);
}

void Project::configure(const std::string& lines) const {
  const std::string dmdcmd = options_.compiler == Compiler::byDmdcmd ? "dmdcmd=" + compiler() + "\n" : "";
  write("build.ini", dmdcmd + lines);
}

std::string Project::program() const { return target().wine ? "app.exe" : "app"; }

// Clears what earlier runs recorded, so that record() and calls() tell of the coming run alone.
RunOptions Project::prepareRun(Strings args, Env env, std::string_view cwdRel) const {
  if (options_.settle) settle();
  if (options_.records) {
    for (const auto& entry : fs::directory_iterator(hostRoot("records"))) fs::remove(entry.path());
  } else {
    // fs::remove takes a missing file without an error, so compilers that were never called, or
    // folders listed twice, do no harm.
    for (const std::string& folder : compilerFolders_) fs::remove(under(hostRoot(folder), "fakedmd.record"));
  }
  RunOptions options;
  options.args = std::move(args);
  options.cwd = host(cwdRel);
  if (options_.records) options.env.emplace_back("FAKEDMD_RECORD", shownRoot("records"));
  if (options_.compiler == Compiler::onPath) options.env.emplace_back("PATH", target().pathList({hostRoot("bin")}));
  options.env.insert(options.env.end(), options_.env.begin(), options_.env.end());
  options.env.insert(options.env.end(), env.begin(), env.end());
  // Builds in groups under wine on a busy machine take a while.
  options.timeout = std::chrono::minutes(2);
  return options;
}

RunResult Project::run(Strings args, Env env, std::string_view cwdRel) const {
  return e2e::run(target().quarvex, prepareRun(std::move(args), std::move(env), cwdRel));
}

void Project::settle() const { e2e::settle(folder_); }

CompilerRecord Project::record(std::string_view folder) const {
  const std::string rel = under(std::string(folder), "fakedmd.record");
  if (!exists(rel)) return {};
  return parseCompilerRecord(read(rel));
}

// Stops at the first number without a file: with records 0, 1 and 3 it returns two.
std::vector<CompilerRecord> Project::calls() const {
  std::vector<CompilerRecord> records;
  for (int n = 0; dir_.exists("records/" + std::to_string(n) + ".record"); ++n) {
    records.push_back(parseCompilerRecord(dir_.read("records/" + std::to_string(n) + ".record")));
  }
  return records;
}

// Cuts off the six banner lines and checks them on the way. Output that ends sooner is returned
// whole, with a failure added, so the caller's comparison still shows it.
std::string afterBanner(const std::string& out) {
  const std::string_view eol = target().eol();
  Strings ls;
  std::size_t pos = 0;
  for (int i = 0; i < 6; ++i) {
    const std::size_t end = out.find(eol, pos);
    if (end == std::string::npos) {
      ADD_FAILURE() << "output ends inside the banner:\n" << out;
      return out;
    }
    ls.push_back(out.substr(pos, end - pos));
    pos = end + eol.size();
  }
  EXPECT_EQ(ls[0], "");
  EXPECT_EQ(ls[1], " ===== D Project Build Tool =====");
  const std::size_t indents[] = {6, 2, 8};
  for (std::size_t i = 0; i < 3; ++i) {
    EXPECT_EQ(ls[i + 2].find_first_not_of(' '), indents[i]) << "banner line " << i + 3 << ": " << ls[i + 2];
  }
  EXPECT_EQ(ls[5], "");
  return out.substr(pos);
}

std::string executePathLine() {
  // The program's own path as it sees it: the resolved file, under wine on Z:.
  return "Execute Path : \"" + target().programPath(fs::canonical(target().quarvex).string()) + "\"";
}

std::string currentPathLine(const std::string& dir) { return "Current Path : \"" + dir + "\""; }

std::string dmdPathLine(const std::string& path) { return "Dmd.exe Path : \"" + path + "\""; }

// Doubles each backslash for use in a fake compiler's script: C:\a becomes C:\\a, and a path
// without any stays as it is.
std::string directiveText(const std::string& path) {
  std::string escaped;
  for (const char c : path) {
    if (c == '\\') escaped.push_back('\\');
    escaped.push_back(c);
  }
  return escaped;
}

// Returns the compiler script and the flags that go with it. The folders are made at the root but
// the flags reach them through "..", so the project folder has to lie exactly one level below the
// root.
ProbingGroups probingGroups(const Project& p) {
  const std::string sep(1, target().sep());
  for (const char* folder : {"override", "vendor", "views"}) fs::create_directories(p.hostRoot(folder));
  std::ofstream(p.hostRoot("vendor/cfg.d"), std::ios::binary) << "module cfg;";
  std::ofstream(p.hostRoot("views/v.txt"), std::ios::binary) << "v";
  const std::string up = ".." + sep;
  return {"if-arg a" + sep + "m0.d import b.extra\nif-arg b" + sep + "m0.d import cfg\nif-arg c" + sep +
              "m0.d string-import feature.txt\n",
          "-I" + up + "override -I" + up + "vendor -J" + up + "views"};
}

// Gives one letter for each m0.d compiled, the last of its folder's name: calls with b/m0.d and
// then a/m0.d give "ab". Sorting makes the result independent of the order in which calls started.
std::string compiledFolders(const std::vector<CompilerRecord>& calls) {
  const std::string first = std::string(1, target().sep()) + "m0.d";
  std::string folders;
  for (const CompilerRecord& call : calls) {
    if (!compiles(call)) continue;
    for (const std::string& arg : call.args) {
      // The size check keeps the index from wrapping below zero when nothing stands before the
      // separator.
      if (arg.size() > first.size() && arg.ends_with(first)) folders.push_back(arg[arg.size() - first.size() - 1]);
    }
  }
  std::sort(folders.begin(), folders.end());
  return folders;
}

bool compiles(const CompilerRecord& call) {
  return std::find(call.args.begin(), call.args.end(), "-c") != call.args.end();
}

}  // namespace e2e
