#pragma once

#include <optional>
#include <string>

#include "dub_description.h"
#include "platform_process.h"
#include "settings.h"

// What dub says of a project, for a run with dub=: dub found, started with no
// shell in the recipe's folder for the description and for the root's
// options, its error output shown; or, with incremental, the description kept
// from the last time, while nothing dub reads has changed (each call of dub
// costs as much as dub's own build that finds everything up to date).
namespace dub_describe {

// dub beside the compiler (dmd's own distribution carries dub.exe beside
// dmd.exe), else along PATH, by its full path; nothing when neither holds
// one. A relative PATH entry counts from projectFolder.
std::optional<std::string> locate(const std::string& compiler, const std::string& projectFolder);

struct Request {
  const Settings& settings;  // the build type, dubconfig, incremental
  std::string folder;        // the recipe's folder, as dub names it
  std::string compiler;      // by its full path
  std::string dub;           // by its full path
  bool verbose = false;      // dub's command lines, and why a kept description does not hold
  platform::ProcessSet& processes;
};

struct Described {
  dub_description::Description description;
  // dub described it in this run, and ran the recipes' preGenerateCommands
  // before; false for the description kept, whose commands did not run.
  bool byDub = false;
};

// The description; nothing after the lines that say why there is none (what
// dub printed and `dub describe failed with status <n>`, or the reader's
// message), or after an interrupt. A description that dub gave is kept, with
// incremental, unless anything it depends on changed while dub ran.
std::optional<Described> describe(const Request& request);

}  // namespace dub_describe
