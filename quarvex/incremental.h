#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "build_record.h"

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

// True when the record in outputDir says that the next build would compile
// the same files the same way. A record that is missing, unreadable or
// malformed says no.
bool nothingChanged(const std::string& outputDir, const build_record::Invocation& next,
                    const std::vector<std::string>& namedFiles);

// The start of a build in file-system time: no file written after this call
// can carry an older stamp. stampFile is created (or emptied) for it.
std::optional<std::int64_t> startTime(const std::string& stampFile);

// One compiler run that may leave a record.
class TrackedBuild {
 public:
  // Right before the compiler starts: removes the record, so that a failed,
  // killed or interrupted build leaves none, and takes the start time.
  // Throws Error when the record cannot be removed.
  explicit TrackedBuild(std::string outputDir);

  // After the compiler exited with status 0: records the build from the
  // compiler's dependency list. Nothing is recorded when the list or a file
  // it names cannot be read: the next run then builds.
  void succeeded(const build_record::Invocation& invocation, const std::vector<std::string>& sources,
                 const std::vector<std::string>& namedFiles) const;

 private:
  std::string outputDir_;
  std::optional<std::int64_t> start_;
};

}  // namespace incremental
