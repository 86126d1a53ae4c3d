#pragma once

#include <set>
#include <string>
#include <vector>

class PrjModel;

// The builds that a configuration's needs call for: each one the whole run
// of its own configuration file, in the folder that holds that file, in this
// process, one after the other, before the run that needs it goes on.
namespace needed_builds {

// What one run started by the user has built of what it needs, shared by
// every needed build below it, so that each file is built once.
struct Session {
  // The identities of the files whose runs are under way, from the user's
  // own file down to the one building now.
  std::vector<std::string> building;
  std::set<std::string> built;
  // --verbose, which every needed build shows as well.
  bool verbose = false;
};

// The paths that the configuration file at path needs, as its own run will
// read them, but silently: its last needs line, each item joined to its
// final project folder (the folder that holds the file, moved by each subdir
// line). None when the file cannot be read, or when a subdir line names no
// folder, since that run then stops with its own message before its needs.
std::vector<std::string> neededPaths(const std::string& path);

// Builds what the model's configuration needs, in order, each file's own
// needs first, skipping what the session has built; the model has read its
// configuration and stands in its final project folder, against which the
// items count. configFile and startDir are the run's configuration file as
// it was given and the folder the run started in. A run started by the user
// (no session) first checks the whole graph and stops at the first missing
// file or file that needs itself, before anything is built. Returns
// exit_status::kBuilt when the run goes on, else the status it ends with:
// kStoppedEarly for such trouble, or that of the first needed build that
// did not end with kBuilt, after which nothing more is built.
int buildFirst(const PrjModel& model, const std::string& configFile, const std::string& startDir, Session* session);

}  // namespace needed_builds
