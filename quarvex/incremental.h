#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "build_record.h"
#include "deps_file.h"
#include "import_probes.h"
#include "platform_types.h"
#include "up_to_date.h"

// Skipping a compiler call when nothing changed: its record and dependency
// list, the start time, the wait before the start, and the record read and
// written through the platform layer. Every call is given the paths of its
// own two files. The rules themselves are up_to_date's and settle's.
namespace incremental {

// The names of the compiler's dependency list, of its list of imports and of
// the record of the last good build.
inline constexpr std::string_view kDepsFile = "quarvex.deps";
inline constexpr std::string_view kImportsFile = "quarvex.imports";
inline constexpr std::string_view kRecordFile = "quarvex.done";

// The compiler start as it would be made now, with LIB and DFLAGS as the
// compiler would inherit them.
build_record::Invocation invocation(std::string commandLine, std::string responseFile, std::string compiler);

// An input whose modification time lies a second or more past the moment
// the run looked (an archive from a machine whose clock runs ahead, touch -d):
// the whole seconds by which it does.
struct FutureDated {
  std::string path;
  std::int64_t seconds = 0;
};

// What the calls about to start will read, as far as the run knows before
// they start: settleInputs waits for all of it and keeps what it found, for
// the records of the calls to compare with what they find after the call.
// The record check adds the inputs that it has just queried, with what it
// found, so that thousands of files are not queried twice; the run adds the
// rest (the sources, the named files, the compiler), each queried by
// settleInputs unless it was already.
class KnownInputs {
 public:
  KnownInputs() = default;
  KnownInputs(KnownInputs&&) = default;
  KnownInputs& operator=(KnownInputs&&) = default;
  KnownInputs(const KnownInputs&) = delete;
  KnownInputs& operator=(const KnownInputs&) = delete;

  void add(const std::string& path);
  void addQueried(const std::string& path, const std::optional<platform::FileInfo>& info);
  // Import folders outside the project below which the inputs may lie: the
  // ways to those inputs start there (up_to_date::foldersOnPath).
  void addTops(const std::vector<std::string>& tops);

 private:
  friend std::vector<FutureDated> settleKnown(KnownInputs& inputs, const std::string& stampFile,
                                              const std::string* root);
  friend void settleInputs(const KnownInputs& inputs, const std::string& stampFile);
  friend class TrackedBuild;
  std::vector<std::string> toQuery_;
  // Every path found, once, in the order first met: the keys of
  // found_.files, which stay where they are while the map lives (a move
  // takes them along).
  std::vector<const std::string*> order_;
  up_to_date::BeforeStart found_;
  std::string root_;
  std::vector<std::string> tops_;
};

// True when the record at recordPath says that the next call would compile
// the same files the same way: besides its inputs, no file lies now where
// the compiler looked for a module and found none before (or found it only
// in a later folder), and no -J folder holds a name it did not hold. A
// record that is missing, unreadable or malformed says no. The inputs that a
// readable record names go to known, whatever the answer: if the call is
// made, they are among the inputs that settleInputs waits for. When the
// answer is no and why is given, it says why: "no record", "the call
// changed" or "<path> changed".
bool nothingChanged(const std::string& recordPath, const build_record::Invocation& next,
                    const std::vector<std::string>& namedFiles, KnownInputs& known, std::string* why = nullptr);

// The start of a build in file-system time: no file written after this call
// can carry an older stamp. stampFile is created (or emptied) for it.
std::optional<std::int64_t> startTime(const std::string& stampFile);

// Right before the first of the compiler starts that the inputs feed:
// queries the inputs not yet queried, and the folders and links on their
// paths below root (the project folder, where the compiler starts), and keeps
// all of it in inputs; then waits, at most settle::kLimit, until a file
// written now (stampFile, in the output directory) is stamped later than
// every one of the inputs, so that an input saved just before the run is
// older than the build's start. Costs no wait when every input is older than
// that already. A modification time in the future is not waited for. Gives
// the inputs dated in the future, in the order they became known.
[[nodiscard]] std::vector<FutureDated> settleInputs(KnownInputs& inputs, const std::string& stampFile,
                                                    const std::string& root);

// The wait alone, for inputs that no record compares with what it finds
// after the call.
void settleInputs(const KnownInputs& inputs, const std::string& stampFile);

// The wait alone, for a time that the caller knows: until a file written now
// (stampFile) is stamped later than newest, at most settle::kLimit; no wait
// without newest.
void waitUntilStampedAfter(std::optional<std::int64_t> newest, const std::string& stampFile);

class TrackedBuild;

// Where a call that lists its imports looks for them, and, for a call whose
// result came from the cache, the probes kept with it.
struct CallImports {
  import_probes::Folders folders;
  const import_probes::Probes* cached = nullptr;
};

// The files of one call that may leave a record: the record, and the file
// its start is stamped from, its dependency list (which the compiler
// rewrites) or, for a call that writes none, the record itself; and its list
// of imports, when it writes one.
struct CallFiles {
  std::string record;
  std::string stamp;
  std::string imports = {};
};

// The calls of a wave as begin leaves them, and the inputs it found dated
// in the future.
struct Wave;

// Right before a wave of calls starts: one wait (settleInputs, below root)
// for all that the calls read as far as the run knows it, stamped from the
// first call's file, then each call's record removed and its start taken
// (TrackedBuild); with checkAfter, each record is compared with what the
// wait found, and known must outlive the calls' records. Throws as
// TrackedBuild does.
Wave begin(KnownInputs& known, const std::vector<CallFiles>& calls, const std::string& root, bool checkAfter);

// One compiler call that may leave a record.
class TrackedBuild {
 public:
  // Right before the compiler starts: removes the record, so that a failed,
  // killed or interrupted build leaves none, empties the dependency list,
  // which the compiler rewrites, and takes the start time from it. Throws
  // Error(path + ": " + reason) when either file cannot be prepared.
  TrackedBuild(std::string recordPath, std::string depsPath);
  // The same for a call whose inputs were settled in before: the record is
  // then kept only when nothing it holds changed during the build
  // (up_to_date::changedDuringBuild). before must outlive the call's record.
  TrackedBuild(std::string recordPath, std::string depsPath, const KnownInputs& before);
  // Either, for a call that also writes a list of imports (-deps=), which
  // is removed before the start like the record; before may be null.
  TrackedBuild(std::string recordPath, std::string depsPath, std::string importsPath, const KnownInputs* before);

  // After the compiler exited with status 0: records the build from the
  // compiler's dependency list and, for a call that lists its imports, what
  // it probed for (from that list, or the cache's), with the names of its -J
  // folders as they are now. Nothing is recorded when a list or a file it
  // names cannot be read: the next run then builds.
  void succeeded(const build_record::Invocation& invocation, const std::vector<std::string>& sources,
                 const std::vector<std::string>& namedFiles, const CallImports& imports = {}) const;

  // After a call that links objects exited with status 0, which writes no
  // dependency list: records the objects and the output, the first of
  // outputs that is a file (the compilers may add an extension to the name
  // they were given). Nothing is recorded when none is.
  void linked(const build_record::Invocation& invocation, const std::vector<std::string>& objects,
              const std::vector<std::string>& outputs, const std::vector<std::string>& namedFiles) const;

  // The call's start, as the record will hold it.
  std::optional<std::int64_t> start() const { return start_; }

 private:
  void record(const build_record::Invocation& invocation, const deps_file::Rule& compiled,
              const std::vector<std::string>& sources, const std::vector<std::string>& namedFiles,
              import_probes::Probes probes = {}, const std::vector<std::string>& tops = {}) const;

  std::string recordPath_;
  std::string depsPath_;
  std::string importsPath_;
  std::optional<std::int64_t> start_;
  const KnownInputs* before_ = nullptr;
};

struct Wave {
  std::vector<TrackedBuild> calls;
  std::vector<FutureDated> futureDated;
};

}  // namespace incremental
