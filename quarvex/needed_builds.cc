#include "needed_builds.h"

#include <algorithm>
#include <optional>
#include <string_view>

#include "console.h"
#include "error.h"
#include "needs.h"
#include "platform_files.h"
#include "platform_system.h"
#include "platform_types.h"
#include "prj_model.h"
#include "settings.h"

namespace needed_builds {

namespace {

needs::Rules rules() { return platform::kWindowsPathRules ? needs::windowsRules() : needs::posixRules(); }


// The identity of a needed file: its canonical path, or, for an entry that
// does not resolve (a dangling link), the path itself, which its run then
// refuses as it refuses any file it cannot read.
std::optional<std::string> identify(const std::string& path) {
  if (!platform::exists(path)) return std::nullopt;
  return platform::canonicalPath(path).value_or(path);
}

// Runs the configuration at path as `quarvex <name>` started in its folder
// would, within the session, and puts back what that run changes in this
// process (the current folder, LIB), so that nothing of it reaches the run
// that needs it. An Error that passes ends the whole run, which then needs
// neither.
int buildOne(const std::string& path, const std::string& id, Session& session) {
  const needs::Place place = needs::placeOf(path, rules());
  const std::string folder = platform::currentDirectory();
  const std::optional<std::string> lib = platform::getEnv("LIB");
  platform::changeDirectory(place.folder);
  session.building.push_back(id);
  int status = exit_status::kBuilt;
  {
    const PrjModel needed(place.name, session);
    status = needed.exitStatus();
  }
  session.building.pop_back();
  session.built.insert(id);
  if (lib) {
    platform::setEnv("LIB", *lib);
  } else {
    platform::unsetEnv("LIB");
  }
  platform::changeDirectory(folder);
  return status;
}

}  // namespace

std::vector<std::string> neededPaths(const std::string& path) {
  // Its run starts there, and takes the folder's name as the system gives it.
  const std::string start = needs::placeOf(path, rules()).folder;
  Settings s;
  s.workDir = platform::canonicalPath(start).value_or(start);
  if (!settings::load(s, path, settings::Mode::ahead)) return {};
  std::vector<std::string> paths;
  for (const std::string& item : s.needs) paths.push_back(needs::join(s.workDir, item, rules()));
  return paths;
}

int buildFirst(const PrjModel& model, const std::string& configFile, const std::string& startDir, Session* session) {
  const std::vector<std::string>& needed = model.settings.needs;
  if (needed.empty()) return exit_status::kBuilt;
  std::vector<std::string> paths;
  for (const std::string& item : needed) paths.push_back(needs::join(model.settings.workDir, item, rules()));

  Session own;
  if (session == nullptr) {
    const std::string self = needs::join(startDir, configFile, rules());
    const std::string id = identify(self).value_or(self);
    if (const std::optional<std::string> trouble = needs::check(id, paths, {identify, neededPaths})) {
      console::printLine(*trouble);
      return exit_status::kStoppedEarly;
    }
    own.building.push_back(id);
    own.verbose = model.verbose;
    session = &own;
  }

  for (std::size_t i = 0; i < paths.size(); ++i) {
    // The check saw the whole graph before the first build; these catch a
    // file that a build before changed.
    const std::optional<std::string> id = identify(paths[i]);
    if (!id) {
      console::printLine(needs::missingLine(paths[i]));
      return exit_status::kStoppedEarly;
    }
    if (session->built.contains(*id)) continue;
    const auto again = std::find(session->building.begin(), session->building.end(), *id);
    if (again != session->building.end()) {
      std::vector<std::string> cycle(again, session->building.end());
      cycle.push_back(*id);
      console::printLine(needs::cycleLine(cycle));
      return exit_status::kStoppedEarly;
    }
    console::printLine(needs::buildingLine(needed[i]));
    const int status = buildOne(paths[i], *id, *session);
    if (status != exit_status::kBuilt) return status;
  }
  return exit_status::kBuilt;
}

}  // namespace needed_builds
