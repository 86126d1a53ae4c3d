#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "build_cache.h"
#include "build_plan.h"
#include "builder.h"
#include "groups.h"
#include "platform.h"
#include "remote_cache.h"
#include "response_file.h"

// The program's exit statuses, so that scripts can tell the endings apart.
namespace exit_status {
inline constexpr int kBuilt = 0;           // the compiler ran and exited with 0
inline constexpr int kShown = 0;           // help or version shown
inline constexpr int kUnhandledError = 1;  // "Error: " + message
inline constexpr int kUsage = 2;           // usage shown, or the configuration file is missing
inline constexpr int kStoppedEarly = 3;    // configuration, compiler search or sources failed
inline constexpr int kBuildFailed = 4;     // compiler not started, not ended in time, or non-zero
}  // namespace exit_status

// Key and value of a configuration line, or nothing for a line that is blank,
// a comment, or has no text on one side of its first '='. Both views point
// into the line and are not yet stripped.
std::optional<std::pair<std::string_view, std::string_view>> parseConfigLine(std::string_view line);

// A source name: its extension (the text after the last '.') is one 'd' or 'D'.
bool isSourceFileName(std::string_view name);

// The form a source takes on the compiler command line: the path in double
// quotes. With escape set (the POSIX build, where names may hold quotes), a
// quote inside and backslashes before one or at the end are escaped so that
// the command-line split gives back exactly the path.
std::string quoteSourcePath(std::string_view path, bool escape = !platform::kWindowsPathRules);

// Whether the compiler switches ask for a library: one of their words is
// exactly -lib.
bool isLibraryBuild(std::string_view compileFlag);

namespace needed_builds {
struct Session;
}

// Where a configuration line stands, for the notices about it: the file's
// name as the user gave it, and the line's number, counted from 1. Line 0
// stands for no place, and a notice then names none.
struct ConfigPlace {
  std::string_view file;
  std::size_t line = 0;
};

// Everything one build run knows. The constructor that takes a configuration
// file name performs the whole run.
class PrjModel {
 public:
  // Builds the model with its defaults and does nothing else.
  struct NoRun {};

  // showCalls (--verbose): each call's command line, and why a call runs.
  explicit PrjModel(const std::string& configFile, bool showCalls = false);
  // The whole run of a configuration that another run needs, within that
  // run's session; the current folder is the one that holds the file.
  PrjModel(const std::string& configFile, needed_builds::Session& session);
  explicit PrjModel(NoRun) {}
  PrjModel(const PrjModel&) = delete;
  PrjModel& operator=(const PrjModel&) = delete;
  virtual ~PrjModel() = default;

  // Reads the configuration file; false after its message when it cannot be
  // opened or read or a setting fails. An empty name reads nothing.
  bool loadConfig(const std::string& fileName);

  // Reads up to size bytes into buffer, 0 at the end; throws Error on failure.
  using ConfigReader = std::function<std::size_t(char* buffer, std::size_t size)>;

  // The reading part of loadConfig, from any byte source: applies every line,
  // then sets buildType. A UTF-8 byte-order mark at the start is no part of
  // the first line. Notices about a line name fileName and the line's number.
  // False after printing the message of an Error raised by reading or by a
  // setting; the lines before it stay applied.
  bool readConfig(const ConfigReader& read, std::string_view fileName = {});

  // One line of the configuration file, with its terminator removed.
  void applyConfigLine(std::string_view line, const ConfigPlace& place = {});

  // One setting; an unknown key, or an on/off value that is neither, prints a
  // notice that names the place.
  void applySetting(std::string_view key, std::string_view value, const ConfigPlace& place = {});
  void normalizeExcludedFiles();

  // Sets LIB and makes sure dmdCmd names a compiler; false after its message
  // when there is none.
  bool prepareEnvironment();
  bool locateCompiler();

  // The excludeddir items as full paths below the final workDir.
  void resolveExcludedDirs();
  // Walks dir and everything below it, each entry queried once; a folder
  // that a link leads back into while it is being walked is not entered again.
  void collectSources(const std::string& dir);
  // A file excluded by name, or, for an entry that holds a path, by its full
  // path below workDir.
  bool isExcludedFile(std::string_view name, std::string_view path = {}) const;
  bool isExcludedDir(std::string_view path) const;
  // After the walk: one line for every exclusion item that excluded nothing.
  void reportUnusedExclusions() const;

  // The pieces of the compiler command line after the program, in order, with
  // the given separator in the output file switch. The command line joins
  // them to the program with one blank before each; a response file holds
  // one a line.
  std::vector<std::string> commandPieces(char separator = platform::kPathSeparator) const;

  // The compiler as the command line names it.
  std::string compilerProgram() const;

  // The compiler command line, with the given separator in the output file
  // switch.
  std::string commandLine(char separator = platform::kPathSeparator) const;

  // The -of piece for outputFile: relative to workDir, or for a library build
  // the full path, since the compilers put a relative library below -od. The
  // path is quoted when it holds a blank, so that it stays one argument.
  std::string outputSwitch(char separator = platform::kPathSeparator) const;

  // How the compiler is started: the command line, and, when the pieces do
  // not fit on it, the content of the response file that it names instead.
  using CompilerCall = response_file::StartLine;

  // The call for this platform, decided from the command line's length.
  // Empty when the pieces need a response file that cannot carry a source's
  // name; that source's path then goes to *uncarriable.
  std::optional<CompilerCall> compilerCall(std::string* uncarriable = nullptr) const;

  // Where the response file goes: in the output directory, and as the
  // compiler, started in workDir, finds it.
  std::string responseFilePath() const;
  std::string responseFileRelativePath() const;

  // Creates the output directory, enters workDir, writes the response file
  // when the call needs one, and runs the compiler with its output relayed;
  // with incremental, only when its record does not hold. True when it was
  // started and ended in time, or had no need to start.
  virtual bool build();

  // incremental with an output file: the compiler writes its dependency
  // list, and a good build leaves a record that lets the next run skip it.
  bool tracksBuilds() const { return incremental && !outputFile.empty(); }

  // workDir + sep + buildType, and a file of that name in it.
  std::string outputDirectory() const;
  std::string inOutputDirectory(std::string_view name) const;

  // Keeps any other run out of the output directory (created here when
  // missing) until the lock goes away; prints that this run waits when
  // another holds it. Nothing when the lock file cannot be opened: the build
  // then goes on without it, and the compiler reports what keeps it from
  // writing there.
  std::optional<platform::FileLock> lockOutputDirectory() const;

  // What the build keeps for its output (records, objects of groups): the
  // folder <buildType>/quarvex/<last component of outputFile>, by its full
  // path and relative to workDir.
  std::string stateDir() const;
  std::string stateDirRelative() const;

  // The groups to compile side by side, or none for the one call: jobs is 1,
  // the sources form one group, or the build cannot be split (a notice says
  // why).
  std::vector<groups::Group> buildGroups() const;

  // Compiles the groups side by side, then links their objects; with
  // incremental, only the groups and the link whose records do not hold.
  // True when every call that started ended in time.
  bool buildInGroups(const std::vector<groups::Group>& groups);

  int exitStatus() const { return exitStatus_; }

  std::string libPath{platform::kDefaultLibPath};
  std::string workDir;
  std::string dmdCmd;
  std::string debugFlags = " -g -debug -oddebug";
  std::string releaseFlags = " -release -O -odrelease";
  std::vector<std::string> sourceFiles;
  std::string extraObjs;
  std::string buildType = "debug";
  std::string outputFile;
  std::string libFiles;
  std::string compileFlag;
  std::string linkFlag;
  std::vector<std::string> excludedFiles;
  std::vector<std::string> excludedDirs;
  bool isDebug = true;
  bool incremental = false;
  // At most this many compiler calls at once; 0 for as many as there are
  // processors; nothing when the value was not a whole number, which then
  // stands in jobsValue.
  std::optional<unsigned> jobs = 1u;
  std::string jobsValue;
  // The cache key as written ("off" turns the cache off), and the most it
  // may hold: nothing when cachesize was not a size, which then stands in
  // cacheSizeValue.
  std::optional<std::string> cacheValue;
  // The remotecache key as written (see remote_cache::chooseValue).
  std::optional<std::string> remoteCacheValue;
  std::optional<std::uint64_t> cacheSize = std::uint64_t{5} << 30;
  std::string cacheSizeValue;
  // The excludeddir items as written, relative to workDir; they become
  // excludedDirs once workDir is final, since a later subdir line moves it.
  std::vector<std::string> excludedDirItems;
  // The excludedfiles items as written, one for each entry of excludedFiles.
  std::vector<std::string> excludedFileItems;
  // The configuration files to build first, as written, each relative to
  // the final workDir.
  std::vector<std::string> needs;
  bool verbose = false;

 protected:
  // The run sequence, from the two path lines to the closing lines.
  void run(const std::string& configFile);

  // What the record is checked against: the sources as the compiler gets
  // them, and the files that the configuration names (along LIB too).
  std::vector<std::string> sourcePaths() const;
  // The same, relative to workDir.
  std::vector<std::string> relativeSourcePaths() const;
  // The -L pieces, one for each linkflag item.
  std::vector<std::string> linkPieces() const;
  std::vector<std::string> namedFiles() const;
  // Those a compiling call reads: the response files of compileflag.
  std::vector<std::string> compiledNamedFiles() const;
  // Where the output may land: the -of path, and, when its name has no
  // extension, that path with the one the compiler adds (.exe or .lib on
  // Windows, .a for a library on POSIX).
  std::vector<std::string> outputCandidates() const;

  // The cache's folder by its full path (a relative one counts from the
  // folder the run started in): the cache key's, else QUARVEX_CACHE's;
  // nothing without a cache.
  std::optional<std::string> cacheFolder() const;
  // The team's cache server: the remotecache key's, else
  // QUARVEX_REMOTE_CACHE's; a value that names none says why.
  remote_cache::Parsed remoteCache() const;

  // Whether the objects of a build in groups lose what the sources'
  // pragma(lib) ask for, and whether the compiler writes it into its ELF
  // objects.
  bool objectsLoseLibraries() const;
  bool writesLibrariesIntoObjects() const;

  // The parts of every plan, with the given separator in the paths the plan
  // joins.
  build_plan::Build planBuild(char separator = platform::kPathSeparator) const;
  // Runs a plan from the project folder and takes its outcome for the exit
  // status; true when every call that started ended in time.
  bool execute(const build_plan::Plan& plan);
  // What the builder and the cache are given for a plan; no cache without a
  // folder or a server.
  builder::Setup builderSetup(const build_plan::Plan& plan) const;
  std::optional<build_cache::Setup> cacheSetup() const;

  int exitStatus_ = exit_status::kBuilt;

 private:
  // The current folder when the run started, before any subdir.
  std::string startDir_;
  // Every program the run starts, so that one owner starts and stops them.
  mutable platform::ProcessSet processes_;
  // Of the run that needs this one; nothing for a run the user started.
  needed_builds::Session* session_ = nullptr;

  // Creates the output directory when it is missing; a failure is the
  // compiler's to report.
  void createOutputDirectory() const;
  // The same for the output's own folder, and the folders above it.
  void createStateDir() const;
  // A file of the output's own folder.
  std::string inStateDir(std::string_view name) const;

  // walking: the folders from the root down to dir.
  void walkFolder(const std::string& dir, std::vector<platform::FolderId>& walking);
  // Whether an entry excludes the file or folder; with used given, every
  // entry that does is marked in it.
  bool matchFile(std::string_view name, std::string_view path, std::vector<bool>* used) const;
  bool matchFolder(std::string_view path, std::vector<bool>* used) const;

  // Which entries of excludedFiles and excludedDirs excluded something in the
  // last walk.
  std::vector<bool> usedFileEntries_;
  std::vector<bool> usedDirEntries_;
};
