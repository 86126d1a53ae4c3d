#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "build_cache.h"
#include "build_plan.h"
#include "runner.h"
#include "response_file.h"

// The life of every compiler call, for every plan: its start line made and
// checked, skipped while its record holds, its response file written, the
// wait for its inputs, its run, its output shown, its record written. The
// one call and a build in groups go through the same steps; only the plan
// differs.
namespace builder {

// What the builder needs of the run besides the plan.
struct Setup {
  std::string program;   // the compiler as the command line names it
  std::string compiler;  // its file, which every call reads
  std::string root;      // the project folder, where the calls run
  // DFLAGS as the compiler inherits it, which it reads as switches (the
  // import folders among them).
  std::string dflags;
  // The sources by their full paths, by the indexes that the calls hold;
  // they outlive the build.
  const std::vector<std::string>* sources = nullptr;
  // The files that the configuration names: all of them for a call that
  // links, those a compiling call reads for a group.
  std::vector<std::string> namedFiles;
  std::vector<std::string> compiledNamedFiles;
  // Where the output may land, and whether it is a library, which the final
  // call would add to rather than replace.
  std::vector<std::string> outputs;
  bool library = false;
  bool incremental = false;
  unsigned atOnce = 1;  // at most so many group calls at once, at least 1
  // What the group calls running at once may be expected to take, in bytes:
  // memory=, else what was available when the build started; nothing when
  // the system does not tell.
  std::optional<std::uint64_t> memory;
  // The libraries that the objects ask the linker for, which the final call
  // then names (-L-l<name>), as the one call does for the sources'
  // pragma(lib); none where the linker reads them from the objects itself.
  std::function<std::vector<std::string>(const std::vector<std::string>& objects)> librariesOf;
  // Each call's command line shown before its output, and why a call runs.
  bool verbose = false;
  // Where the groups' results are looked up and kept; none without a cache.
  build_cache::Cache* cache = nullptr;
  // Right before the first call of the build starts (never when every
  // record holds), given the calls to run, in plan order: what the run does
  // first (a recipe's commands). False stops the build before any call
  // starts, the hook having said why. The records are checked again after
  // it, since what it did may change what the calls read.
  std::function<bool(const std::vector<const build_plan::Call*>& toRun)> beforeCalls;
  response_file::Fits fits;
};

struct Outcome {
  // A call failed, or none could start.
  bool failed = false;
  // Every call that started ended in time, and none was kept from starting.
  bool ended = true;
};

// Runs the plan through runner: the groups' calls, at most setup.atOnce at a
// time, each shown once it has ended, then the final call live; or the one
// call live. The current directory is the project folder, where the plan's
// relative paths start.
Outcome execute(const build_plan::Plan& plan, const Setup& setup, runner::Runner& runner);

}  // namespace builder
