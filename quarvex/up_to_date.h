#pragma once

#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "build_record.h"
#include "deps_file.h"
#include "platform_types.h"
#include "search_path.h"

// Whether a build may be skipped, as pure functions over the record and a
// file query, so that every situation can be tried without a file system.
// When in doubt, the answer is: build.
namespace up_to_date {

// What stands at each of the paths, in their order (platform::fileInfos in
// the program): one query for all, which a system can answer folder by folder.
using Query = std::function<std::vector<std::optional<platform::FileInfo>>(const std::vector<std::string>& paths)>;

// The files that the configuration hands the compiler and the linker to
// read: every item of libfiles and extraobjs, and the file of every '@' item
// (a response file) of those and of compileflag, each split as the compiler's
// command line is. With libraryPath, each item of libfiles and extraobjs that
// is neither a switch nor an absolute path is followed by that item in every
// entry of LIB, where the linker looks for it when it is not in the current
// directory. Items that are no files (switches, libraries that are nowhere)
// are sorted out by the queries below.
struct LibraryPath {
  std::string_view value;  // LIB as the compiler inherits it
  search_path::Rules rules;
};
std::vector<std::string> namedFiles(std::string_view compileFlag, std::string_view libFiles,
                                    std::string_view extraObjs,
                                    const std::optional<LibraryPath>& libraryPath = std::nullopt);

// The paths of the inputs that the record names: what the next build will
// read again, unless it changed.
std::vector<std::string> inputPaths(const build_record::Record& record);

// A modification time at least this far past the moment its stamp was taken
// was set by a program, since no write stamps a file later than the moment it
// is queried. The second leaves room for clocks that differ a little (a
// share's, or wine's precise time over the coarse one that Linux stamps with).
inline constexpr std::int64_t kFutureSlack = platform::kTicksPerSecond;

// The moment from which a modification time counts as set by a program, for
// stamps taken at `taken` (the largest value for a moment not known).
std::int64_t futureFrom(std::int64_t taken);

// Whether a stamp was taken from a file that nothing modified or changed
// from the start on: a file stamped at or after it may have changed after
// the compiler read it, however it looks now. The change time tells, which
// programs cannot set; the modification time too, unless it lies at or past
// `future`, where only a program can have put it: a file dated in the future
// (an archive from a machine whose clock runs ahead) is then judged by its
// change time alone, and once recorded does not build again.
bool settledBefore(const platform::FileStamp& stamp, std::int64_t start,
                   std::int64_t future = std::numeric_limits<std::int64_t>::max());

// The record of a build that has just ended well: the compiler's file, every
// output the compiler named, and every input with its stamp. Inputs are what
// the compiler listed, the sources, and those of the named files (libraries,
// objects, response files) that are files. Nothing when a file that must be
// there is not, or cannot be queried.
std::optional<build_record::Record> recordBuild(const build_record::Invocation& invocation, std::int64_t start,
                                                const deps_file::Rule& compiled,
                                                const std::vector<std::string>& sources,
                                                const std::vector<std::string>& namedFiles, const Query& query);

// True only when the next build would be started exactly as the recorded
// one, the compiler file and every output are as recorded, the compiler file
// and every input are unchanged and were last modified and changed before the
// recorded start, and no named file has become a file since.
// What upToDate found first that keeps the build from being skipped: the
// call itself (no path), or the file that changed.
struct Change {
  std::optional<std::string> path;
};
std::optional<Change> firstChange(const build_record::Record& last, const build_record::Invocation& next,
                                  const std::vector<std::string>& namedFiles, const Query& query);

bool upToDate(const build_record::Record& last, const build_record::Invocation& next,
              const std::vector<std::string>& namedFiles, const Query& query);

// The folders and links on the way from root to the file at path, root and
// the file left out, each as a path that names it: for a path below root
// (root, a separator and more) and for a relative one, which the compiler
// takes from root, its current directory. For any other path (outside the
// project, or stepping up with ".."), the way from the import folder it lies
// in, the longest of tops (full paths: the folders of -I and -J, the
// compiler's own), that folder included, since one swapped for another copy
// is what the way must show; above it lie folders that change all the time
// (the one that holds the project, a home folder, /tmp), which would make
// nothing ever settle. Nothing for a path below no top. With windowsRules
// both '/' and '\' separate.
std::vector<std::string> foldersOnPath(std::string_view path, std::string_view root, bool windowsRules,
                                       const std::vector<std::string>& tops = {});

// foldersOnPath of every path, each folder once, in the order first met.
std::vector<std::string> foldersOnPaths(const std::vector<std::string>& paths, std::string_view root, bool windowsRules,
                                        const std::vector<std::string>& tops = {});

// The tops of the ways to what a call read outside the project: the import
// folders the probes name (the folder the call runs in is the project's),
// each -J folder, and the others given (the compiler's own import folders).
std::vector<std::string> importTops(const import_probes::Probes& probes, const std::vector<std::string>& others = {});

// What the run found right before the compiler started: each file it knew
// (the sources, the inputs of the last record, the named files, the
// compiler) as a query gave it, and each folder or link on their paths below
// the project folder.
struct BeforeStart {
  std::unordered_map<std::string, std::optional<platform::FileInfo>> files;
  std::unordered_map<std::string, std::optional<platform::FolderStamp>> folders;
};

// What stands at each of the paths as platform::folderStamps gives it.
using FolderQuery =
    std::function<std::vector<std::optional<platform::FolderStamp>>(const std::vector<std::string>& paths)>;

// Whether the record of a call that has just ended well may not hold what
// the compiler read, so that it must not be kept: a file known before the
// start (an input, or the compiler's file) that is not as it was found then,
// or an input whose path (foldersOnPath, below root, the project folder, or
// below one of tops) holds a folder or a link that changed during the build:
// one found before the start that is no longer as found then (another
// identity, another change time: renamed into place, re-pointed, or entries
// of it added, removed or renamed), or one not found then whose change time
// is not before the start. A folder swapped for an older copy while the
// compiler ran leaves files whose own stamps are all from before the start.
// Likewise a -J folder of the probes whose stamp, taken after the call,
// changed from the start on: a name it gained may have come after the
// compiler looked, and the record would then take it as known.
bool changedDuringBuild(const build_record::Record& made, const BeforeStart& before, std::string_view root,
                        bool windowsRules, const FolderQuery& query, const std::vector<std::string>& tops = {});

}  // namespace up_to_date
