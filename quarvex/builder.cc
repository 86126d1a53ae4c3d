#include "builder.h"

#include <algorithm>
#include <optional>
#include <unordered_set>
#include <utility>

#include "build_outcome.h"
#include "console.h"
#include "error.h"
#include "incremental.h"
#include "platform.h"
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

// One plan from its start lines to its last record.
class Execution {
 public:
  Execution(const build_plan::Plan& plan, const Setup& setup, group_runner::Runner& runner)
      : plan_(plan), setup_(setup), runner_(runner) {}

  Outcome run() {
    if (!makeStartLines()) return kNotStarted;
    const std::vector<std::size_t> toRun = callsToRun();
    // The final call's record is checked only when no group compiles: its
    // inputs are the objects, which a compiling group writes anew.
    if (toRun.empty() && (plan_.oneCall || finalHolds())) {
      progress::nothingChanged();
      return {};
    }
    // Everything that could stop the build before a call starts comes first.
    for (const std::size_t i : toRun) {
      if (!writeResponseFile(plan_.groups[i], lines_[i])) return kNotStarted;
    }
    if (!plan_.oneCall && !writeResponseFile(plan_.final, lines_.back())) return kNotStarted;
    if (setup_.incremental && !plan_.oneCall) platform::removeFile(plan_.final.recordFile);
    if (plan_.oneCall) return runOneCall();
    Outcome outcome;
    if (!toRun.empty()) {
      if (const std::optional<Outcome> failed = runGroups(toRun)) outcome = *failed;
    }
    if (!outcome.failed) outcome = runFinal(toRun.size() + 1, !toRun.empty());
    if (setup_.cache != nullptr) {
      setup_.cache->finish();
      printCacheNotices();
    }
    return outcome;
  }

 private:
  static constexpr Outcome kNotStarted{true, false};

  // The start line of every call, the final call's last; false after the
  // lines that say why one cannot be made.
  bool makeStartLines() {
    std::string uncarriable;
    const auto make = [&](const Call& call) {
      std::optional<StartLine> line = response_file::startLine(setup_.program, call.pieces, call.responseFileRelative,
                                                               call.carried, setup_.fits, &uncarriable);
      if (!line) {
        progress::cannotCarry(uncarriable);
        return false;
      }
      lines_.push_back(std::move(*line));
      return true;
    };
    for (const Call& call : plan_.groups) {
      if (!make(call)) return false;
    }
    return plan_.oneCall || make(finalCall());
  }

  // The final call as it starts: with the libraries its objects ask for as
  // they stand now.
  Call finalCall() const {
    Call call = plan_.final;
    if (!setup_.librariesOf || call.carried.empty()) return call;
    std::vector<std::string> libraries;
    for (const std::string& library : setup_.librariesOf(objects())) {
      const std::string piece = "-L-l" + library;
      if (std::find(libraries.begin(), libraries.end(), piece) == libraries.end()) libraries.push_back(piece);
    }
    // After the objects, as the compiler names them after the sources.
    const auto at = call.pieces.begin() + static_cast<std::ptrdiff_t>(call.carried.back() + 1);
    call.pieces.insert(at, libraries.begin(), libraries.end());
    return call;
  }

  // Every object of every group, in group order.
  std::vector<std::string> objects() const {
    std::vector<std::string> all;
    for (const Call& group : plan_.groups) all.insert(all.end(), group.objects.begin(), group.objects.end());
    return all;
  }

  // The compiling calls whose records do not hold, by their index.
  std::vector<std::size_t> callsToRun() {
    std::vector<std::size_t> toRun;
    for (std::size_t i = 0; i < plan_.groups.size(); ++i) {
      const Call& call = plan_.groups[i];
      if (setup_.incremental && holds(call, lines_[i], namedFilesOf(call), known_)) continue;
      toRun.push_back(i);
    }
    return toRun;
  }

  bool finalHolds() { return setup_.incremental && holds(plan_.final, lines_.back(), setup_.namedFiles, linkInputs_); }

  // Whether the call's record holds; with verbose, why not.
  bool holds(const Call& call, const StartLine& line, const std::vector<std::string>& named,
             incremental::KnownInputs& known) {
    std::string why;
    if (incremental::nothingChanged(call.recordFile, invocationOf(line), named, known, setup_.verbose ? &why : nullptr)) {
      return true;
    }
    if (setup_.verbose) console::printLine(call.label + ": " + why);
    return false;
  }

  // The calls to run, their records removed and their starts taken after one
  // wait for what they read.
  std::vector<incremental::TrackedBuild> begin(const std::vector<std::size_t>& toRun) {
    if (!setup_.incremental) return {};
    std::vector<incremental::CallFiles> files;
    for (const std::size_t i : toRun) {
      const Call& call = plan_.groups[i];
      for (const std::size_t source : call.sources) known_.add(sources()[source]);
      files.push_back({call.recordFile, call.depsFile});
    }
    for (const std::string& path : namedFilesOf(plan_.groups[toRun.front()])) known_.add(path);
    known_.add(setup_.compiler);
    return track(known_, files, true);
  }

  // incremental::begin, and a line for each input dated in the future that
  // the run has not named yet.
  std::vector<incremental::TrackedBuild> track(incremental::KnownInputs& known,
                                               const std::vector<incremental::CallFiles>& files, bool checkAfter) {
    incremental::Wave wave = incremental::begin(known, files, setup_.root, checkAfter);
    for (const incremental::FutureDated& input : wave.futureDated) {
      if (!futureNamed_.insert(input.path).second) continue;
      console::printLine(input.path + ": dated " + std::to_string(input.seconds) + " s in the future");
    }
    return std::move(wave.calls);
  }

  Outcome runOneCall() {
    std::vector<incremental::TrackedBuild> tracked = begin({0});
    const std::optional<group_runner::Ended> failure = runLive(lines_.front());
    if (failure && interrupted(*failure)) removeAll(setup_.outputs);
    if (failure) return failedOutcome(*failure);
    if (!tracked.empty()) tracked.front().succeeded(invocationOf(lines_.front()), sources(), setup_.namedFiles);
    return {};
  }

  // The groups' calls side by side, each shown once it has ended, after
  // those whose results the cache had; the outcome when one failed.
  std::optional<Outcome> runGroups(const std::vector<std::size_t>& toRun) {
    std::vector<incremental::TrackedBuild> tracked = begin(toRun);
    const std::size_t total = toRun.size() + 1;
    // By their place in toRun: the output lines of the groups found.
    std::vector<std::optional<std::vector<std::string>>> found(toRun.size());
    std::vector<std::size_t> toCompile;  // places in toRun
    if (setup_.cache != nullptr) {
      setup_.cache->begin(plan_.groups[toRun.front()].depsFile);
      for (std::size_t k = 0; k < toRun.size(); ++k) found[k] = setup_.cache->restore(groupCall(toRun[k]));
    }
    for (std::size_t k = 0; k < toRun.size(); ++k) {
      if (!found[k]) toCompile.push_back(k);
    }
    if (setup_.cache != nullptr) {
      printCacheNotices();
      if (setup_.cache->usable()) {
        progress::cacheFound(toRun.size() - toCompile.size(), toRun.size(), setup_.cache->where());
      }
    }
    const std::size_t atOnce = std::min<std::size_t>(std::max(setup_.atOnce, 1u), toCompile.size());
    if (!toCompile.empty()) progress::compiling(toCompile.size(), atOnce);
    for (std::size_t k = 0; k < toRun.size(); ++k) {
      if (!found[k]) continue;
      progress::header(++ended_, total, plan_.groups[toRun[k]].label, true);
      for (const std::string& line : *found[k]) console::printLine(line);
      console::flush();
      if (!tracked.empty()) recordGroup(toRun[k], tracked[k]);
    }
    console::flush();
    if (toCompile.empty()) return std::nullopt;

    std::vector<std::string> commandLines;
    for (const std::size_t k : toCompile) commandLines.push_back(lines_[toRun[k]].commandLine);
    const auto onEnded = [&](const group_runner::Ended& e) {
      const std::size_t k = toCompile[e.tag];
      const std::size_t i = toRun[k];
      if (interrupted(e)) {
        // Stopped part way: nothing it wrote is to be trusted, or shown.
        removeAll(plan_.groups[i].objects);
        return;
      }
      progress::header(++ended_, total, plan_.groups[i].label);
      if (setup_.verbose) console::printLine(lines_[i].commandLine);
      progress::collected(e.output, e.notice);
      if (group_runner::failed(e)) progress::failedCall(lines_[i].commandLine);
      console::flush();
      if (group_runner::failed(e)) return;
      if (setup_.cache != nullptr) {
        setup_.cache->store(groupCall(i), e.output);
        printCacheNotices();
      }
      if (!tracked.empty()) recordGroup(i, tracked[k]);
    };
    const std::optional<group_runner::Ended> failure =
        group_runner::run(commandLines, static_cast<unsigned>(atOnce), runner_, {nullptr, onEnded});
    if (failure) return failedOutcome(*failure);
    return std::nullopt;
  }

  // A group as the cache sees it.
  build_cache::GroupCall groupCall(std::size_t i) {
    const Call& call = plan_.groups[i];
    build_cache::GroupCall group{call, lines_[i].responseFile.has_value(), {}};
    for (const std::size_t source : call.sources) group.sources.push_back(sources()[source]);
    return group;
  }

  // The record of a group that compiled, or whose result the cache put in
  // place.
  void recordGroup(std::size_t i, const incremental::TrackedBuild& tracked) {
    std::vector<std::string> groupSources;
    for (const std::size_t source : plan_.groups[i].sources) groupSources.push_back(sources()[source]);
    tracked.succeeded(invocationOf(lines_[i]), groupSources, setup_.compiledNamedFiles);
  }

  // What the cache has to say of itself, each line once.
  void printCacheNotices() {
    for (const std::string& line : setup_.cache->notices()) console::printLine(line);
  }

  Outcome runFinal(std::size_t total, bool groupsCompiled) {
    if (setup_.cache != nullptr) {
      // What was compiled reaches the server before the program is made.
      setup_.cache->waitForUploads();
      printCacheNotices();
    }
    // The header comes before the wait, which may take a moment.
    progress::header(++ended_, total, plan_.final.label);
    const std::vector<std::string> objects = this->objects();
    if (groupsCompiled && setup_.librariesOf) {
      // The objects that ask for libraries are new; the objects themselves
      // were checked with the first line, the names added carry no file.
      lines_.back() = *response_file::startLine(setup_.program, finalCall().pieces, plan_.final.responseFileRelative,
                                                {}, setup_.fits, nullptr);
      if (!writeResponseFile(plan_.final, lines_.back())) return kNotStarted;
    }
    std::vector<incremental::TrackedBuild> tracked;
    if (setup_.incremental) {
      // The objects were written a moment ago: the start of the link must be
      // later than they are for its record to hold next time. The record
      // itself stamps the start; it is written again once the link is done.
      for (const std::string& object : objects) linkInputs_.add(object);
      for (const std::string& path : setup_.namedFiles) linkInputs_.add(path);
      linkInputs_.add(setup_.compiler);
      // Its output lands in the output directory, on the objects' path:
      // what changes there during the link is the link's own doing.
      tracked = track(linkInputs_, {{plan_.final.recordFile, plan_.final.recordFile}}, false);
    }
    if (setup_.library) {
      // The archivers add to a library that is there already: one left by an
      // earlier build would keep the members of groups that are no more.
      for (const std::string& output : setup_.outputs) removeIfPossible(output);
    }
    const std::optional<group_runner::Ended> failure = runLive(lines_.back());
    if (failure && interrupted(*failure)) {
      removeAll(setup_.outputs);
    } else if (failure) {
      progress::failedCall(lines_.back().commandLine);
    }
    if (failure) return failedOutcome(*failure);
    if (!tracked.empty()) tracked.front().linked(invocationOf(lines_.back()), objects, setup_.outputs, setup_.namedFiles);
    return {};
  }

  // One call with its output live; its ending when it failed the build.
  std::optional<group_runner::Ended> runLive(const StartLine& line) {
    if (setup_.verbose) console::printLine(line.commandLine);
    // The compiler may work a while before its first line; show the run so far.
    console::flush();
    group_runner::Ended ended = runner_.runLive(line.commandLine, relayLine);
    if (!ended.notice.empty()) console::printLine(ended.notice);
    if (!group_runner::failed(ended)) return std::nullopt;
    return ended;
  }

  // The run says that it was interrupted, once, whichever call saw it.
  static Outcome failedOutcome(const group_runner::Ended& failure) {
    if (!interrupted(failure)) progress::failed(failure.ending, failure.exitStatus);
    return {true, failure.ending == platform::RunEnding::exited};
  }

  static bool interrupted(const group_runner::Ended& e) { return e.ending == platform::RunEnding::interrupted; }

  static void removeAll(const std::vector<std::string>& paths) {
    for (const std::string& path : paths) removeIfPossible(path);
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

  const std::vector<std::string>& namedFilesOf(const Call& call) const {
    return call.kind == Call::Kind::group ? setup_.compiledNamedFiles : setup_.namedFiles;
  }

  const std::vector<std::string>& sources() {
    if (!sources_) sources_ = setup_.sourcePaths();
    return *sources_;
  }

  const build_plan::Plan& plan_;
  const Setup& setup_;
  group_runner::Runner& runner_;
  std::vector<StartLine> lines_;
  // What the record checks found, for the waits before the calls start.
  incremental::KnownInputs known_;
  incremental::KnownInputs linkInputs_;
  std::optional<std::vector<std::string>> sources_;
  std::size_t ended_ = 0;
  std::unordered_set<std::string> futureNamed_;
};

}  // namespace

Outcome execute(const build_plan::Plan& plan, const Setup& setup, group_runner::Runner& runner) {
  return Execution(plan, setup, runner).run();
}

}  // namespace builder
