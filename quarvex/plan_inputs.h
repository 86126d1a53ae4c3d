#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "build_cache.h"
#include "build_plan.h"
#include "builder.h"
#include "groups.h"
#include "platform_types.h"
#include "remote_cache.h"
#include "settings.h"

// What a run's plan is made of, and which plan it is: every fact the plan,
// the builder and the cache need, computed once from the settings, the
// compiler found and the sources walked.
namespace plan_inputs {

// The switch set of each build type, with its leading blank.
inline constexpr std::string_view kDebugSwitches = " -g -debug -oddebug";
inline constexpr std::string_view kReleaseSwitches = " -release -O -odrelease";

// Whether the compiler switches ask for a library: one of their words is
// exactly -lib.
bool isLibraryBuild(std::string_view compileFlag);

// The compiler as the command line names it: in quotes when it holds a
// blank, since bare it would be cut in two, or on Windows start a program
// named by its prefix (C:\Program.exe).
std::string compilerProgram(std::string_view compiler);

// The -L pieces, one for each linkflag item; a quoted blank stays in its
// item: /LIBPATH:"C:\Program Files\Lib".
std::vector<std::string> linkPieces(std::string_view linkFlag);

// A path as one piece of the command line: quoted as the compiler path is
// when it holds a blank; on POSIX also when it holds a double quote, which
// the split would take away.
std::string quotedPath(const std::string& path);

// Whether the compiler writes what the sources' pragma(lib) ask for into
// its ELF objects, where the final call reads them: LDC does.
bool writesLibrariesIntoObjects(std::string_view compiler);

// Whether the compiler writes the dependency lists of -makedeps and -deps:
// GDC's gdmd refuses both.
bool writesDependencyLists(std::string_view compiler);

// What the objects ask the linker for through pragma(lib), as LDC writes it
// into ELF objects.
std::vector<std::string> librariesAskedFor(const std::vector<std::string>& objects);

// The cache's folder by its full path (a relative one counts from the
// folder the run started in): the cache key's, else QUARVEX_CACHE's; nothing
// without a cache.
std::optional<std::string> cacheFolderOf(const std::optional<std::string>& key, const std::string& startDir);

// The -of piece for settings.outputFile: relative to workDir, or for a
// library build the full path, since the compilers put a relative library
// below -od. The path is quoted when it holds a blank, so that it stays one
// argument.
std::string outputSwitch(const Settings& settings, char separator = platform::kPathSeparator);

// The sources in every form the plan takes them in, each made once.
class Sources {
 public:
  // As the walk found them, by their full paths below root; paths must
  // outlive this.
  Sources(const std::vector<std::string>& paths, std::string root);

  const std::vector<std::string>& paths;
  std::vector<std::string> entries;  // as the command line names them

  // Relative to the project folder, made when first asked for (a build
  // that considers groups).
  const std::vector<std::string>& relative() const;

 private:
  std::string root_;
  mutable std::optional<std::vector<std::string>> relative_;
};

// Everything a run's plan is made of.
struct Inputs {
  // libPath: LIB as the run set it for the compiler. startDir: the folder
  // the run started in, against which a relative cache folder counts. The
  // environment's cache variables are read here, once.
  Inputs(const Settings& settings, std::string libPath, const std::vector<std::string>& sources,
         const std::string& startDir);

  const Settings& settings;
  std::string libPath;
  Sources sources;
  std::string program;  // the compiler as the command line names it
  bool library = false;
  // DFLAGS as the compiler inherits it, which it reads as switches of its
  // command line.
  std::string dflags;
  // Whether the compiler writes the dependency lists that records and the
  // cache are made from (GDC's gdmd takes neither -makedeps nor -deps).
  bool writesDependencyLists = true;
  // incremental, where it applies: with an output file, and a compiler that
  // writes dependency lists; and whether incremental or a cache was asked
  // for of a compiler that writes none.
  bool tracks = false;
  bool listsMissed = false;
  // The cache's folder by its full path, and the team's server; a
  // remotecache value that names none says why in remote.notice. None of
  // them for a compiler that writes no dependency list.
  std::optional<std::string> cacheFolder;
  remote_cache::Parsed remote;
  // At most this many calls at once in groups: jobs, every processor for 0,
  // and for a cache with no jobs line.
  unsigned atOnce = 1;

  bool cached() const { return cacheFolder.has_value() || remote.setting.has_value(); }

  // The output directory, workDir + sep + buildType, and what the build
  // keeps for its output (records, objects of groups): the folder
  // <buildType>/quarvex/<last component of outputFile>, by its full path and
  // relative to workDir.
  std::string outputDirectory() const;
  std::string stateDir() const;
  std::string stateDirRelative() const;
  // Where the output may land: the -of path, and, when its name has no
  // extension, that path with the one the compiler adds (.exe or .lib on
  // Windows, .a for a library on POSIX).
  std::vector<std::string> outputCandidates() const;
  // The files that the configuration names (along LIB too), and those a
  // compiling call reads: the response files of compileflag.
  std::vector<std::string> namedFiles() const;
  std::vector<std::string> compiledNamedFiles() const;
};

// The parts of every plan, with the given separator in the paths the plan
// joins.
build_plan::Build build(const Inputs& inputs, char separator = platform::kPathSeparator);

// Which plan the run builds: the groups to compile side by side, or none for
// the one call (jobs is 1 without a cache, the sources form one group, or the
// build cannot be split), and the lines to print right after the count, in
// order, which say why not groups or what of the cache cannot be used. A
// group's members are in the byte order of their paths relative to the
// project folder, and so are the groups by their first member, however the
// file system lists the sources, so that the same tree makes the same calls
// and keys on every machine; the one call keeps the walk's order.
struct Choice {
  std::vector<groups::Group> groups;
  std::vector<std::string> notices;
  // A switch that makes every group call write files besides its object:
  // the groups then compile, and none is cached.
  std::optional<std::string> sideOutput;
};
Choice choose(const Inputs& inputs);

// The plan of the choice.
build_plan::Plan plan(const Inputs& inputs, const Choice& choice);

// What the builder is given for a plan.
builder::Setup builderSetup(const Inputs& inputs, const build_plan::Plan& plan, bool verbose);

// What the cache is given; none without a folder or a server. outputOf runs
// the compiler for what it says of itself.
std::optional<build_cache::Setup> cacheSetup(
    const Inputs& inputs, std::function<std::optional<std::string>(const std::string& commandLine)> outputOf);

}  // namespace plan_inputs
