/*
 * Decides whether a compiler call can be skipped, and leaves the record on which the next run
 * decides. nothingChanged checks the old record and passes its inputs on to KnownInputs;
 * settleKnown queries the rest and waits until new files are stamped later than those inputs. Only
 * then may a TrackedBuild be made, since it removes the old record and fixes the start time. After
 * the call, succeeded or linked compares what was built with that start and, where given, with
 * what KnownInputs holds, and writes the new record. Doubt on the way ends in no record, which
 * costs a build but never skips one.
 */
#include "incremental.h"

#include <algorithm>
#include <chrono>
#include <memory>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "deps_file.h"
#include "error.h"
#include "files.h"
#include "import_probes.h"
#include "module_deps.h"
#include "platform_files.h"
#include "platform_system.h"
#include "settle.h"
#include "up_to_date.h"

namespace incremental {
namespace {

// startTime, but throws Error(path + ": " + reason) when the file cannot be
// written.
std::optional<std::int64_t> takeStart(const std::string& stampFile) {
  // The clock the system stamps files with may still lag a file system of
  // another clock (a network share, or wine's precise system time over Linux
  // files) or one that rounds its times down (FAT keeps two seconds). A file
  // written now carries that file system's own time: the earlier of the two
  // is never later than the stamp of a file written afterwards.
  const std::int64_t clock = platform::fileSystemNow();
  platform::writeFile(stampFile, {});
  const std::optional<platform::FileInfo> info = platform::fileInfo(stampFile);
  // Without a regular file there is no stamp to trust, and a TrackedBuild with no start records
  // nothing.
  if (!info || info->kind != platform::FileInfo::Kind::file) return std::nullopt;
  // If the clock reads 5.3 seconds and the file system rounds the stamp down to 4, the start is 4;
  // taking 5.3 would make a file written right after look older than the start.
  return std::min(clock, info->stamp.time);
}

}  // namespace

build_record::Invocation invocation(std::string commandLine, std::string responseFile, std::string compiler) {
  return {std::move(commandLine), std::move(responseFile), platform::getEnv("LIB"), platform::getEnv("DFLAGS"),
          std::move(compiler)};
}

// Only queues the path: duplicates and paths already answered are dropped in settleKnown.
void KnownInputs::add(const std::string& path) { toQuery_.push_back(path); }

void KnownInputs::addTops(const std::vector<std::string>& tops) { tops_.insert(tops_.end(), tops.begin(), tops.end()); }

void KnownInputs::addQueried(const std::string& path, const std::optional<platform::FileInfo>& info) {
  // Asked again (a check after an earlier one), the later answer holds.
  const auto [it, added] = found_.files.insert_or_assign(path, info);
  // A path met again keeps its first place, so order_ lists it once. The pointer is to the map's
  // own key, so entries must not be erased from found_.files.
  if (added) order_.push_back(&it->first);
}

bool nothingChanged(const std::string& recordPath, const build_record::Invocation& next,
                    const std::vector<std::string>& namedFiles, KnownInputs& known, std::string* why) {
  std::optional<build_record::Record> last;
  // A file that cannot be read leaves last empty, which ends the same way as a malformed record:
  // the call is made.
  try {
    last = build_record::read(files::read(recordPath));
  } catch (const Error&) {
  }
  if (!last) {
    if (why != nullptr) *why = "no record";
    return false;
  }
  // What the check finds, kept for the wait before a build.
  std::unordered_map<std::string, std::optional<platform::FileInfo>> found;
  // Notes each answer on its way to firstChange. emplace keeps the first answer when a path is
  // asked twice, and the bound on infos covers an answer shorter than the question.
  const auto query = [&found](const std::vector<std::string>& paths) {
    std::vector<std::optional<platform::FileInfo>> infos = platform::fileInfos(paths);
    for (std::size_t i = 0; i < paths.size() && i < infos.size(); ++i) found.emplace(paths[i], infos[i]);
    return infos;
  };
  std::optional<up_to_date::Change> change = up_to_date::firstChange(*last, next, namedFiles, query);
  // What stands where the compiler found nothing: a few queries of what the
  // record names, no file read.
  if (!change) {
    std::optional<std::string> appeared =
        import_probes::firstAppeared(last->probes, platform::fileInfos, platform::kWindowsPathRules);
    // Comes last because it may have to list whole folders; passing folderStamps spares those
    // whose stamp is still the one kept.
    if (!appeared) {
      appeared = import_probes::firstGained(last->probes.strings, platform::listDirectory, platform::folderStamps);
    }
    if (appeared) change = up_to_date::Change{std::move(appeared)};
  }
  // A change without a path is one in the call itself, such as its command line.
  if (change && why != nullptr) *why = change->path ? *change->path + " changed" : "the call changed";
  // Passed on even when nothing changed, as the inputs below are: other calls of the run may still
  // start and wait for them.
  known.addTops(up_to_date::importTops(last->probes));
  for (const std::string& path : up_to_date::inputPaths(*last)) {
    const auto it = found.find(path);
    // An input that the check did not ask about, for example because an earlier one had already
    // changed, is left for settleKnown to query.
    if (it == found.end()) {
      known.add(path);
    } else {
      known.addQueried(path, it->second);
    }
  }
  return !change;
}

std::optional<std::int64_t> startTime(const std::string& stampFile) {
  try {
    return takeStart(stampFile);
  } catch (const Error&) {
    // The wait loops use this form, so a stamp file that cannot be written does not throw there.
    // The TrackedBuild constructor calls takeStart directly and lets the error through.
    return std::nullopt;
  }
}

// settleInputs, with the folders below root kept as well when root is given.
std::vector<FutureDated> settleKnown(KnownInputs& inputs, const std::string& stampFile, const std::string* root) {
  // The sources are most of the record's inputs too: each is queried once.
  std::vector<std::string> toQuery;
  toQuery.reserve(inputs.toQuery_.size());
  // The views point into inputs.toQuery_, which must stay untouched until the loop is done.
  std::unordered_set<std::string_view> seen;
  for (const std::string& path : inputs.toQuery_) {
    // With a, b, a queued and b already answered, only one a is queried.
    if (!inputs.found_.files.contains(path) && seen.insert(path).second) toQuery.push_back(path);
  }
  std::vector<std::optional<platform::FileInfo>> infos = platform::fileInfos(toQuery);
  for (std::size_t i = 0; i < toQuery.size() && i < infos.size(); ++i) inputs.addQueried(toQuery[i], infos[i]);
  // Emptied so that a later wave with the same inputs queries just what was added since.
  inputs.toQuery_.clear();
  if (root != nullptr) {
    inputs.root_ = *root;
    std::vector<std::string> paths;
    paths.reserve(inputs.order_.size());
    for (const std::string* path : inputs.order_) paths.push_back(*path);
    const std::vector<std::string> folders =
        up_to_date::foldersOnPaths(paths, *root, platform::kWindowsPathRules, inputs.tops_);
    const std::vector<std::optional<platform::FolderStamp>> stamps = platform::folderStamps(folders);
    for (std::size_t i = 0; i < folders.size() && i < stamps.size(); ++i) {
      inputs.found_.folders.emplace(folders[i], stamps[i]);
    }
  }

  // One reading of the clock serves both the limit and the seconds reported, so the two agree.
  const std::int64_t now = platform::fileSystemNow();
  const std::int64_t future = up_to_date::futureFrom(now);
  std::vector<FutureDated> dated;
  std::vector<std::optional<platform::FileInfo>> all;
  all.reserve(inputs.order_.size());
  for (const std::string* path : inputs.order_) {
    const std::optional<platform::FileInfo>& info = inputs.found_.files.at(*path);
    all.push_back(info);
    if (info && info->kind == platform::FileInfo::Kind::file && info->stamp.time >= future) {
      // Integer division drops the fraction: an input 2.5 seconds ahead is reported as 2.
      dated.push_back({*path, (info->stamp.time - now) / platform::kTicksPerSecond});
    }
  }
  // The limit is passed along so that an input dated in the future does not set the time to wait
  // for; the clock would not reach it soon.
  const std::optional<std::int64_t> newest = settle::newest(all, future);
  using Clock = std::chrono::steady_clock;
  // A steady clock, so that setting the system's time during the wait neither stretches nor cuts
  // it.
  const Clock::time_point first = Clock::now();
  for (;;) {
    const auto waited = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - first).count();
    // Nanoseconds divided by the nanoseconds in a tick: at 10,000,000 ticks a second the divisor
    // is 100, and 2 ms become 20,000 ticks. More than 1,000,000,000 ticks a second would make the
    // divisor zero.
    const std::int64_t ticks = waited / (1000000000 / platform::kTicksPerSecond);
    // Each round rewrites stampFile to get a fresh stamp, which empties it, so the wait must be
    // over before a compiler writes its list there. With no newest time the file is not touched.
    if (settle::next(newest, newest ? startTime(stampFile) : std::nullopt, ticks) != settle::Step::wait) break;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return dated;
}

std::vector<FutureDated> settleInputs(KnownInputs& inputs, const std::string& stampFile, const std::string& root) {
  return settleKnown(inputs, stampFile, &root);
}

void settleInputs(const KnownInputs& inputs, const std::string& stampFile) {
  KnownInputs copy;
  // settleKnown changes what it is given, so it gets a copy. Refilling through addQueried makes
  // order_ point at the copy's own keys; copied pointers would still refer to the map in inputs.
  for (const std::string* path : inputs.order_) copy.addQueried(*path, inputs.found_.files.at(*path));
  copy.toQuery_ = inputs.toQuery_;
  static_cast<void>(settleKnown(copy, stampFile, nullptr));
}

void waitUntilStampedAfter(std::optional<std::int64_t> newest, const std::string& stampFile) {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point first = Clock::now();
  // The same loop as at the end of settleKnown, for a time the caller already has; a change to one
  // usually belongs in both.
  for (;;) {
    const auto waited = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - first).count();
    const std::int64_t ticks = waited / (1000000000 / platform::kTicksPerSecond);
    if (settle::next(newest, newest ? startTime(stampFile) : std::nullopt, ticks) != settle::Step::wait) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
}

Wave begin(KnownInputs& known, const std::vector<CallFiles>& calls, const std::string& root, bool checkAfter) {
  Wave wave;
  // Also guards calls.front() below, which needs at least one call.
  if (calls.empty()) return wave;
  // Must come before the loop: the constructors take the start times, which have to be later than
  // the inputs' stamps.
  wave.futureDated = settleInputs(known, calls.front().stamp, root);
  wave.calls.reserve(calls.size());
  for (const CallFiles& call : calls) {
    // If one constructor throws, the records of the calls before it are already gone, so those
    // calls are simply made again next time.
    wave.calls.emplace_back(call.record, call.stamp, call.imports, checkAfter ? &known : nullptr);
  }
  return wave;
}

TrackedBuild::TrackedBuild(std::string recordPath, std::string depsPath)
    : TrackedBuild(std::move(recordPath), std::move(depsPath), {}, nullptr) {}

TrackedBuild::TrackedBuild(std::string recordPath, std::string depsPath, const KnownInputs& before)
    : TrackedBuild(std::move(recordPath), std::move(depsPath), {}, &before) {}

TrackedBuild::TrackedBuild(std::string recordPath, std::string depsPath, std::string importsPath,
                           const KnownInputs* before)
    : recordPath_(std::move(recordPath)),
      depsPath_(std::move(depsPath)),
      importsPath_(std::move(importsPath)),
      before_(before) {
  // Removed before anything else can fail, so that an error further on cannot leave the old record
  // to vouch for this build.
  platform::removeFile(recordPath_);
  // Gone, or emptied here, a list left by an earlier build can never pass
  // for this build's. A list that cannot be emptied could, so nothing starts
  // then.
  if (!importsPath_.empty()) platform::removeFile(importsPath_);
  // Where the stamp file is the record itself, this puts an empty file in its place until record()
  // overwrites it.
  start_ = takeStart(depsPath_);
}

void TrackedBuild::succeeded(const build_record::Invocation& invocation, const std::vector<std::string>& sources,
                             const std::vector<std::string>& namedFiles, const CallImports& imports) const {
  if (!start_) return;
  try {
    const std::optional<deps_file::Rule> compiled = deps_file::parse(files::read(depsPath_));
    if (!compiled) return;
    if (importsPath_.empty()) {
      record(invocation, *compiled, sources, namedFiles);
      return;
    }
    import_probes::Probes probes;
    std::vector<std::string> others;
    if (imports.cached != nullptr) {
      // A result from the cache is described by the probes kept with it, so the import list is not
      // read. They are copied because their string folders are replaced below.
      probes = *imports.cached;
    } else {
      const std::optional<std::vector<module_deps::Import>> listed = module_deps::parse(files::read(importsPath_));
      if (!listed) return;
      probes = import_probes::probesOf(*listed, imports.folders, sources, platform::kWindowsPathRules);
      others = import_probes::otherFolders(*listed, imports.folders, platform::kWindowsPathRules);
    }
    // Filled here in both cases: probesOf gives no names, and cached probes may come from another
    // machine, whose listing says nothing about these folders.
    probes.strings =
        import_probes::listStringFolders(imports.folders.strings, platform::listDirectory, platform::folderStamps);
    // Worked out before the probes are moved into record().
    const std::vector<std::string> tops = up_to_date::importTops(probes, others);
    record(invocation, *compiled, sources, namedFiles, std::move(probes), tops);
  } catch (const Error&) {
    // No record: the next run builds, which is all a missing record means.
  }
}

void TrackedBuild::linked(const build_record::Invocation& invocation, const std::vector<std::string>& objects,
                          const std::vector<std::string>& outputs, const std::vector<std::string>& namedFiles) const {
  if (!start_) return;
  for (const std::string& output : outputs) {
    const std::optional<platform::FileInfo> info = platform::fileInfo(output);
    // With outputs app and app.exe where only app.exe was written, app is passed over and app.exe
    // becomes the recorded target.
    if (!info || info->kind != platform::FileInfo::Kind::file) continue;
    try {
      record(invocation, deps_file::Rule{{output}, objects}, {}, namedFiles);
    } catch (const Error&) {
      // As above: the next run links again.
    }
    // Leaves after the first file found, even if recording it failed, so a later name is never
    // recorded in its stead.
    return;
  }
}

void TrackedBuild::record(const build_record::Invocation& invocation, const deps_file::Rule& compiled,
                          const std::vector<std::string>& sources, const std::vector<std::string>& namedFiles,
                          import_probes::Probes probes, const std::vector<std::string>& tops) const {
  // Needs start_ to be set; both callers return early when it is not.
  std::optional<build_record::Record> record =
      up_to_date::recordBuild(invocation, *start_, compiled, sources, namedFiles, platform::fileInfos);
  if (!record) return;
  // After the stamps: none of them can carry a later time but one a program set.
  record->taken = platform::fileSystemNow();
  record->probes = std::move(probes);
  // Reads what KnownInputs holds at this point, after the compiler has run, which is why it must
  // outlive the call. Without it the record is written with no such comparison.
  if (before_ != nullptr && up_to_date::changedDuringBuild(*record, before_->found_, before_->root_,
                                                           platform::kWindowsPathRules, platform::folderStamps, tops)) {
    return;
  }
  // The last step, so every earlier return or error leaves no new record behind.
  platform::writeFile(recordPath_, build_record::write(*record));
}

}  // namespace incremental
