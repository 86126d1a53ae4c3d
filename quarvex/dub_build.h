#pragma once

#include <string>

#include "platform_process.h"
#include "settings.h"

// A run of a configuration with dub, after the compiler search: dub found
// beside the compiler or along PATH; the project described by dub (or, with
// incremental, the description kept from the last time, while nothing dub
// reads has changed); a line for each package; the recipes' commands; every
// package built in groups with the engine of any build (incremental, the
// caches, the lock); the copies the recipe asks for; the closing lines.
namespace dub_build {

struct Run {
  // The run's configuration, settings.dmdCmd the compiler found and
  // settings.workDir the project folder, which the dub key counts from.
  const Settings& settings;
  // The folder the run started in, against which a relative cache folder
  // counts.
  std::string startDir;
  bool verbose = false;
  // Every program the run starts.
  platform::ProcessSet& processes;
  // The budget of calls shared with the run that needs this one; none for a
  // run the user started.
  platform::CallBudget* budget = nullptr;
};

// Everything from right after "Build <type> version" to the closing lines;
// the exit status the run ends with. An interrupt ends it early, with
// nothing more printed: platform::interrupted() then says so.
int run(const Run& run);

}  // namespace dub_build
