#pragma once

#include <optional>
#include <string>
#include <vector>

#include "build_plan.h"
#include "exit_status.h"
#include "plan_inputs.h"
#include "platform_process.h"
#include "platform_types.h"
#include "settings.h"

namespace needed_builds {
struct AsNeeded;
}

// One build run, from its configuration file to its closing lines. The
// constructor that takes a configuration file name performs the whole run.
class PrjModel {
 public:
  // Builds the model with its defaults and does nothing else.
  struct NoRun {};

  // showCalls (--verbose): each call's command line, and why a call runs.
  // asNeeded: this run is a needed build of another (see needed_builds.h),
  // which builds what it needs and whose budget of calls it shares.
  explicit PrjModel(const std::string& configFile, bool showCalls = false,
                    needed_builds::AsNeeded* asNeeded = nullptr);
  explicit PrjModel(NoRun) {}
  PrjModel(const PrjModel&) = delete;
  PrjModel& operator=(const PrjModel&) = delete;
  virtual ~PrjModel() = default;

  // Sets LIB and makes sure settings.dmdCmd names a compiler; false after
  // its message when there is none.
  bool prepareEnvironment();
  bool locateCompiler();

  // Creates the output directory, enters workDir and runs the plan of the
  // run's choice (the one call, or groups side by side, then their link);
  // with incremental, only the calls whose records do not hold. True when
  // every call that started ended in time, or had no need to start.
  virtual bool build();

  int exitStatus() const { return exitStatus_; }

  Settings settings;
  // LIB as the run sets it for the compiler: the project's libraries first.
  std::string libPath{platform::kDefaultLibPath};
  // The sources the walk found, by their full paths, in walk order.
  std::vector<std::string> sources;
  bool verbose = false;

 protected:
  // The run sequence, from the two path lines to the closing lines.
  void run(const std::string& configFile);

  int exitStatus_ = exit_status::kBuilt;

 private:
  // The plan's inputs and which plan it is, made once the sources are
  // known; the lines that say why a build cannot be split follow the count.
  void choosePlan();

  // Keeps any other run out of the output directory (created here when
  // missing) until the lock goes away; prints that this run waits when
  // another holds it. Nothing when the lock file cannot be opened: the build
  // then goes on without it, and the compiler reports what keeps it from
  // writing there.
  std::optional<platform::FileLock> lockOutputDirectory() const;

  // The budget of calls shared with the run that needs this one; none for a
  // run the user started, or when that run's budget is gone.
  platform::CallBudget* budget() const;

  // The current folder when the run started, before any subdir.
  std::string startDir_;
  // What the run that started this one as its needed build hands on;
  // nothing for a run the user started.
  needed_builds::AsNeeded* asNeeded_ = nullptr;
  // Every program the run starts, so that one owner starts and stops them.
  platform::ProcessSet processes_;
  std::optional<plan_inputs::Inputs> inputs_;
  plan_inputs::Choice choice_;
};
