#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "build_record.h"
#include "deps_file.h"
#include "platform.h"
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

// Whether a stamp was taken from a file that nothing modified or changed
// from the start on: a file stamped at or after it may have changed after
// the compiler read it, however it looks now.
bool settledBefore(const platform::FileStamp& stamp, std::int64_t start);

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
bool upToDate(const build_record::Record& last, const build_record::Invocation& next,
              const std::vector<std::string>& namedFiles, const Query& query);

}  // namespace up_to_date
