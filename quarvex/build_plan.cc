#include "build_plan.h"

#include <unordered_set>

#include "jobs.h"

namespace build_plan {
namespace {

std::string inFolder(const std::string& folder, char separator, std::string_view name, std::string_view extension) {
  std::string path = folder;
  path.push_back(separator);
  path.append(name);
  path.append(extension);
  return path;
}

// The paths of one call's files in the output's folder.
void placeFiles(const Build& build, Call& call) {
  call.responseFile = inFolder(build.stateDir, build.separator, call.id, kResponseExtension);
  call.responseFileRelative = inFolder(build.stateDirRelative, build.separator, call.id, kResponseExtension);
  call.depsFile = inFolder(build.stateDir, build.separator, call.id, kDepsExtension);
  call.recordFile = inFolder(build.stateDir, build.separator, call.id, kRecordExtension);
}

Call groupCall(const Build& build, const std::string& compileFlag, const groups::Group& group) {
  Call call;
  call.id = group.id;
  call.sources = group.members;
  placeFiles(build, call);
  call.object = inFolder(build.stateDir, build.separator, group.id, build.objectExtension);
  call.label = build.sourceLabels[group.members.front()];
  if (group.members.size() > 1) call.label += " and " + std::to_string(group.members.size() - 1) + " more";

  std::vector<std::string>& pieces = call.pieces;
  pieces.push_back(build.switchSet);
  if (!compileFlag.empty()) pieces.push_back(compileFlag);
  pieces.emplace_back("-c");
  if (build.incremental) {
    pieces.push_back("-makedeps=" +
                     build.quotePath(inFolder(build.stateDirRelative, build.separator, group.id, kDepsExtension)));
  }
  pieces.push_back("-of" + build.quotePath(call.object));
  for (const std::size_t source : group.members) pieces.push_back(build.sourceEntries[source]);
  return call;
}

}  // namespace

Plan make(const Build& build, const std::vector<groups::Group>& groups) {
  Plan plan;
  // A group compiles objects only: the library is made by the final call.
  const std::string compileFlag = jobs::withoutLib(build.compileFlag);
  for (const groups::Group& group : groups) plan.groups.push_back(groupCall(build, compileFlag, group));

  Call& final = plan.final;
  final.id = kFinalName;
  final.label = build.outputLabel;
  placeFiles(build, final);
  final.depsFile.clear();
  std::vector<std::string>& pieces = final.pieces;
  pieces.push_back(build.switchSet);
  if (!build.compileFlag.empty()) pieces.push_back(build.compileFlag);
  pieces.insert(pieces.end(), build.linkPieces.begin(), build.linkPieces.end());
  pieces.push_back(build.outputSwitch);
  for (const Call& group : plan.groups) pieces.push_back(build.quotePath(group.object));
  if (!build.libFiles.empty()) pieces.push_back(build.libFiles);
  if (!build.extraObjs.empty()) pieces.push_back(build.extraObjs);
  return plan;
}

std::vector<std::string> staleFiles(const std::vector<std::string>& names, const std::vector<groups::Group>& groups,
                                    std::string_view objectExtension) {
  std::unordered_set<std::string_view> current;
  for (const groups::Group& group : groups) current.insert(group.id);
  const auto isGroupName = [](std::string_view stem) {
    return stem.size() == 16 && stem.find_first_not_of("0123456789abcdef") == std::string_view::npos;
  };
  std::vector<std::string> stale;
  for (const std::string& name : names) {
    const std::size_t dot = name.find('.');
    if (dot == std::string::npos) continue;
    const std::string_view stem = std::string_view(name).substr(0, dot);
    const std::string_view extension = std::string_view(name).substr(dot);
    const bool ours = extension == objectExtension || extension == kDepsExtension || extension == kRecordExtension ||
                      extension == kResponseExtension;
    if (ours && isGroupName(stem) && !current.contains(stem)) stale.push_back(name);
  }
  return stale;
}

}  // namespace build_plan
