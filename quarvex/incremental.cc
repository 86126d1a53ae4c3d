#include "incremental.h"

#include <algorithm>
#include <memory>
#include <utility>

#include "error.h"
#include "platform.h"
#include "up_to_date.h"

namespace incremental {
namespace {

// The whole file; throws Error when it cannot be opened or read.
std::string readFile(const std::string& path) {
  platform::InputFile file(path);
  constexpr std::size_t kChunk = 64 * 1024;
  const std::unique_ptr<char[]> buffer(new char[kChunk]);
  std::string bytes;
  while (const std::size_t n = file.read(buffer.get(), kChunk)) bytes.append(buffer.get(), n);
  return bytes;
}

}  // namespace

build_record::Invocation invocation(std::string commandLine, std::string responseFile, std::string compiler) {
  return {std::move(commandLine), std::move(responseFile), platform::getEnv("LIB"), platform::getEnv("DFLAGS"),
          std::move(compiler)};
}

bool nothingChanged(const std::string& recordFile, const build_record::Invocation& next,
                    const std::vector<std::string>& namedFiles) {
  std::optional<build_record::Record> last;
  try {
    last = build_record::read(readFile(recordFile));
  } catch (const Error&) {
    return false;
  }
  return last && up_to_date::upToDate(*last, next, namedFiles, platform::fileInfo);
}

std::optional<std::int64_t> startTime(const std::string& stampFile) {
  // The clock the system stamps files with may still lag a file system of
  // another clock (a network share, or wine's precise system time over Linux
  // files) or one that rounds its times down (FAT keeps two seconds). A file
  // written now carries that file system's own time: the earlier of the two
  // is never later than the stamp of a file written afterwards.
  const std::int64_t clock = platform::fileSystemNow();
  try {
    platform::writeFile(stampFile, {});
  } catch (const Error&) {
    return std::nullopt;
  }
  const std::optional<platform::FileInfo> info = platform::fileInfo(stampFile);
  if (!info || info->kind != platform::FileInfo::Kind::file) return std::nullopt;
  return std::min(clock, info->stamp.time);
}

TrackedBuild::TrackedBuild(std::string recordFile, std::string depsFile)
    : recordFile_(std::move(recordFile)), depsFile_(std::move(depsFile)) {
  platform::removeFile(recordFile_);
  // The compiler rewrites the list; emptied here, a list left by an earlier
  // build can never pass for this build's.
  start_ = startTime(depsFile_);
}

void TrackedBuild::succeeded(const build_record::Invocation& invocation, const std::vector<std::string>& sources,
                             const std::vector<std::string>& namedFiles) const {
  if (!start_) return;
  try {
    const std::optional<deps_file::Rule> compiled = deps_file::parse(readFile(depsFile_));
    if (compiled) record(invocation, *compiled, sources, namedFiles);
  } catch (const Error&) {
    // No record: the next run builds, which is all a missing record means.
  }
}

void TrackedBuild::linked(const build_record::Invocation& invocation, const std::vector<std::string>& objects,
                          const std::vector<std::string>& outputs, const std::vector<std::string>& namedFiles) const {
  if (!start_) return;
  for (const std::string& output : outputs) {
    const std::optional<platform::FileInfo> info = platform::fileInfo(output);
    if (!info || info->kind != platform::FileInfo::Kind::file) continue;
    try {
      record(invocation, deps_file::Rule{{output}, objects}, {}, namedFiles);
    } catch (const Error&) {
      // As above: the next run links again.
    }
    return;
  }
}

void TrackedBuild::record(const build_record::Invocation& invocation, const deps_file::Rule& compiled,
                          const std::vector<std::string>& sources, const std::vector<std::string>& namedFiles) const {
  const std::optional<build_record::Record> record =
      up_to_date::recordBuild(invocation, *start_, compiled, sources, namedFiles, platform::fileInfo);
  if (record) platform::writeFile(recordFile_, build_record::write(*record));
}

}  // namespace incremental
