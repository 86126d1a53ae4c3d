#include "builder.h"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_set>
#include <utility>

#include "build_outcome.h"
#include "command_line.h"
#include "console.h"
#include "error.h"
#include "import_probes.h"
#include "incremental.h"
#include "platform_files.h"
#include "platform_types.h"
#include "progress.h"
#include "relay.h"

namespace builder {
namespace {

using build_plan::Call;
using response_file::StartLine;

// Removes what it can: a file left that the run no longer needs only takes
// room.
void removeIfPossible(const std::string& path) {
  try {
    platform::removeFile(path);
  } catch (const Error&) {
  }
}

void removeAll(const std::vector<std::string>& paths) {
  for (const std::string& path : paths) removeIfPossible(path);
}

bool interrupted(const runner::Ended& e) { return e.ending == platform::RunEnding::interrupted; }

// One plan from its start lines to its last record. The plan's calls run in
// waves: the groups (or the one call), then the final call, which reads what
// the groups wrote. Every call of every wave goes through the same life.
class Execution {
 public:
  Execution(const build_plan::Plan& plan, const Setup& setup, runner::Runner& runner)
      : setup_(setup), runner_(runner) {
    for (const Call& call : plan.groups) calls_.push_back(&call);
    waves_.emplace_back(calls_.size());
    if (plan.final) {
      calls_.push_back(&*plan.final);
      waves_.emplace_back(1);
    }
  }

  Outcome run() {
    if (!makeStartLines()) return kNotStarted;
    // The reasons are told once, by the check that decides.
    chooseCalls(!setup_.beforeCalls);
    if (total_ > 0 && setup_.beforeCalls) {
      std::vector<const Call*> toRun;
      for (const Wave& wave : waves_) {
        for (const std::size_t i : wave.toRun) toRun.push_back(calls_[i]);
      }
      if (!setup_.beforeCalls(toRun)) return {true, true};
      for (Wave& wave : waves_) {
        wave.toRun.clear();
        wave.known = incremental::KnownInputs();
      }
      total_ = 0;
      chooseCalls(true);
    }
    if (total_ == 0) {
      progress::nothingChanged();
      return {};
    }
    // Everything that could stop the build before a call starts comes first.
    for (const Wave& wave : waves_) {
      for (const std::size_t i : wave.toRun) {
        if (!writeResponseFile(*calls_[i], lines_[i])) return kNotStarted;
      }
    }
    // A call that reads what others write will run: a record of it from
    // before would hold for outputs that are about to change.
    if (setup_.incremental) {
      for (std::size_t w = 1; w < waves_.size(); ++w) {
        for (const std::size_t i : waves_[w].toRun) platform::removeFile(calls_[i]->recordFile);
      }
    }
    Outcome outcome;
    for (std::size_t w = 0; w < waves_.size() && !outcome.failed; ++w) {
      if (!waves_[w].toRun.empty()) outcome = runWave(w);
    }
    if (setup_.cache != nullptr) {
      setup_.cache->finish();
      printCacheNotices();
    }
    return outcome;
  }

 private:
  static constexpr Outcome kNotStarted{true, false};

  // A wave's calls: those to run, by their index in calls_, and what the
  // record checks and the waits found of what they read.
  struct Wave {
    explicit Wave(std::size_t calls) : size(calls) {}
    std::size_t size;
    std::vector<std::size_t> toRun;
    incremental::KnownInputs known;
  };

  // The start line of every call, in plan order; false after the lines that
  // say why one cannot be made.
  bool makeStartLines() {
    std::string uncarriable;
    for (const Call* call : calls_) {
      std::optional<std::vector<std::string>> withLibraries = startingPieces(*call);
      std::optional<StartLine> line =
          response_file::startLine(setup_.program, withLibraries ? *withLibraries : call->pieces,
                                   call->responseFileRelative, call->carried, setup_.fits, &uncarriable);
      if (!line) {
        progress::cannotCarry(uncarriable);
        return false;
      }
      lines_.push_back(std::move(*line));
    }
    return true;
  }

  // A call's pieces as it starts, when they are not the plan's: for one
  // that reads objects, with the libraries they ask for as they stand now.
  std::optional<std::vector<std::string>> startingPieces(const Call& call) const {
    if (call.reads != Call::Reads::objects || !setup_.librariesOf || call.carried.empty()) return std::nullopt;
    std::vector<std::string> pieces = call.pieces;
    std::vector<std::string> libraries;
    for (const std::string& library : setup_.librariesOf(objectsBefore(call))) {
      const std::string piece = "-L-l" + library;
      if (std::find(libraries.begin(), libraries.end(), piece) == libraries.end()) libraries.push_back(piece);
    }
    // After the objects, as the compiler names them after the sources.
    const auto at = pieces.begin() + static_cast<std::ptrdiff_t>(call.carried.back() + 1);
    pieces.insert(at, libraries.begin(), libraries.end());
    return pieces;
  }

  // Every object of the calls before this one, in plan order.
  std::vector<std::string> objectsBefore(const Call& call) const {
    std::vector<std::string> all;
    for (const Call* before : calls_) {
      if (before == &call) break;
      all.insert(all.end(), before->objects.begin(), before->objects.end());
    }
    return all;
  }

  // The calls to run: those whose records do not hold. A call of a later
  // wave reads what the calls before it write, so it is checked only when
  // none of them runs: checked early, its record would be compared with
  // objects about to change, and the record it leaves would not hold the
  // next time.
  void chooseCalls(bool tellWhy) {
    std::size_t first = 0;
    for (Wave& wave : waves_) {
      for (std::size_t i = first; i < first + wave.size; ++i) {
        if (total_ > 0 || !setup_.incremental || !holds(i, wave.known, tellWhy)) wave.toRun.push_back(i);
      }
      total_ += wave.toRun.size();
      first += wave.size;
    }
  }

  // Whether the call's record holds; with verbose and tellWhy, why not.
  bool holds(std::size_t i, incremental::KnownInputs& known, bool tellWhy) {
    const Call& call = *calls_[i];
    const bool verbose = setup_.verbose && tellWhy;
    std::string why;
    if (incremental::nothingChanged(call.recordFile, invocationOf(lines_[i]), namedFilesOf(call), known,
                                    verbose ? &why : nullptr)) {
      return true;
    }
    if (verbose) console::printLine(call.label + ": " + why);
    return false;
  }

  // A wave from its waits to its records: the header of a live call, the
  // wait for what the calls read, what the cache had, then the calls side by
  // side, each shown as it ends.
  Outcome runWave(std::size_t w) {
    Wave& wave = waves_[w];
    const bool collected = !calls_[wave.toRun.front()]->live;
    for (const std::size_t i : wave.toRun) {
      const Call& call = *calls_[i];
      // The header comes before the wait, which may take a moment.
      if (call.live && call.header) progress::header(++ended_, total_, call.label);
      if (call.reads == Call::Reads::objects && setup_.librariesOf && ranBefore(w)) {
        // The objects that ask for libraries are new; the objects themselves
        // were checked with the first line, the names added carry no file.
        lines_[i] = *response_file::startLine(setup_.program, *startingPieces(call), call.responseFileRelative, {},
                                              setup_.fits, nullptr);
        if (!writeResponseFile(call, lines_[i])) return kNotStarted;
      }
    }
    tracked_ = track(wave);
    for (const std::size_t i : wave.toRun) {
      // The archivers add to a library that is there already: one left by an
      // earlier build (of groups, or of one call) would keep members that
      // are no more.
      if (setup_.library && calls_[i]->makesOutput) removeAll(setup_.outputs);
      // What is in the call's object folder now, so that an interrupt can
      // tell the objects it wrote.
      if (!calls_[i]->objectFolder.empty()) objectsBefore_[i] = listFiles(calls_[i]->objectFolder);
    }

    // Every look-up first: the line that says what the cache had comes
    // before any call starts.
    std::optional<build_cache::CachingRunner> caching;
    std::size_t found = 0;
    if (setup_.cache != nullptr && calls_[wave.toRun.front()]->cacheable) {
      caching.emplace(*setup_.cache, runner_);
      std::vector<build_cache::Request> requests;
      for (const std::size_t i : wave.toRun) requests.push_back(requestOf(i));
      found = caching->prepare(std::move(requests), startOf(wave));
      printCacheNotices();
      if (setup_.cache->usable()) progress::cacheFound(found, wave.toRun.size(), setup_.cache->where());
    }
    const std::size_t toStart = wave.toRun.size() - found;
    const std::size_t atOnce = collected ? std::min<std::size_t>(setup_.atOnce, toStart) : std::size_t{1};
    if (collected && toStart > 0) progress::compiling(toStart, atOnce);

    // The calls the cache had come first: their ends come at once, and show
    // before any call that compiles, whatever fails.
    std::vector<runner::Job> jobs;
    for (const bool fromCache : {true, false}) {
      for (std::size_t k = 0; k < wave.toRun.size(); ++k) {
        if ((caching && caching->found(k)) != fromCache) continue;
        const std::size_t i = wave.toRun[k];
        jobs.push_back({k, lines_[i].commandLine, calls_[i]->live ? platform::LineHandler(relayLine) : nullptr});
      }
    }
    const auto starting = [&](std::size_t k) {
      const std::size_t i = wave.toRun[k];
      if (calls_[i]->live) {
        if (setup_.verbose) console::printLine(lines_[i].commandLine);
        // The compiler may work a while before its first line; show the run
        // so far.
        console::flush();
      }
    };
    const auto ended = [&](const runner::Ended& e) {
      this->ended(wave.toRun[e.tag], e.tag, e, caching ? caching->probes(e.tag) : nullptr);
    };
    runner::Runner& runner = caching ? static_cast<runner::Runner&>(*caching) : runner_;
    const std::optional<runner::Ended> failure =
        runner::run(jobs, static_cast<unsigned>(atOnce), runner, {starting, ended});
    if (!failure) {
      if (caching) {
        // What was compiled reaches the server before what reads it.
        setup_.cache->settle();
        printCacheNotices();
        if (const std::optional<std::string> line = setup_.cache->clockNotice()) console::printLine(*line);
      }
      return {};
    }
    // The run says that it was interrupted, once, whichever call saw it.
    if (!interrupted(*failure)) progress::failed(failure->ending, failure->exitStatus);
    return {true, failure->ending == platform::RunEnding::exited};
  }

  // A call that has ended, the k-th of its wave, or whose result the cache
  // had (with where it probed): shown, and recorded when it ended well.
  void ended(std::size_t i, std::size_t k, const runner::Ended& e, const import_probes::Probes* cached) {
    showAndRecord(i, k, e, cached);
    // The list of imports has been read by now, by the cache and the
    // record; the group's next call writes its own.
    if (!calls_[i]->importsFile.empty()) removeIfPossible(calls_[i]->importsFile);
  }

  void showAndRecord(std::size_t i, std::size_t k, const runner::Ended& e, const import_probes::Probes* cached) {
    const Call& call = *calls_[i];
    const bool fromCache = cached != nullptr;
    // A live call's output is out already; the runner's line follows it.
    if (call.live && !e.notice.empty()) console::printLine(e.notice);
    if (interrupted(e)) {
      // Stopped part way: nothing it wrote is to be trusted, or shown.
      removeAll(call.objects);
      if (call.makesOutput) removeAll(setup_.outputs);
      if (!call.objectFolder.empty()) removeWrittenObjects(call.objectFolder, objectsBefore_[i]);
      return;
    }
    if (!call.live) {
      if (call.header) progress::header(++ended_, total_, call.label, fromCache);
      if (setup_.verbose && !fromCache) console::printLine(lines_[i].commandLine);
      progress::collected(e.output, e.notice);
    }
    const bool failed = runner::failed(e);
    if (failed && call.namesItself) progress::failedCall(lines_[i].commandLine);
    console::flush();
    if (failed) return;
    // What storing it had to say of the cache.
    if (setup_.cache != nullptr && call.cacheable && !fromCache) printCacheNotices();
    record(i, k, cached);
  }

  // The files directly in a folder, none when it cannot be listed.
  static std::vector<platform::ListedFile> listFiles(const std::string& folder) {
    try {
      return platform::listFiles(folder);
    } catch (const Error&) {
      return {};
    }
  }

  // Removes the objects in the folder that are not there as they were
  // before: those a call wrote.
  static void removeWrittenObjects(const std::string& folder, const std::vector<platform::ListedFile>& before) {
    for (const platform::ListedFile& file : listFiles(folder)) {
      if (!file.name.ends_with(platform::kObjectExtension)) continue;
      const auto same = std::find_if(before.begin(), before.end(), [&file](const platform::ListedFile& old) {
        return old.name == file.name && old.size == file.size && old.time == file.time;
      });
      if (same == before.end()) removeIfPossible(folder + platform::kPathSeparator + file.name);
    }
  }

  // Whether a call of an earlier wave ran.
  bool ranBefore(std::size_t w) const {
    for (std::size_t before = 0; before < w; ++before) {
      if (!waves_[before].toRun.empty()) return true;
    }
    return false;
  }

  // Right before a wave starts: one wait for what its calls read, each
  // call's record removed and its start taken. The cache needs them as the
  // records do: what an input saved just before the wave holds is known by
  // its time only once the wait has passed it.
  std::vector<incremental::TrackedBuild> track(Wave& wave) {
    const Call& first = *calls_[wave.toRun.front()];
    if (!setup_.incremental && !(setup_.cache != nullptr && first.cacheable)) return {};
    std::vector<incremental::CallFiles> files;
    for (const std::size_t i : wave.toRun) {
      const Call& call = *calls_[i];
      for (const std::string& input : inputsOf(call)) wave.known.add(input);
      // A call that writes no dependency list stamps its start from its
      // record.
      files.push_back({call.recordFile, call.depsFile.empty() ? call.recordFile : call.depsFile, call.importsFile});
    }
    for (const std::string& path : namedFilesOf(first)) wave.known.add(path);
    wave.known.add(setup_.compiler);
    // What a call that reads objects finds changed in its output folder
    // during the call is its own doing: no record compares it.
    const bool checkAfter = first.reads == Call::Reads::sources;
    incremental::Wave begun = incremental::begin(wave.known, files, setup_.root, checkAfter);
    for (const incremental::FutureDated& input : begun.futureDated) {
      if (!futureNamed_.insert(input.path).second) continue;
      console::printLine(input.path + ": dated " + std::to_string(input.seconds) + " s in the future");
    }
    return std::move(begun.calls);
  }

  // What the call reads besides the files the configuration names and the
  // compiler.
  std::vector<std::string> inputsOf(const Call& call) {
    if (call.reads == Call::Reads::objects) return objectsBefore(call);
    std::vector<std::string> paths;
    for (const std::size_t source : call.sources) paths.push_back(sources()[source]);
    return paths;
  }

  // The record of the k-th call of its wave, which compiled or linked, or
  // whose result the cache put in place.
  void record(std::size_t i, std::size_t k, const import_probes::Probes* cached) {
    if (!setup_.incremental || tracked_.empty()) return;
    const Call& call = *calls_[i];
    if (call.reads == Call::Reads::objects) {
      tracked_[k].linked(invocationOf(lines_[i]), objectsBefore(call), setup_.outputs, setup_.namedFiles);
    } else {
      tracked_[k].succeeded(invocationOf(lines_[i]), inputsOf(call), namedFilesOf(call), {foldersOf(call), cached});
    }
  }

  // Where a call looks for what it imports: from its switches and those of
  // DFLAGS (the file names it is given are none).
  import_probes::Folders foldersOf(const Call& call) const {
    std::vector<bool> names(call.pieces.size());
    for (const std::size_t p : call.carried) names[p] = true;
    std::vector<std::string> words;
    for (std::size_t p = 0; p < call.pieces.size(); ++p) {
      if (names[p]) continue;
      for (std::string& word : splitCommandLine(call.pieces[p])) words.push_back(std::move(word));
    }
    for (std::string& word : splitCommandLine(setup_.dflags)) words.push_back(std::move(word));
    return import_probes::foldersOf(words, setup_.root, platform::kWindowsPathRules);
  }

  // The moment a wave's calls are started from: the first's start, taken
  // when its record was removed, or else taken now.
  std::optional<std::int64_t> startOf(const Wave& wave) const {
    if (!tracked_.empty()) return tracked_.front().start();
    return incremental::startTime(calls_[wave.toRun.front()]->depsFile);
  }

  // A call as the cache sees it.
  build_cache::Request requestOf(std::size_t i) {
    const Call& call = *calls_[i];
    build_cache::Request request;
    request.id = call.id;
    request.pieces = call.pieces;
    for (const std::size_t piece : call.ownOutputs) request.ownOutputs.push_back(call.pieces[piece]);
    request.responseFile = lines_[i].responseFile.has_value();
    for (const std::size_t source : call.sources) request.sources.push_back(sources()[source]);
    for (std::size_t j = 0; j < call.objects.size(); ++j) request.objects.push_back({call.objects[j], call.entryNames[j]});
    request.depsFile = call.depsFile;
    request.importsFile = call.importsFile;
    request.folders = foldersOf(call);
    return request;
  }

  // What the cache has to say of itself, each line once.
  void printCacheNotices() {
    for (const std::string& line : setup_.cache->notices()) console::printLine(line);
  }

  static bool writeResponseFile(const Call& call, const StartLine& line) {
    if (!line.responseFile) return true;
    try {
      platform::writeFile(call.responseFile, *line.responseFile);
    } catch (const Error& e) {
      progress::notWritten(e.message());
      return false;
    }
    return true;
  }

  build_record::Invocation invocationOf(const StartLine& line) const {
    return incremental::invocation(line.commandLine, line.responseFile.value_or(""), setup_.compiler);
  }

  // A call that only compiles reads the files the configuration names for
  // compiling; one that links reads them all.
  const std::vector<std::string>& namedFilesOf(const Call& call) const {
    return call.makesOutput ? setup_.namedFiles : setup_.compiledNamedFiles;
  }

  const std::vector<std::string>& sources() const { return *setup_.sources; }

  const Setup& setup_;
  runner::Runner& runner_;
  std::vector<const Call*> calls_;  // every call of the plan, wave by wave
  std::vector<Wave> waves_;
  std::vector<StartLine> lines_;  // by the calls' indexes
  std::size_t total_ = 0;         // the calls to run
  std::size_t ended_ = 0;         // the headers shown so far
  // The wave under way's calls that may leave records, by their place in it.
  std::vector<incremental::TrackedBuild> tracked_;
  std::unordered_set<std::string> futureNamed_;
  // By the calls' indexes: what their object folders held before they
  // started.
  std::map<std::size_t, std::vector<platform::ListedFile>> objectsBefore_;
};

}  // namespace

Outcome execute(const build_plan::Plan& plan, const Setup& setup, runner::Runner& runner) {
  return Execution(plan, setup, runner).run();
}

}  // namespace builder
