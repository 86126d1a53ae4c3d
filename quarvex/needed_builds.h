#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "needs.h"
#include "platform_process.h"

class PrjModel;

// The builds that a configuration's needs call for. Each one is the whole
// run of its own configuration file, done as `quarvex <file>` started in the
// folder that holds the file would do it, by a copy of this program started
// there (a needed build): the current folder and the environment are one per
// process, and builds side by side each need their own. The run that the
// user started walks the whole graph first; then it starts the needed builds
// itself, each once, after everything it needs, directly or not, side by
// side where none needs the other, within its budget of calls, which they
// share; and it shows each one's lines whole once it has ended, in the order
// that builds one after the other would take.
namespace needed_builds {

// Set for the programs that a run starts as its needed builds: such a build
// prints no banner and leaves its needs to the run that started it. Never a
// word of the command line, which a user would type.
inline constexpr std::string_view kModeVariable = "QUARVEX_NEEDED_BUILD";

// What a needed build takes from the run that started it.
struct AsNeeded {
  // That run's budget of calls; none when it is gone (a build started by
  // hand with the variable set), which leaves the build its own jobs.
  std::optional<platform::CallBudget> budget;
};

// Whether this process is a needed build. The variable is removed, and the
// budget's with it, so that nothing this build starts sees them.
std::optional<AsNeeded> asNeeded();

// The files that the configuration file at path needs, as its own run will
// read them, but silently: its last needs line, each item as written and
// joined to its final project folder (the folder that holds the file, moved
// by each subdir line). None when the file cannot be read, or when a subdir
// line names no folder, since that run then stops with its own message
// before its needs.
std::vector<needs::Item> neededFiles(const std::string& path);

// Builds what the model's configuration needs, directly or not, through the
// run's process set; the model has read its configuration and stands in its
// final project folder, against which the items count. configFile and
// startDir are the run's configuration file as it was given and the folder
// the run started in. First checks the whole graph and stops at the first
// missing file or file that needs itself, before anything is built. The
// budget is the run's jobs value (0: every processor). Returns
// exit_status::kBuilt when the run goes on, else the status it ends with:
// kStoppedEarly for such trouble, kBuildFailed after an interrupt, or that
// of the first needed build that failed, after which nothing more starts
// and the builds running are waited for and shown.
int buildFirst(const PrjModel& model, const std::string& configFile, const std::string& startDir,
               platform::ProcessSet& processes);

}  // namespace needed_builds
