#include "builder.h"

#include <algorithm>
#include <map>
#include <optional>
#include <unordered_set>
#include <utility>

#include "build_outcome.h"
#include "command_line.h"
#include "console.h"
#include "deps_file.h"
#include "error.h"
#include "files.h"
#include "import_probes.h"
#include "incremental.h"
#include "measurements.h"
#include "memory_gate.h"
#include "parts.h"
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

// A call that ran to its end with status 0.
bool succeeded(const runner::Ended& e) { return e.ending == platform::RunEnding::exited && e.exitStatus == 0; }

// The dependency lists' line end, as the compilers write them here.
constexpr std::string_view kEol = platform::kWindowsPathRules ? "\r\n" : "\n";

// The rules of a group's parts as one rule of the group: every part's
// targets, and each dependency once, in the order first named; nothing when
// a part's list cannot be read.
std::optional<deps_file::Rule> mergedRules(const std::vector<std::string>& depsFiles) {
  deps_file::Rule merged;
  std::unordered_set<std::string> named;
  for (const std::string& path : depsFiles) {
    std::optional<deps_file::Rule> rule;
    try {
      rule = deps_file::parse(files::read(path));
    } catch (const Error&) {
    }
    if (!rule) return std::nullopt;
    merged.targets.insert(merged.targets.end(), rule->targets.begin(), rule->targets.end());
    for (std::string& dependency : rule->dependencies) {
      if (named.insert(dependency).second) merged.dependencies.push_back(std::move(dependency));
    }
  }
  return merged;
}

// The calls of a wave in their order, the next one held back while the
// memory there is lets it not start yet. With none of its calls running it
// always may, so that the run never waits on nothing.
class InOrderWithinMemory : public runner::Queue {
 public:
  InOrderWithinMemory(const std::vector<runner::Job>& jobs, std::function<bool(std::size_t tag)> mayStart)
      : jobs_(jobs), mayStart_(std::move(mayStart)) {}
  bool ready() const override { return next_ < jobs_.size() && mayStart_(jobs_[next_].tag); }
  runner::Job next() override { return jobs_[next_++]; }

 private:
  const std::vector<runner::Job>& jobs_;
  std::function<bool(std::size_t tag)> mayStart_;
  std::size_t next_ = 0;
};

// One plan from its start lines to its last record. The plan's calls run in
// waves: the groups (or the one call), then the final call, which reads what
// the groups wrote. Every call of every wave goes through the same life.
class Execution {
 public:
  Execution(const build_plan::Plan& plan, const Setup& setup, runner::Runner& runner)
      : setup_(setup), runner_(runner), parting_(plan.parting ? &*plan.parting : nullptr) {
    for (const Call& call : plan.groups) calls_.push_back(&call);
    waves_.emplace_back(calls_.size());
    if (plan.final) {
      calls_.push_back(&*plan.final);
      waves_.emplace_back(1);
    }
    for (const Call* call : calls_) objects_.push_back(call->objects);
    if (objectsVary()) {
      // What the groups of a program have from before: the objects of their
      // calls or of their parts, as the folder holds them.
      const std::vector<std::string> names = platform::listDirectory(parting_->stateDir);
      for (std::size_t i = 0; i < plan.groups.size(); ++i) {
        std::vector<std::string> found = build_plan::objectsFound(*parting_, *calls_[i], names);
        if (!found.empty()) objects_[i] = std::move(found);
      }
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
      const std::optional<Call> starting = startingCall(*call);
      const Call& as = starting ? *starting : *call;
      std::optional<StartLine> line = response_file::startLine(setup_.program, as.pieces, call->responseFileRelative,
                                                               as.carried, setup_.fits, &uncarriable);
      if (!line) {
        progress::cannotCarry(uncarriable);
        return false;
      }
      lines_.push_back(std::move(*line));
    }
    return true;
  }

  // Whether the objects of a group are those it has in the output's folder
  // (its call's, or its parts'), which the final call links: a program's.
  // A library's group has the same objects either way.
  bool objectsVary() const { return parting_ != nullptr && !parting_->library; }

  // A call as it starts, when it is not the plan's: one that reads objects
  // links those that the groups have, with the libraries they ask for as
  // they stand now.
  std::optional<Call> startingCall(const Call& call) const {
    if (call.reads != Call::Reads::objects || call.carried.empty()) return std::nullopt;
    if (!setup_.librariesOf && !objectsVary()) return std::nullopt;
    Call starting = objectsVary() ? build_plan::withObjects(*parting_, call, objectsBefore(call)) : call;
    if (!setup_.librariesOf) return starting;
    std::vector<std::string> libraries;
    for (const std::string& library : setup_.librariesOf(objectsBefore(call))) {
      const std::string piece = "-L-l" + library;
      if (std::find(libraries.begin(), libraries.end(), piece) == libraries.end()) libraries.push_back(piece);
    }
    // After the objects, as the compiler names them after the sources.
    const auto at = starting.pieces.begin() + static_cast<std::ptrdiff_t>(starting.carried.back() + 1);
    starting.pieces.insert(at, libraries.begin(), libraries.end());
    return starting;
  }

  // Every object that the calls before this one have, in plan order.
  std::vector<std::string> objectsBefore(const Call& call) const {
    std::vector<std::string> all;
    for (std::size_t i = 0; i < calls_.size() && calls_[i] != &call; ++i) {
      all.insert(all.end(), objects_[i].begin(), objects_[i].end());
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
      if (ranBefore(w)) {
        if (const std::optional<Call> starting = startingCall(call)) {
          // The objects that the calls before wrote, and the libraries they
          // ask for, are new.
          std::string uncarriable;
          std::optional<StartLine> line = response_file::startLine(setup_.program, starting->pieces,
                                                                   call.responseFileRelative, starting->carried,
                                                                   setup_.fits, &uncarriable);
          if (!line) {
            progress::cannotCarry(uncarriable);
            return kNotStarted;
          }
          lines_[i] = std::move(*line);
          if (!writeResponseFile(call, lines_[i])) return kNotStarted;
        }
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
      // A program's group writes its objects anew, whole or in parts: those
      // it has from before, of either kind, must not stay beside them.
      if (objectsVary() && calls_[i]->reads == Call::Reads::sources) removeAll(objects_[i]);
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
    const auto fromCache = [&caching](std::size_t k) { return caching && caching->found(k); };
    std::vector<std::size_t> compiled;  // by their places in the wave
    for (std::size_t k = 0; k < wave.toRun.size(); ++k) {
      if (fromCache(k)) {
        objects_[wave.toRun[k]] = caching->objects(k);
      } else {
        compiled.push_back(k);
        objects_[wave.toRun[k]] = calls_[wave.toRun[k]]->objects;
      }
    }
    // Fewer calls than may run at once: the costliest are cut into parts.
    parts_.clear();
    if (collected && parting_ != nullptr && !compiled.empty() && compiled.size() < setup_.atOnce) {
      if (!cutIntoParts(wave, compiled)) return kNotStarted;
    }
    std::size_t calls = compiled.size();
    for (const Parts& cut : parts_) calls += cut.calls.size() - 1;
    const std::size_t atOnce = collected ? std::min<std::size_t>(setup_.atOnce, calls) : std::size_t{1};
    if (collected && !compiled.empty()) progress::compiling(compiled.size(), atOnce);

    // The calls the cache had come first: their ends come at once, and show
    // before any call that compiles, whatever fails. A part's tag follows
    // those of the wave's calls.
    std::vector<runner::Job> jobs;
    for (std::size_t k = 0; k < wave.toRun.size(); ++k) {
      if (fromCache(k)) jobs.push_back({k, lines_[wave.toRun[k]].commandLine, nullptr});
    }
    const std::size_t firstPart = wave.toRun.size();
    partOfTag_.clear();
    for (const std::size_t k : compiled) {
      const std::size_t i = wave.toRun[k];
      Parts* cut = partsOf(k);
      if (cut == nullptr) {
        jobs.push_back({k, lines_[i].commandLine, calls_[i]->live ? platform::LineHandler(relayLine) : nullptr});
        continue;
      }
      for (std::size_t p = 0; p < cut->calls.size(); ++p) {
        jobs.push_back({firstPart + partOfTag_.size(), cut->lines[p].commandLine, nullptr});
        partOfTag_.emplace_back(cut, p);
      }
    }

    failureSeen_ = false;
    std::optional<memory_gate::Gate> gate;
    if (collected && setup_.memory) {
      gate.emplace(*setup_.memory, [&](std::size_t tag) { return expectedPeak(groupOf(wave, tag)); });
    }
    std::unordered_set<std::size_t> announced;  // the calls said to wait
    const auto mayStart = [&](std::size_t tag) {
      if (!gate || (tag < firstPart && fromCache(tag))) return true;
      const memory_gate::Gate::Decision decision = gate->decide(tag);
      if (!decision.starts && setup_.verbose && announced.insert(tag).second) {
        const std::string& label = tag < firstPart ? calls_[wave.toRun[tag]]->label : partOfTag(firstPart, tag).label;
        progress::waitsForMemory(label, decision.need, decision.free);
      }
      return decision.starts;
    };
    const auto starting = [&](std::size_t tag) {
      if (gate && !(tag < firstPart && fromCache(tag))) gate->started(tag);
      if (tag >= firstPart) {
        ++partOfTag_[tag - firstPart].first->started;
        return;
      }
      const std::size_t i = wave.toRun[tag];
      if (calls_[i]->live) {
        if (setup_.verbose) console::printLine(lines_[i].commandLine);
        // The compiler may work a while before its first line; show the run
        // so far.
        console::flush();
      }
    };
    const auto ended = [&](const runner::Ended& e) {
      if (gate) gate->ended(e.tag);
      // From the first failure on, no further call starts.
      failureSeen_ = failureSeen_ || runner::failed(e);
      if (e.tag >= firstPart) {
        partEnded(*partOfTag_[e.tag - firstPart].first, partOfTag_[e.tag - firstPart].second, e);
      } else {
        if (collected && !fromCache(e.tag) && succeeded(e)) measure(calls_[wave.toRun[e.tag]]->id, e.durationMs, e.peakMemory);
        this->ended(wave.toRun[e.tag], e.tag, e, caching ? caching->probes(e.tag) : nullptr);
      }
      // A group cut short by a failure elsewhere shows the parts that ran.
      if (failureSeen_) {
        for (Parts& cut : parts_) {
          if (!cut.shown && cut.started > 0 && cut.ended == cut.started) showParts(cut);
        }
      }
    };
    runner::Runner& runner = caching ? static_cast<runner::Runner&>(*caching) : runner_;
    InOrderWithinMemory queue(jobs, mayStart);
    const std::optional<runner::Ended> failure =
        runner::run(queue, static_cast<unsigned>(atOnce), runner, {starting, ended});
    if (collected && measuredChanged_) saveMeasurements();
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

  // A call of a wave cut into parts, and what became of each part.
  struct Parts {
    std::size_t k = 0;  // the call's place in its wave
    std::size_t i = 0;  // and in the plan
    std::vector<Call> calls;
    std::vector<StartLine> lines;
    std::vector<std::optional<runner::Ended>> ends;
    std::size_t started = 0;
    std::size_t ended = 0;
    bool shown = false;
  };

  // The call of a part, by the tag it starts with.
  const Call& partOfTag(std::size_t firstPart, std::size_t tag) const {
    const auto& [cut, p] = partOfTag_[tag - firstPart];
    return cut->calls[p];
  }

  Parts* partsOf(std::size_t k) {
    for (Parts& cut : parts_) {
      if (cut.k == k) return &cut;
    }
    return nullptr;
  }

  // The group whose call or part the tag starts: the group's name.
  const std::string& groupOf(const Wave& wave, std::size_t tag) const {
    if (tag < wave.toRun.size()) return calls_[wave.toRun[tag]]->id;
    return calls_[partOfTag_[tag - wave.toRun.size()].first->i]->id;
  }

  // Cuts the calls to compile (by their places in the wave) into parts as
  // the measurements and the sources' sizes say, and makes each part's start
  // line and response file; false after the lines that say why a file could
  // not be written.
  bool cutIntoParts(const Wave& wave, const std::vector<std::size_t>& compiled) {
    loadMeasurements();
    std::vector<parts::Call> costs;
    for (const std::size_t k : compiled) {
      const Call& call = *calls_[wave.toRun[k]];
      parts::Call& cost = costs.emplace_back();
      std::vector<std::string> paths;
      for (const std::size_t source : call.sources) paths.push_back(sources()[source]);
      for (const std::optional<platform::FileInfo>& info : platform::fileInfos(paths)) {
        cost.sourceBytes.push_back(info ? info->stamp.size : 0);
      }
      if (const auto measured = measured_.find(call.id); measured != measured_.end()) {
        cost.measuredMs = measured->second.durationMs;
      }
    }
    const std::vector<std::vector<std::vector<std::size_t>>> cut = parts::split(costs, setup_.atOnce);
    for (std::size_t c = 0; c < compiled.size(); ++c) {
      if (cut[c].size() < 2) continue;
      Parts& made = parts_.emplace_back();
      made.k = compiled[c];
      made.i = wave.toRun[made.k];
      const Call& group = *calls_[made.i];
      for (std::size_t p = 0; p < cut[c].size(); ++p) {
        std::vector<std::size_t> members;
        for (const std::size_t at : cut[c][p]) members.push_back(group.sources[at]);
        made.calls.push_back(build_plan::part(*parting_, group, p + 1, cut[c][p], labelOf(members)));
        std::string uncarriable;
        std::optional<StartLine> line = response_file::startLine(
            setup_.program, made.calls.back().pieces, made.calls.back().responseFileRelative,
            made.calls.back().carried, setup_.fits, &uncarriable);
        if (!line) {
          progress::cannotCarry(uncarriable);
          return false;
        }
        if (!writeResponseFile(made.calls.back(), *line)) return false;
        made.lines.push_back(std::move(*line));
      }
      made.ends.resize(made.calls.size());
      std::vector<std::string>& objects = objects_[made.i];
      if (!parting_->library) {
        objects.clear();
        for (const Call& part : made.calls) objects.push_back(part.object);
      }
    }
    return true;
  }

  // What the line before a call's output names: its first source, relative
  // to the project folder, and how many more it compiles.
  std::string labelOf(const std::vector<std::size_t>& members) const {
    const std::string& first = sources()[members.front()];
    const std::string prefix = setup_.root + platform::kPathSeparator;
    std::string label = first.compare(0, prefix.size(), prefix) == 0 ? first.substr(prefix.size()) : first;
    if (members.size() > 1) label += " and " + std::to_string(members.size() - 1) + " more";
    return label;
  }

  // A part that has ended: its group is shown once the last of its parts
  // that will run has ended.
  void partEnded(Parts& cut, std::size_t p, const runner::Ended& e) {
    cut.ends[p] = e;
    ++cut.ended;
    if (cut.ended == cut.started && (cut.started == cut.calls.size() || failureSeen_)) showParts(cut);
  }

  // A group compiled in parts, once its parts have ended: shown as one
  // block, the parts' output in the order of their sources; when every part
  // ended well, its dependency list made of theirs, and measured, stored and
  // recorded as its call would be.
  void showParts(Parts& cut) {
    cut.shown = true;
    const Call& call = *calls_[cut.i];
    const bool stopped =
        std::any_of(cut.ends.begin(), cut.ends.end(), [](const auto& e) { return e && interrupted(*e); });
    if (stopped) {
      // Stopped part way: nothing the parts wrote is to be trusted, or shown.
      for (const Call& part : cut.calls) removeAll(part.objects);
      return;
    }
    progress::headerOfParts(++ended_, total_, call.label, cut.calls.size());
    std::string output;
    std::optional<std::size_t> failedPart;
    bool whole = true;
    for (std::size_t p = 0; p < cut.calls.size(); ++p) {
      if (!cut.ends[p]) {
        whole = false;
        continue;
      }
      const runner::Ended& e = *cut.ends[p];
      if (setup_.verbose) console::printLine(cut.lines[p].commandLine);
      progress::collected(e.output, e.notice);
      output += e.output;
      if (!succeeded(e)) whole = false;
      if (runner::failed(e) && !failedPart) failedPart = p;
    }
    if (failedPart) progress::failedCall(cut.lines[*failedPart].commandLine);
    console::flush();
    if (!whole) return;
    std::uint64_t duration = 0;
    std::uint64_t peak = 0;
    for (const std::optional<runner::Ended>& e : cut.ends) {
      duration += e->durationMs;
      peak = std::max(peak, e->peakMemory);
    }
    measure(call.id, duration, peak);
    if (!call.depsFile.empty()) {
      std::vector<std::string> lists;
      for (const Call& part : cut.calls) lists.push_back(part.depsFile);
      const std::optional<deps_file::Rule> merged = mergedRules(lists);
      try {
        // No list, no record and no entry: the next run compiles the group.
        if (!merged) return;
        platform::writeFile(call.depsFile, deps_file::write(*merged, kEol));
      } catch (const Error&) {
        return;
      }
      removeAll(lists);
    }
    // The group's list of imports: its parts' lists one after the other.
    if (!call.importsFile.empty()) {
      std::vector<std::string> lists;
      std::string imports;
      try {
        for (const Call& part : cut.calls) {
          lists.push_back(part.importsFile);
          imports += files::read(part.importsFile);
          if (!imports.empty() && imports.back() != '\n') imports.push_back('\n');
        }
        platform::writeFile(call.importsFile, imports);
      } catch (const Error&) {
        return;
      }
      removeAll(lists);
    }
    if (setup_.cache != nullptr && call.cacheable) {
      build_cache::Request request = requestOf(cut.i);
      request.objects.clear();
      for (const Call& part : cut.calls) {
        for (std::size_t j = 0; j < part.objects.size(); ++j) {
          request.objects.push_back({part.objects[j], part.entryNames[j]});
        }
      }
      setup_.cache->store(request, output);
      printCacheNotices();
    }
    record(cut.i, cut.k, nullptr);
    // Read by now, by the cache and the record, as a call's own.
    if (!call.importsFile.empty()) removeIfPossible(call.importsFile);
  }

  // The peak expected of a call of the group: the group's measured peak,
  // else the largest measured in this output, else none.
  std::optional<std::uint64_t> expectedPeak(const std::string& id) {
    loadMeasurements();
    if (const auto measured = measured_.find(id); measured != measured_.end() && measured->second.peakBytes > 0) {
      return measured->second.peakBytes;
    }
    const std::uint64_t largest = measurements::largestPeak(measured_);
    if (largest > 0) return largest;
    return std::nullopt;
  }

  void loadMeasurements() {
    if (measuredLoaded_ || parting_ == nullptr) return;
    measuredLoaded_ = true;
    measured_ = measurements::load(parting_->measurements);
  }

  // What a group's call (or its parts together) took, which the next build
  // decides from. A peak the system could not tell leaves the one known.
  void measure(const std::string& id, std::uint64_t durationMs, std::uint64_t peakBytes) {
    if (parting_ == nullptr) return;
    loadMeasurements();
    measurements::Measured& measured = measured_[id];
    measured.durationMs = durationMs;
    if (peakBytes > 0) measured.peakBytes = peakBytes;
    measuredChanged_ = true;
  }

  // The measurements of the plan's groups, those of groups that are no more
  // left out.
  void saveMeasurements() {
    measurements::Table kept;
    for (const Call* call : calls_) {
      if (const auto measured = measured_.find(call->id); measured != measured_.end()) kept.insert(*measured);
    }
    measurements::save(parting_->measurements, kept);
    measuredChanged_ = false;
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
    if (objectsVary()) {
      // An entry of the group compiled in parts serves it whole, and the
      // other way round.
      request.placeOthers = [this, &call](const std::vector<std::string>& names) {
        return build_plan::placeEntryObjects(*parting_, call, names);
      };
    }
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
  const build_plan::Parting* parting_;  // none for the one call
  std::vector<const Call*> calls_;  // every call of the plan, wave by wave
  // By the calls' indexes: the objects each has now, which the calls after
  // it read.
  std::vector<std::vector<std::string>> objects_;
  // The calls of the wave under way cut into parts, and each part's call by
  // the tag it starts with, less the wave's calls.
  std::vector<Parts> parts_;
  std::vector<std::pair<Parts*, std::size_t>> partOfTag_;
  bool failureSeen_ = false;
  // The groups' measurements, read when first needed.
  measurements::Table measured_;
  bool measuredLoaded_ = false;
  bool measuredChanged_ = false;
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
