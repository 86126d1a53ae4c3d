#include "dub_build.h"

#include <algorithm>
#include <chrono>
#include <thread>
#include <optional>
#include <set>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "build_cache.h"
#include "build_plan.h"
#include "builder.h"
#include "command_line.h"
#include "console.h"
#include "dub_description.h"
#include "dub_memo.h"
#include "dub_plan.h"
#include "dub_steps.h"
#include "error.h"
#include "exit_status.h"
#include "incremental.h"
#include "jobs.h"
#include "needs.h"
#include "plan_inputs.h"
#include "platform_files.h"
#include "platform_system.h"
#include "remote_cache.h"
#include "runner.h"
#include "search_path.h"
#include "settle.h"
#include "source_walk.h"
#include "text.h"
#include "up_to_date.h"

namespace dub_build {
namespace {

constexpr char kSep = platform::kPathSeparator;
constexpr std::string_view kLockFile = "quarvex.lock";
#ifdef _WIN32
constexpr std::string_view kDubName = "dub.exe";
#else
constexpr std::string_view kDubName = "dub";
#endif

// What dub reads from its environment: what a description kept from
// another one would not have seen.
constexpr std::string_view kDubVariables[] = {"DFLAGS",  "LFLAGS",       "DC",          "HOME",
                                              "DUB_HOME", "DUBPATH",     "APPDATA",     "LOCALAPPDATA",
                                              "ProgramData", "DUB_PACKAGES_USED"};

// At most so many folders are listed for a kept description; a tree larger
// than that is described again each time.
constexpr std::size_t kMaxWatchedFolders = 20000;

search_path::Rules pathRules() {
  return platform::kWindowsPathRules ? search_path::windowsRules(platform::isLeadByte) : search_path::posixRules();
}

needs::Rules joinRules() { return platform::kWindowsPathRules ? needs::windowsRules() : needs::posixRules(); }

std::string join(const std::string& folder, std::string_view name) {
  std::string path = folder;
  if (!path.empty() && path.back() != kSep) path.push_back(kSep);
  path.append(name);
  return path;
}

std::string parentOf(const std::string& path) {
  const std::size_t sep = path.find_last_of(platform::kWindowsPathRules ? "\\/" : "/");
  return sep == std::string::npos ? std::string(".") : path.substr(0, sep == 0 ? 1 : sep);
}

bool isFolder(const std::string& path) {
  const std::optional<platform::FileInfo> info = platform::fileInfo(path);
  return info && info->kind == platform::FileInfo::Kind::directory;
}

// Creates the folder and those above it that are missing; a folder that
// cannot be made shows when something is to be written there.
void makeFolders(const std::string& path) {
  if (path.empty() || isFolder(path)) return;
  const std::string parent = parentOf(path);
  if (parent != path) makeFolders(parent);
  try {
    platform::createDirectory(path);
  } catch (const Error&) {
  }
}

void removeIfPossible(const std::string& path) {
  try {
    platform::removeFile(path);
  } catch (const Error&) {
  }
}

// Each line of a program's text, as it wrote them.
void printLines(std::string_view textToShow) {
  text::LineSplitter splitter;
  const auto print = [](std::string_view line) { console::printLine(line); };
  splitter.feed(textToShow, print);
  splitter.finish(print);
}

// A piece of a command line: in quotes when it must be.
std::string piece(const std::string& argument) { return plan_inputs::quotedPath(argument); }

class DubRun {
 public:
  explicit DubRun(const Run& run) : run_(run), s_(run.settings) {}

  int run() {
    const std::string named = needs::join(s_.workDir, s_.dub, joinRules());
    if (!isFolder(named)) {
      console::printLine("dub=" + s_.dub + ": " + named + ": folder not found");
      return exit_status::kStoppedEarly;
    }
    // By the path dub itself names it by (dub=. is the project folder).
    folder_ = platform::canonicalPath(named).value_or(named);
    compiler_ = needs::join(s_.workDir, s_.dmdCmd, joinRules());
    if (!locateDub()) return exit_status::kStoppedEarly;
    if (!describe()) return exit_status::kStoppedEarly;
    if (const std::optional<std::string> why = dub_plan::unbuildable(d_)) {
      console::printLine("dub=" + s_.dub + ": " + *why);
      return exit_status::kStoppedEarly;
    }
    // dub describe ran the commands that come before a description; a
    // description kept from before did not.
    if (!described_ && !runCommands(dub_description::CommandKind::preGenerate, [](std::size_t) { return true; })) {
      return exit_status::kBuildFailed;
    }
    std::size_t total = 0;
    // With dubconfig, the configuration asked for is named: which one dub
    // would have taken instead only a description without it could say.
    const std::string defaultConfiguration = s_.dubConfig.empty() ? d_.configuration : std::string();
    for (const dub_description::Package& package : d_.packages) {
      console::printLine(dub_description::packageLine(d_, package, defaultConfiguration));
      total += package.sources.size();
    }
    console::printLine("Total source files " + std::to_string(total));
    if (total == 0) {
      console::printLine("No D source file found. Quit now");
      return exit_status::kStoppedEarly;
    }
    return build();
  }

 private:
  // dub beside the compiler (dmd's own distribution carries it there), then
  // along PATH.
  bool locateDub() {
    const std::string beside = join(parentOf(compiler_), kDubName);
    if (platform::isPlainFile(beside)) {
      dub_ = beside;
      return true;
    }
    if (const std::optional<std::string> path = platform::getEnv("PATH")) {
      if (std::optional<std::string> found = search_path::find(*path, kDubName, pathRules(), platform::isPlainFile)) {
        dub_ = needs::join(s_.workDir, *found, joinRules());
        return true;
      }
    }
    console::printLine("dub=" + s_.dub + ": dub not found beside " + s_.dmdCmd + " or on PATH");
    return false;
  }

  // The arguments of dub describe, the options list's call with extra.
  std::string describeLine(std::string_view extra = {}) const {
    std::string line = plan_inputs::compilerProgram(dub_) + " describe " + piece("--compiler=" + compiler_) +
                       " --build=" + s_.buildType;
    // Appended piece by piece: " " + piece(...) is misread by GCC 12 as an
    // overlapping copy (-Wrestrict) when optimising.
    if (!s_.dubConfig.empty()) line.append(" ").append(piece("--config=" + s_.dubConfig));
    // What dub build would fetch must be there: dub fetches nothing here.
    line += " --skip-registry=all";
    if (!extra.empty()) line.append(" ").append(extra);
    return line;
  }

  // Everything the description is asked with, for the kept one.
  std::string memoKey() const {
    std::string key = describeLine();
    for (const std::string_view name : kDubVariables) {
      const std::optional<std::string> value = platform::getEnv(std::string(name));
      key.append("\n").append(name);
      key.append(value ? "=" + *value : std::string(" unset"));
    }
    return key;
  }

  std::string quarvexFolder() const { return join(join(folder_, ".dub"), "quarvex"); }

  // The description: the one kept, with incremental, while it holds, else
  // dub's, two calls in the recipe's folder. False after the lines that say
  // why there is none.
  bool describe() {
    const bool made = !isFolder(quarvexFolder());
    makeFolders(quarvexFolder());
    // The folders just made changed the recipe's folder, which a kept
    // description lists: the description's start comes after that.
    if (made && s_.incremental) settleFolders({folder_, join(folder_, ".dub"), quarvexFolder()});
    const std::string key = memoKey();
    const std::string memoPath =
        join(quarvexFolder(), "describe-" + platform::hex(platform::sha256(key)).substr(0, 16) + ".memo");
    std::string json;
    std::string options;
    if (s_.incremental) {
      if (std::optional<dub_memo::Memo> memo = keptMemo(memoPath, key)) {
        json = std::move(memo->description);
        options = std::move(memo->options);
      }
    }
    if (json.empty()) {
      described_ = true;
      const std::optional<std::int64_t> start =
          s_.incremental ? incremental::startTime(join(quarvexFolder(), "describe.stamp")) : std::nullopt;
      std::optional<std::string> described = callDub(describeLine(), {}, true);
      if (!described) return false;
      json = std::move(*described);
      // A first reading for the names of the packages: the options call
      // tells dub that their commands have run (dub describe ran them), so
      // that it does not run them again.
      std::string used;
      try {
        for (const auto& entry : dub_description::parse(json, {}).allPackages) {
          if (!used.empty()) used.push_back(',');
          used += entry.first;
        }
      } catch (const Error& e) {
        console::printLine(e.message());
        return false;
      }
      std::optional<std::string> listed =
          callDub(describeLine("--data=options --data-list"), {{"DUB_PACKAGES_USED", used}}, false);
      if (!listed) return false;
      options = std::move(*listed);
      if (!parsed(json, options)) return false;
      if (start && !dub_plan::unbuildable(d_)) keepMemo(memoPath, key, json, options, *start);
      return true;
    }
    return parsed(json, options);
  }

  // Waits, a little at most (settle::kLimit), until a file written now
  // (stampFile) is stamped later than newest.
  static void waitUntilStampedAfter(std::optional<std::int64_t> newest, const std::string& stampFile) {
    using Clock = std::chrono::steady_clock;
    const Clock::time_point first = Clock::now();
    for (;;) {
      const auto waited = std::chrono::duration_cast<std::chrono::nanoseconds>(Clock::now() - first).count();
      const std::int64_t ticks = waited / (1000000000 / platform::kTicksPerSecond);
      if (settle::next(newest, newest ? incremental::startTime(stampFile) : std::nullopt, ticks) != settle::Step::wait) {
        return;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }

  // Until the folders' change times are past.
  void settleFolders(const std::vector<std::string>& folders) const {
    std::optional<std::int64_t> newest;
    for (const std::optional<platform::FolderStamp>& stamp : platform::folderStamps(folders)) {
      if (stamp) newest = std::max(newest.value_or(stamp->entry.changeTime), stamp->entry.changeTime);
    }
    waitUntilStampedAfter(newest, join(quarvexFolder(), "describe.stamp"));
  }

  // Until what the commands wrote is past: later than a file written right
  // after they ended.
  void settleAfterCommands() const {
    const std::string stampFile = join(layout_.stateDir, "commands.stamp");
    waitUntilStampedAfter(incremental::startTime(stampFile), stampFile);
  }

  bool parsed(const std::string& json, const std::string& options) {
    try {
      d_ = dub_description::parse(json, options);
    } catch (const Error& e) {
      console::printLine(e.message());
      return false;
    }
    return true;
  }

  // One call of dub, in the recipe's folder with no shell: its standard
  // output, its standard error apart (shown when it fails, and with
  // showErrors when it does not: a recipe's warnings, and what the commands
  // dub runs wrote there). Nothing after the lines that say why.
  std::optional<std::string> callDub(const std::string& commandLine, dub_description::Variables environment,
                                     bool showErrors) {
    if (run_.verbose) console::printLine(commandLine);
    console::flush();
    platform::StartOptions options;
    options.folder = folder_;
    options.environment = std::move(environment);
    options.errorFile = join(quarvexFolder(), "describe-" + platform::processTag() + ".err");
    run_.processes.start(0, commandLine, options, nullptr);
    const platform::ProcessSet::Ended ended = run_.processes.wait();
    const std::string errors = platform::readWholeFile(options.errorFile).value_or("");
    removeIfPossible(options.errorFile);
    if (ended.ending == platform::RunEnding::interrupted) return std::nullopt;
    const bool failed = ended.ending != platform::RunEnding::exited || ended.exitStatus != 0;
    if (failed || showErrors) printLines(errors);
    if (ended.ending == platform::RunEnding::exited && ended.exitStatus == 0) return ended.output;
    if (!ended.notice.empty()) console::printLine(ended.notice);
    if (ended.ending == platform::RunEnding::exited) {
      console::printLine("dub describe failed with status " + std::to_string(ended.exitStatus));
    } else if (ended.ending == platform::RunEnding::notStarted) {
      console::printLine("dub describe could not be started");
    } else {
      console::printLine("dub describe did not end in time");
    }
    return std::nullopt;
  }

  // The memo at path when it holds for the key.
  std::optional<dub_memo::Memo> keptMemo(const std::string& path, const std::string& key) const {
    const std::optional<std::string> text = platform::readWholeFile(path);
    if (!text) return std::nullopt;
    std::optional<dub_memo::Memo> memo = dub_memo::read(*text);
    if (!memo) return std::nullopt;
    std::string why;
    if (!dub_memo::holds(*memo, key, stampsOf, platform::listDirectory, kSep, run_.verbose ? &why : nullptr)) {
      if (run_.verbose) console::printLine("dub describe: " + why);
      return std::nullopt;
    }
    return memo;
  }

  static std::vector<std::optional<platform::FileStamp>> stampsOf(const std::vector<std::string>& paths) {
    std::vector<std::optional<platform::FileStamp>> stamps;
    for (const std::optional<platform::FileInfo>& info : platform::fileInfos(paths)) {
      if (info && info->kind == platform::FileInfo::Kind::file) {
        stamps.emplace_back(info->stamp);
      } else {
        stamps.emplace_back();
      }
    }
    return stamps;
  }

  // Every folder below the roots, the roots included, each once however
  // links lead back into it; nothing when there are too many.
  static std::optional<std::vector<std::string>> foldersBelow(const std::vector<std::string>& roots) {
    std::vector<std::string> folders;
    std::vector<platform::FolderId> seen;
    std::vector<std::string> toList(roots.rbegin(), roots.rend());
    while (!toList.empty()) {
      std::string folder = std::move(toList.back());
      toList.pop_back();
      if (!isFolder(folder)) continue;
      if (const std::optional<platform::FolderId> id = platform::folderId(folder)) {
        if (std::find(seen.begin(), seen.end(), *id) != seen.end()) continue;
        seen.push_back(*id);
      }
      if (folders.size() >= kMaxWatchedFolders) return std::nullopt;
      for (const platform::DirectoryEntry& entry : platform::scanDirectory(folder)) {
        if (!entry.errorReason && entry.attributes.directory) toList.push_back(join(folder, entry.name));
      }
      folders.push_back(std::move(folder));
    }
    return folders;
  }

  // Keeps the description with what dub read, unless any of it changed
  // from the start of the description on (then dub may have read it half
  // way, and the next run describes again).
  void keepMemo(const std::string& path, const std::string& key, const std::string& json, const std::string& options,
                std::int64_t start) const {
    const dub_plan::Layout layout = dub_plan::layout(d_, {s_.buildType, {}, {}, kSep, {}}, plan_inputs::quotedPath);
    const dub_memo::Watched watched = dub_memo::watched(
        d_, dub_memo::dubFolders(platform::kWindowsPathRules, d_.root().folder, platform::getEnv), {dub_, compiler_},
        kSep);
    dub_memo::Memo memo;
    memo.key = key;
    memo.description = json;
    memo.options = options;
    // What this run makes in the folders it lists.
    memo.ignored = {join(layout.folder, ".dub"), layout.targetFolder};
    const std::vector<std::optional<platform::FileStamp>> stamps = stampsOf(watched.files);
    for (std::size_t i = 0; i < watched.files.size(); ++i) {
      if (stamps[i] && !up_to_date::settledBefore(*stamps[i], start)) return;
      memo.files.emplace_back(watched.files[i], stamps[i]);
    }
    std::optional<std::vector<std::string>> folders = foldersBelow(watched.trees);
    if (!folders) return;
    std::unordered_set<std::string> listed(folders->begin(), folders->end());
    for (const std::string& folder : watched.folders) {
      if (listed.insert(folder).second) folders->push_back(folder);
    }
    const std::vector<std::optional<platform::FolderStamp>> folderStamps = platform::folderStamps(*folders);
    for (std::size_t i = 0; i < folders->size(); ++i) {
      if (folderStamps[i] && folderStamps[i]->entry.changeTime >= start) return;
      const std::string& folder = (*folders)[i];
      memo.folders.push_back(
          {folder, dub_memo::listingDigest(folder, platform::listDirectory(folder), memo.ignored, kSep)});
    }
    // Whole or not at all, for a run that reads it at the same time.
    const std::string temporary = path + "." + platform::processTag() + ".tmp";
    try {
      platform::writeFile(temporary, dub_memo::write(memo));
      platform::renameFile(temporary, path);
    } catch (const Error&) {
      // Without it the next run describes again.
      removeIfPossible(temporary);
    }
  }

  // Runs the commands of the kind of the packages wanted, one after the
  // other, each shown before its output; false after the line of the first
  // that failed, or when an interrupt stopped one.
  bool runCommands(dub_description::CommandKind kind, const std::function<bool(std::size_t)>& wanted) {
    const dub_description::Tools tools{compiler_, dub_, ""};
    const std::string comSpec = platform::getEnv("ComSpec").value_or("");
    for (const dub_steps::Command& command : dub_steps::commands(d_, kind, tools, wanted)) {
      console::printLine(dub_steps::commandLine(command));
      console::flush();
      platform::StartOptions options;
      options.folder = command.folder;
      options.environment = command.environment;
      run_.processes.start(0, dub_steps::shellCommandLine(command.text, platform::kWindowsPathRules, comSpec), options,
                           [](std::string_view line) { console::printLine(line); });
      const platform::ProcessSet::Ended ended = run_.processes.wait();
      if (ended.ending == platform::RunEnding::interrupted) return false;
      if (!ended.notice.empty()) console::printLine(ended.notice);
      if (ended.ending == platform::RunEnding::exited && ended.exitStatus == 0) continue;
      if (ended.ending == platform::RunEnding::exited) {
        console::printLine(dub_steps::failedLine(command, ended.exitStatus));
      } else {
        console::printLine(dub_steps::commandLine(command) +
                           (ended.ending == platform::RunEnding::notStarted ? " could not be started"
                                                                            : " did not end in time"));
      }
      return false;
    }
    return true;
  }

  // The first word of the switches that needs each package compiled in one
  // call, as dub compiles it.
  std::optional<std::string> oneCallSwitch(std::string_view dflags) const {
    if (std::optional<std::string> word = jobs::oneCallSwitch(s_.compileFlag)) return word;
    if (std::optional<std::string> word = jobs::oneCallSwitch(dflags)) return word;
    for (const std::vector<std::string>& switches : layout_.switches) {
      std::string joined;
      for (const std::string& flag : switches) joined += flag + " ";
      if (std::optional<std::string> word = jobs::oneCallSwitch(joined)) return word;
    }
    return std::nullopt;
  }

  std::optional<std::string> sideOutputSwitch(std::string_view dflags) const {
    if (std::optional<std::string> word = jobs::sideOutputSwitch(s_.compileFlag)) return word;
    if (std::optional<std::string> word = jobs::sideOutputSwitch(dflags)) return word;
    for (const std::vector<std::string>& switches : layout_.switches) {
      std::string joined;
      for (const std::string& flag : switches) joined += flag + " ";
      if (std::optional<std::string> word = jobs::sideOutputSwitch(joined)) return word;
    }
    return std::nullopt;
  }

  int build() {
    layout_ = dub_plan::layout(
        d_, {s_.buildType, s_.compileFlag, s_.linkFlag, kSep, platform::kObjectExtension}, plan_inputs::quotedPath);
    const std::string dflags = platform::getEnv("DFLAGS").value_or("");
    const std::string program = plan_inputs::compilerProgram(compiler_);

    // The caches and incremental, as for any build in groups.
    const bool writesLists = plan_inputs::writesDependencyLists(compiler_);
    std::optional<std::string> cacheFolder = plan_inputs::cacheFolderOf(s_.cacheValue, run_.startDir);
    remote_cache::Parsed remote;
    if (const std::optional<std::string> value = remote_cache::chooseValue(
            s_.remoteCacheValue, platform::getEnv(std::string(remote_cache::kVariable)))) {
      remote = remote_cache::parse(*value);
    }
    if (!remote.notice.empty()) console::printLine(remote.notice);
    const bool asksForLists = s_.incremental || cacheFolder || remote.setting;
    if (!writesLists) {
      if (asksForLists) console::printLine("cache: " + s_.dmdCmd + " writes no dependency list; building without it");
      cacheFolder.reset();
      remote.setting.reset();
    }
    const bool tracks = s_.incremental && writesLists;
    const bool cached = cacheFolder || remote.setting;
    const std::optional<std::string> oneCall = oneCallSwitch(dflags);
    if (oneCall) console::printLine("jobs: '" + *oneCall + "' needs one compiler call for each package");
    const std::optional<std::string> sideOutput = sideOutputSwitch(dflags);
    if (run_.verbose && sideOutput && cached) {
      console::printLine("cache: '" + *sideOutput +
                         "' writes more than each group's object: the groups compile, none is cached");
    }

    build_plan::Build b;
    b.compileFlag = s_.compileFlag;
    b.linkPieces = plan_inputs::linkPieces(s_.linkFlag);
    b.outputSwitch = "-of" + plan_inputs::quotedPath(layout_.target);
    // A source below the recipe's folder is named relative to it, where the
    // calls run, as dub names it: the compiler's messages and __FILE__ say
    // what they say in dub's build. (A library's group names its sources so
    // for -op as well, which puts each object below the group's folder.)
    const std::string& folder = layout_.folder;
    for (const std::string& source : layout_.sources) {
      const bool below = source.size() > folder.size() + 1 && source.compare(0, folder.size(), folder) == 0 &&
                         (source[folder.size()] == kSep || source[folder.size()] == '/');
      b.sourceEntries.push_back(source_walk::quoteSourcePath(below ? source.substr(folder.size() + 1) : source));
    }
    b.sourceLabels = layout_.labels;
    b.library = layout_.library;
    if (b.library) b.relativeSourceEntries = b.sourceEntries;
    b.outputLabel = layout_.targetLabel;
    b.stateDir = layout_.stateDir;
    b.stateDirRelative = layout_.stateDirRelative;
    b.outputDir = layout_.targetFolder;
    b.separator = kSep;
    b.objectExtension = platform::kObjectExtension;
    b.incremental = tracks || cached;
    b.cacheable = !sideOutput;
    b.quotePath = plan_inputs::quotedPath;
    const std::vector<build_plan::Package> packages = dub_plan::packages(layout_, oneCall.has_value());
    const build_plan::Plan plan = build_plan::make(b, packages, layout_.link);
    // Which package each group's call compiles.
    std::vector<std::size_t> packageOfCall;
    std::vector<groups::Group> allGroups;
    for (std::size_t p = 0; p < packages.size(); ++p) {
      for (const groups::Group& group : packages[p].groups) {
        packageOfCall.push_back(p);
        allGroups.push_back(group);
      }
    }

    makeFolders(layout_.stateDir);
    makeFolders(layout_.targetFolder);
    std::optional<platform::FileLock> lock =
        platform::FileLock::acquire(join(layout_.stateDir, kLockFile), [this] {
          console::printLine("Waiting for another build in " + layout_.stateDir);
          console::flush();
        });
    // A compiler left running by a run killed outright keeps the next one
    // waiting, rather than writing into its folder.
    if (lock) lock->shareWithPrograms();
    if (platform::interrupted()) return exit_status::kBuildFailed;
    for (const std::string& name :
         build_plan::staleFiles(platform::listDirectory(layout_.stateDir), allGroups, platform::kObjectExtension)) {
      platform::removeTree(join(layout_.stateDir, name));
    }
    platform::changeDirectory(layout_.folder);

    builder::Setup setup;
    setup.program = program;
    setup.compiler = compiler_;
    setup.root = layout_.folder;
    setup.sources = &layout_.sources;
    const std::vector<std::string> compiled = compiledNamedFiles();
    setup.compiledNamedFiles = compiled;
    setup.namedFiles = compiled;
    setup.namedFiles.insert(setup.namedFiles.end(), layout_.linkerFiles.begin(), layout_.linkerFiles.end());
    setup.outputs = {layout_.target};
    setup.library = layout_.library;
    setup.incremental = tracks;
    const unsigned jobs = s_.jobsValue.empty() ? 0 : s_.jobs.value_or(1);
    setup.atOnce = jobs == 0 ? platform::processorCount() : jobs;
    setup.fits = platform::commandLineFits;
    setup.verbose = run_.verbose;
    if (!platform::kWindowsPathRules && plan_inputs::writesLibrariesIntoObjects(compiler_) && !layout_.library) {
      setup.librariesOf = plan_inputs::librariesAskedFor;
    }
    // A package's pre-build commands run when a call of it is to run, and
    // the root's whenever a call is; its post-build commands after a good
    // final call, for the same packages.
    std::vector<bool> built(d_.packages.size(), false);
    bool ranAny = false;
    setup.beforeCalls = [&](const std::vector<const build_plan::Call*>& toRun) {
      ranAny = true;
      for (const build_plan::Call* call : toRun) {
        if (call == &*plan.final) {
          built.back() = true;
          continue;
        }
        built[packageOfCall[static_cast<std::size_t>(call - plan.groups.data())]] = true;
      }
      const auto wanted = [&built](std::size_t p) { return built[p]; };
      if (!runCommands(dub_description::CommandKind::preBuild, wanted)) return false;
      // What the commands wrote (a string import) is read by the calls, and
      // may be no input any record knows of yet: the calls start in a later
      // tick of the file system's clock, so that their records can tell it
      // from a change made while they ran.
      if (!dub_steps::commands(d_, dub_description::CommandKind::preBuild, {}, wanted).empty()) settleAfterCommands();
      return true;
    };

    std::optional<build_cache::Cache> cache;
    if (cached) {
      build_cache::Setup c;
      c.folder = cacheFolder;
      c.remote = remote.setting;
      c.limit = s_.cacheSize.value_or(cache_store::kDefaultSize);
      c.program = program;
      c.compiler = compiler_;
      // The compiler names its configuration file when started with the
      // root's switches, -v and no source.
      c.reportLine = program;
      for (const std::string& flag : layout_.switches.back()) c.reportLine += " " + flag;
      c.reportLine += " -v";
      c.outputOf = [this](const std::string& commandLine) -> std::optional<std::string> {
        run_.processes.start(0, commandLine);
        platform::ProcessSet::Ended ended = run_.processes.wait();
        if (ended.ending != platform::RunEnding::exited) return std::nullopt;
        return std::move(ended.output);
      };
      c.currentFolder = layout_.folder;
      c.namedFiles = compiled;
      cache.emplace(std::move(c));
      setup.cache = &*cache;
    }
    runner::ProcessRunner runner(run_.processes);
    const builder::Outcome outcome = builder::execute(plan, setup, runner);
    if (platform::interrupted()) return exit_status::kBuildFailed;
    if (outcome.failed) {
      closingLines();
      return exit_status::kBuildFailed;
    }
    copyFiles();
    if (ranAny && !runCommands(dub_description::CommandKind::postBuild, [&built](std::size_t p) { return built[p]; })) {
      if (platform::interrupted()) return exit_status::kBuildFailed;
      closingLines();
      return exit_status::kBuildFailed;
    }
    closingLines();
    return exit_status::kBuilt;
  }

  // The files the recipes ask every compiling call to be rebuilt for, and
  // the response files compileflag names.
  std::vector<std::string> compiledNamedFiles() const {
    std::vector<std::string> files = up_to_date::namedFiles(s_.compileFlag, {}, {});
    files.insert(files.end(), layout_.extraDependencyFiles.begin(), layout_.extraDependencyFiles.end());
    return files;
  }

  // The root's copyFiles beside the target, each copied when it is not
  // there, or is another size or older than what it copies.
  void copyFiles() const {
    const dub_steps::Lookup lookup = [](const std::string& path) {
      dub_steps::Entry entry;
      const std::optional<platform::FileInfo> info = platform::fileInfo(path);
      if (!info) return entry;
      if (info->kind == platform::FileInfo::Kind::file) entry.kind = dub_steps::Entry::Kind::file;
      if (info->kind == platform::FileInfo::Kind::directory) {
        entry.kind = dub_steps::Entry::Kind::folder;
        entry.names = platform::listDirectory(path);
      }
      return entry;
    };
    for (const auto& [from, to] : dub_steps::copies(d_.root().copyFiles, layout_.targetFolder, kSep, lookup)) {
      const std::optional<platform::FileInfo> source = platform::fileInfo(from);
      const std::optional<platform::FileInfo> target = platform::fileInfo(to);
      if (!source) continue;
      if (target && target->kind == platform::FileInfo::Kind::file && target->stamp.size == source->stamp.size &&
          target->stamp.time >= source->stamp.time) {
        continue;
      }
      const std::optional<std::string> bytes = platform::readWholeFile(from);
      if (!bytes) {
        console::printLine(from + ": cannot be read, not copied");
        continue;
      }
      makeFolders(parentOf(to));
      try {
        const std::string temporary = to + "." + platform::processTag() + ".tmp";
        platform::writeFile(temporary, *bytes);
        platform::renameFile(temporary, to);
      } catch (const Error& e) {
        console::printLine(e.message());
      }
    }
  }

  void closingLines() const {
    console::printLine("\nQuit now, files are generated in " + layout_.targetFolder);
  }

  const Run& run_;
  const Settings& s_;
  std::string folder_;    // the recipe's folder
  std::string compiler_;  // by its full path
  std::string dub_;
  bool described_ = false;  // dub described it in this run, its commands first
  dub_description::Description d_;
  dub_plan::Layout layout_;
};

}  // namespace

int run(const Run& run) { return DubRun(run).run(); }

}  // namespace dub_build
