#include "dub_build.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "build_cache.h"
#include "build_plan.h"
#include "builder.h"
#include "console.h"
#include "dub_describe.h"
#include "dub_description.h"
#include "dub_plan.h"
#include "dub_steps.h"
#include "error.h"
#include "exit_status.h"
#include "files.h"
#include "incremental.h"
#include "jobs.h"
#include "needs.h"
#include "plan_inputs.h"
#include "platform_files.h"
#include "platform_system.h"
#include "remote_cache.h"
#include "runner.h"
#include "source_walk.h"
#include "up_to_date.h"

namespace dub_build {
namespace {

constexpr char kSep = platform::kPathSeparator;
constexpr std::string_view kLockFile = "quarvex.lock";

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

class DubRun {
 public:
  explicit DubRun(const Run& run) : run_(run), s_(run.settings) {}

  int run() {
    const std::string named = needs::join(s_.workDir, s_.dub, joinRules());
    if (!files::isFolder(named)) {
      console::printLine("dub=" + s_.dub + ": " + named + ": folder not found");
      return exit_status::kStoppedEarly;
    }
    // By the path dub itself names it by (dub=. is the project folder).
    folder_ = platform::canonicalPath(named).value_or(named);
    compiler_ = needs::join(s_.workDir, s_.dmdCmd, joinRules());
    if (std::optional<std::string> dub = dub_describe::locate(compiler_, s_.workDir)) {
      dub_ = std::move(*dub);
    } else {
      console::printLine("dub=" + s_.dub + ": dub not found beside " + s_.dmdCmd + " or on PATH");
      return exit_status::kStoppedEarly;
    }
    std::optional<dub_describe::Described> described =
        dub_describe::describe({s_, folder_, compiler_, dub_, run_.verbose, run_.processes});
    if (!described) return exit_status::kStoppedEarly;
    d_ = std::move(described->description);
    if (const std::optional<std::string> why = dub_plan::unbuildable(d_)) {
      console::printLine("dub=" + s_.dub + ": " + *why);
      return exit_status::kStoppedEarly;
    }
    // dub describe ran the commands that come before a description; a
    // description kept from before did not.
    if (!described->byDub && !runCommands(dub_description::CommandKind::preGenerate, [](std::size_t) { return true; })) {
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
  // Until what the commands wrote is past: later than a file written right
  // after they ended.
  void settleAfterCommands() const {
    const std::string stampFile = join(layout_.stateDir, "commands.stamp");
    incremental::waitUntilStampedAfter(incremental::startTime(stampFile), stampFile);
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
    // What a call looked for and did not find is in its list of imports.
    b.listsImports = b.incremental;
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

    files::makeFolders(layout_.stateDir);
    files::makeFolders(layout_.targetFolder);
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
    setup.dflags = platform::getEnv("DFLAGS").value_or("");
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
    // Its own jobs bound a needed build within the budget it shares.
    if (run_.budget != nullptr) setup.atOnce = std::min(setup.atOnce, run_.budget->calls());
    // What the calls at once may take, as the build starts.
    setup.memory = s_.memory ? s_.memory : platform::availableMemory();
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
    runner::ProcessRunner runner(run_.processes, run_.budget);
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
      files::makeFolders(parentOf(to));
      try {
        files::replace(to, *bytes);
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
  dub_description::Description d_;
  dub_plan::Layout layout_;
};

}  // namespace

int run(const Run& run) { return DubRun(run).run(); }

}  // namespace dub_build
