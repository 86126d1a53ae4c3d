#include "prj_model.h"

#include <algorithm>
#include <string>
#include <utility>

#include "build_cache.h"
#include "builder.h"
#include "compiler_search.h"
#include "console.h"
#include "dub_build.h"
#include "error.h"
#include "memory_gate.h"
#include "needed_builds.h"
#include "platform_files.h"
#include "platform_system.h"
#include "runner.h"
#include "search_path.h"
#include "source_walk.h"

namespace {

constexpr char kSep = platform::kPathSeparator;

// In the output directory; it stays there, empty, between runs.
constexpr std::string_view kLockFile = "quarvex.lock";

search_path::Rules pathRules() {
  return platform::kWindowsPathRules ? search_path::windowsRules(platform::isLeadByte) : search_path::posixRules();
}

compiler_search::ProgramNames programNames() {
  return platform::kWindowsPathRules ? compiler_search::windowsNames() : compiler_search::posixNames();
}

// Creates the folder when nothing stands there; a folder that cannot be
// created shows when the compiler cannot write into it, which it reports
// better than we could.
void makeFolder(const std::string& path) {
  try {
    if (!platform::exists(path)) platform::createDirectory(path);
  } catch (const Error&) {
  }
}

}  // namespace

PrjModel::PrjModel(const std::string& configFile, bool showCalls, needed_builds::AsNeeded* asNeeded)
    : verbose(showCalls), asNeeded_(asNeeded) {
  run(configFile);
}

platform::CallBudget* PrjModel::budget() const {
  return asNeeded_ != nullptr && asNeeded_->budget ? &*asNeeded_->budget : nullptr;
}

void PrjModel::run(const std::string& configFile) {
  console::printLine("Execute Path : \"" + platform::programPath() + "\"");
  settings.workDir = platform::currentDirectory();
  console::printLine("Current Path : \"" + settings.workDir + "\"");
  startDir_ = settings.workDir;

  if (!settings::load(settings, configFile)) {
    exitStatus_ = exit_status::kStoppedEarly;
    return;
  }
  if (!settings.jobs) {
    console::printLine("jobs must be a whole number: '" + settings.jobsValue + "'");
    exitStatus_ = exit_status::kStoppedEarly;
    return;
  }
  if (!settings.cacheSize) {
    console::printLine(cache_store::sizeError(settings.cacheSizeValue));
    exitStatus_ = exit_status::kStoppedEarly;
    return;
  }
  if (!settings.memoryValue.empty() && !settings.memory) {
    console::printLine(memory_gate::sizeError(settings.memoryValue));
    exitStatus_ = exit_status::kStoppedEarly;
    return;
  }
  // A configuration that stops the run stops it before anything it needs;
  // a needed build's needs are the run's that started it.
  if (asNeeded_ == nullptr) {
    if (const int status = needed_builds::buildFirst(*this, configFile, startDir_, processes_);
        status != exit_status::kBuilt) {
      exitStatus_ = status;
      return;
    }
  }
  if (!prepareEnvironment()) {
    exitStatus_ = exit_status::kStoppedEarly;
    return;
  }
  console::printLine("Build " + settings.buildType + " version");
  if (!settings.dub.empty()) {
    // The sources, the switches and the output come from the recipe.
    exitStatus_ = dub_build::run({settings, startDir_, verbose, processes_, budget()});
    if (platform::interrupted()) {
      console::printLine("Build interrupted");
      exitStatus_ = exit_status::kBuildFailed;
    }
    return;
  }

  source_walk::Walk walk(settings.workDir,
                         {settings.excludedFiles, settings.excludedFileItems,
                          source_walk::resolveExcludedDirs(settings.workDir, settings.excludedDirItems),
                          settings.excludedDirItems});
  try {
    walk.collect(settings.workDir);
  } catch (const Error& e) {
    // The walk ends at the first unreadable entry; what it found still builds.
    console::printLine(e.message());
  }
  walk.reportUnusedExclusions();
  sources = walk.takeSources();
  console::printLine("Total source files " + std::to_string(sources.size()));
  if (sources.empty()) {
    // A file that only builds what it needs has done its work.
    const bool onlyNeeds = !settings.needs.empty();
    console::printLine(onlyNeeds ? "Nothing to build of its own" : "No D source file found. Quit now");
    exitStatus_ = onlyNeeds ? exit_status::kBuilt : exit_status::kStoppedEarly;
    return;
  }

  if (settings.incremental && settings.outputFile.empty()) {
    console::printLine("incremental needs ouputfile: building everything");
  }
  // The notices of a build that cannot be split come right after the count.
  choosePlan();
  std::optional<platform::FileLock> lock = lockOutputDirectory();
  // A compiler left running by a run killed outright keeps the next one
  // waiting, rather than writing into its folder.
  if (lock) lock->shareWithPrograms();
  if (!platform::interrupted() && !build()) exitStatus_ = exit_status::kBuildFailed;
  if (platform::interrupted()) {
    // Stopped part way: no file was generated that the closing lines could
    // name.
    console::printLine("Build interrupted");
    exitStatus_ = exit_status::kBuildFailed;
    return;
  }

  console::printLine("\nQuit now, files are generated in " + settings.workDir + kSep + settings.buildType);
  if (settings.outputFile.empty()) {
    console::printLine("Since you didn't specify an output file name,");
    console::printLine("The output file is generated in " + settings.workDir);
  }
}

bool PrjModel::prepareEnvironment() {
  const std::optional<std::string> inherited = platform::getEnv("LIB");
  if (inherited && !inherited->empty()) {
    libPath.push_back(platform::kPathListSeparator);
    libPath.append(*inherited);
  }
  platform::setEnv("LIB", libPath);

  std::string& dmdCmd = settings.dmdCmd;
  if (!dmdCmd.empty()) {
    // A name without a path is looked up as the system would start it, so
    // that dmdcmd=ldmd2 never runs another compiler that the search finds
    // first.
    std::optional<std::string> found = compiler_search::locateConfigured(
        dmdCmd, programNames(), pathRules(), platform::getEnv("PATH"), platform::isPlainFile, platform::exists);
    if (found && *found == dmdCmd) return true;
    if (found) {
      dmdCmd = std::move(*found);
      console::printLine("Dmd.exe Path : \"" + dmdCmd + "\"");
      return true;
    }
    const std::string configured = std::move(dmdCmd);
    dmdCmd.clear();
    console::printLine("The dmd.exe you specified not exists");
    console::printLine("dmdcmd=" + configured + " names nothing: searching for a compiler instead");
  }
  return locateCompiler();
}

bool PrjModel::locateCompiler() {
  const compiler_search::Order order{platform::kCompilerName, platform::kFallbackCompiler, platform::kOtherDrivers,
                                     pathRules()};
  std::optional<std::string> found =
      compiler_search::locate(order, platform::getEnv("PATH"), platform::isPlainFile, platform::exists);
  if (!found) {
    console::printLine("can't locate dmd.exe in your system");
    console::printLine(platform::kNoCompilerHint);
    return false;
  }
  settings.dmdCmd = std::move(*found);
  console::printLine("Dmd.exe Path : \"" + settings.dmdCmd + "\"");
  return true;
}

void PrjModel::choosePlan() {
  inputs_.emplace(settings, libPath, sources, startDir_);
  // Its own jobs bound a needed build within the budget it shares.
  if (const platform::CallBudget* shared = budget()) inputs_->atOnce = std::min(inputs_->atOnce, shared->calls());
  choice_ = plan_inputs::choose(*inputs_);
  for (const std::string& notice : choice_.notices) console::printLine(notice);
  if (verbose && choice_.sideOutput && inputs_->cached()) {
    console::printLine("cache: '" + *choice_.sideOutput +
                       "' writes more than each group's object: the groups compile, none is cached");
  }
}

std::optional<platform::FileLock> PrjModel::lockOutputDirectory() const {
  const std::string folder = inputs_->outputDirectory();
  makeFolder(folder);
  return platform::FileLock::acquire(folder + kSep + std::string(kLockFile), [&folder] {
    console::printLine("Waiting for another build in " + folder);
    console::flush();
  });
}

bool PrjModel::build() {
  if (!inputs_) choosePlan();
  const plan_inputs::Inputs& inputs = *inputs_;
  const build_plan::Plan plan = plan_inputs::plan(inputs, choice_);
  makeFolder(inputs.outputDirectory());
  if (inputs.tracks || plan.final) {
    makeFolder(inputs.outputDirectory() + kSep + "quarvex");
    makeFolder(inputs.stateDir());
  }
  if (plan.final) {
    // Objects and records of groups that are no more would only pile up.
    const std::string stateDir = inputs.stateDir();
    for (const std::string& name :
         build_plan::staleFiles(platform::listDirectory(stateDir), choice_.groups, platform::kObjectExtension)) {
      platform::removeTree(stateDir + kSep + name);
    }
  }
  platform::changeDirectory(settings.workDir);

  builder::Setup setup = plan_inputs::builderSetup(inputs, plan, verbose);
  std::optional<build_cache::Cache> cache;
  if (plan.final) {
    if (std::optional<build_cache::Setup> cached =
            plan_inputs::cacheSetup(inputs, [this](const std::string& commandLine) -> std::optional<std::string> {
              processes_.start(0, commandLine);
              platform::ProcessSet::Ended ended = processes_.wait();
              // Whatever its status: with no source, the compilers end with 1.
              if (ended.ending != platform::RunEnding::exited) return std::nullopt;
              return std::move(ended.output);
            })) {
      cache.emplace(std::move(*cached));
      setup.cache = &*cache;
    }
  }
  runner::ProcessRunner runner(processes_, budget());
  const builder::Outcome outcome = builder::execute(plan, setup, runner);
  exitStatus_ = outcome.failed ? exit_status::kBuildFailed : exit_status::kBuilt;
  return outcome.ended;
}
