#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "build_record.h"
#include "deps_file.h"

// Skipping the compiler when nothing changed: the two files in the output
// directory, the start time, and the record read and written through the
// platform layer. The rules themselves are up_to_date's.
namespace incremental {

// The compiler's dependency list and the record of the last good build.
inline constexpr std::string_view kDepsFile = "quarvex.deps";
inline constexpr std::string_view kRecordFile = "quarvex.done";

// The compiler start as it would be made now, with LIB and DFLAGS as the
// compiler would inherit them.
build_record::Invocation invocation(std::string commandLine, std::string responseFile, std::string compiler);

// True when the record says that the next build would compile the same
// files the same way. A record that is missing, unreadable or malformed says
// no.
bool nothingChanged(const std::string& recordFile, const build_record::Invocation& next,
                    const std::vector<std::string>& namedFiles);

// The start of a build in file-system time: no file written after this call
// can carry an older stamp. stampFile is created (or emptied) for it.
std::optional<std::int64_t> startTime(const std::string& stampFile);

// One compiler run that may leave a record.
class TrackedBuild {
 public:
  // Before the compiler starts: removes the record, so that a failed, killed
  // or interrupted build leaves none, and takes the start time, with the
  // dependency list as the file that stamps it. Throws Error when the record
  // cannot be removed.
  TrackedBuild(std::string recordFile, std::string depsFile);

  // After the compiler exited with status 0: records the build from the
  // compiler's dependency list. Nothing is recorded when the list or a file
  // it names cannot be read: the next run then builds.
  void succeeded(const build_record::Invocation& invocation, const std::vector<std::string>& sources,
                 const std::vector<std::string>& namedFiles) const;

  // After a call that links objects exited with status 0, which writes no
  // dependency list: records the objects and the output, the first of
  // outputs that is a file (the compilers may add an extension to the name
  // they were given). Nothing is recorded when none is.
  void linked(const build_record::Invocation& invocation, const std::vector<std::string>& objects,
              const std::vector<std::string>& outputs, const std::vector<std::string>& namedFiles) const;

 private:
  void record(const build_record::Invocation& invocation, const deps_file::Rule& compiled,
              const std::vector<std::string>& sources, const std::vector<std::string>& namedFiles) const;

  std::string recordFile_;
  std::string depsFile_;
  std::optional<std::int64_t> start_;
};

}  // namespace incremental
