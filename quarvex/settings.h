#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cache_store.h"

// The configuration of one run as its file sets it, and the one reader of
// such files: the run's own, and the look-ahead of the files it needs.
struct Settings {
  // The project folder: where the run started, moved by each subdir line.
  std::string workDir;
  std::string dmdCmd;
  std::string extraObjs;
  std::string outputFile;
  std::string libFiles;
  std::string compileFlag;
  std::string linkFlag;
  bool isDebug = true;
  // "debug" or "release", set once the file has been read.
  std::string buildType = "debug";
  bool incremental = false;
  // The excludedfiles items as written, and each with the extension .d.
  std::vector<std::string> excludedFileItems;
  std::vector<std::string> excludedFiles;
  // The excludeddir items as written, relative to the final workDir.
  std::vector<std::string> excludedDirItems;
  // At most this many compiler calls at once; 0 for as many as there are
  // processors; nothing when the value was not a whole number, which then
  // stands in jobsValue (empty without a jobs line).
  std::optional<unsigned> jobs = 1u;
  std::string jobsValue;
  // The cache key as written ("off" turns the cache off), and the most it
  // may hold: nothing when cachesize was not a size, which then stands in
  // cacheSizeValue.
  std::optional<std::string> cacheValue;
  std::optional<std::uint64_t> cacheSize = cache_store::kDefaultSize;
  std::string cacheSizeValue;
  // The most memory that the calls running at once may be expected to take:
  // nothing without a memory line (the memory available when the build
  // starts), and nothing when the value was not a size, which then stands in
  // memoryValue (empty without a memory line).
  std::optional<std::uint64_t> memory;
  std::string memoryValue;
  // The remotecache key as written (see remote_cache::chooseValue).
  std::optional<std::string> remoteCacheValue;
  // The configuration files to build first, as written, each relative to
  // the final workDir.
  std::vector<std::string> needs;
  // The folder of a dub recipe, as written, relative to the project folder:
  // the sources, switches and output then come from dub. Set by the file's
  // last dub line before any line is applied, so that the keys the recipe
  // decides are left out wherever they stand. dubConfig: the recipe's
  // configuration to build; empty for dub's own choice.
  std::string dub;
  std::string dubConfig;

  // incremental with an output file: the compiler writes its dependency
  // list, and a good build leaves a record that lets the next run skip it.
  bool tracksBuilds() const { return incremental && !outputFile.empty(); }
};

namespace settings {

// Where a configuration line stands, for the notices about it: the file's
// name as the user gave it, and the line's number, counted from 1. Line 0
// stands for no place, and a notice then names none.
struct Place {
  std::string_view file;
  std::size_t line = 0;
};

// How a file is read: by its run, with a notice for every line that is not
// what it should be and each subdir entered at once (later lines, the
// compiler search and the build all work from there); or ahead of its run,
// silently, each subdir only followed, so that a folder that is not there
// ends the reading as it would end the run.
enum class Mode { run, ahead };

// Key and value of a configuration line, or nothing for a line that is blank,
// a comment, or has no text on one side of its first '='. Both views point
// into the line and are not yet stripped.
std::optional<std::pair<std::string_view, std::string_view>> parseLine(std::string_view line);

// Reads up to size bytes into buffer, 0 at the end; throws Error on failure.
using Reader = std::function<std::size_t(char* buffer, std::size_t size)>;

// Applies every line of the bytes to s, then sets s.buildType. A UTF-8
// byte-order mark at the start is no part of the first line. Notices about
// a line name fileName and the line's number. With a dub line anywhere, the
// lines of the keys that the recipe decides (subdir, ouputfile, libfiles,
// extraobjs, excludedfiles, excludeddir, needs) are left out, each with a
// notice. False after printing the message of an Error raised by reading or
// by a setting (nothing printed ahead of a run); the lines before it stay
// applied.
bool read(Settings& s, const Reader& reader, std::string_view fileName = {}, Mode mode = Mode::run);

// The file read into s; false after its message when it cannot be opened or
// read or a setting fails ("file '<name>' not found" for any open failure).
// An empty name reads nothing.
bool load(Settings& s, const std::string& fileName, Mode mode = Mode::run);

// One line of the configuration file, with its terminator removed.
void applyLine(Settings& s, std::string_view line, const Place& place = {}, Mode mode = Mode::run);

// Whether the key is one that a dub recipe decides, which a configuration
// with dub leaves out.
bool comesFromDubRecipe(std::string_view key);

// One setting; an unknown key, or an on/off value that is neither, prints a
// notice that names the place, and so does a key that the recipe decides
// when s.dub is set. subdir throws Error(path + ": " + reason)
// when the folder cannot be entered (ahead of a run: when none is there).
void apply(Settings& s, std::string_view key, std::string_view value, const Place& place = {}, Mode mode = Mode::run);

// Gives every excludedfiles entry the extension .d unless it has it.
void normalizeExcludedFiles(std::vector<std::string>& entries);

}  // namespace settings
