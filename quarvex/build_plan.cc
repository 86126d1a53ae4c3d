/*
 * Turns the description of a build into compiler calls: either one call that compiles and links,
 * or group calls that make objects and a final call that links them. A call is a list of pieces
 * plus positions into it: carried for the pieces that name files, ownOutputs for a group's
 * switches that name its output files. Cutting a group into parts and swapping the final call's
 * objects work by these positions, so the order in which pieces are added matters. The remaining
 * functions match file names in the state folder to groups and their parts. Everything here
 * computes strings and lists; no file is opened.
 */
#include "build_plan.h"

#include <algorithm>
#include <unordered_set>
#include <utility>

#include "incremental.h"
#include "jobs.h"
#include "measurements.h"
#include "response_file.h"

namespace build_plan {
namespace {

// Puts in exactly one separator and adds the extension as it is, so folder comes without a
// trailing separator and extension with its dot: "out", '/', "ab", ".o" give "out/ab.o". A full
// file name is passed with an empty extension.
std::string inFolder(const std::string& folder, char separator, std::string_view name, std::string_view extension) {
  std::string path = folder;
  path.push_back(separator);
  path.append(name);
  path.append(extension);
  return path;
}

// The name of a group's k-th part, which names its files.
std::string partName(const std::string& id, std::size_t k) { return id + "-" + std::to_string(k); }

// The paths of one call's files in the output's folder.
void placeFiles(const Build& build, Call& call) {
  // The id must be set before this runs, since each path is made from it.
  call.responseFile = inFolder(build.stateDir, build.separator, call.id, kResponseExtension);
  call.responseFileRelative = inFolder(build.stateDirRelative, build.separator, call.id, kResponseExtension);
  call.depsFile = inFolder(build.stateDir, build.separator, call.id, kDepsExtension);
  call.recordFile = inFolder(build.stateDir, build.separator, call.id, kRecordExtension);
  if (build.listsImports) call.importsFile = inFolder(build.stateDir, build.separator, call.id, kImportsExtension);
}

// A piece that names a file, marked as one.
void addFilePiece(Call& call, std::string piece) {
  // Taken before the push, so it is the index of the piece about to be added. Inserting a piece in
  // front of it later would make the index point at the wrong one.
  call.carried.push_back(call.pieces.size());
  call.pieces.push_back(std::move(piece));
}

// What a call that links names before its -of piece and after its files:
// the switch set, compileflag and libfiles for the build's own calls.
struct LinkingParts {
  std::vector<std::string> before;
  std::vector<std::string> after;
};

LinkingParts ownLinkingParts(const Build& build) {
  LinkingParts parts;
  // The switch set brings its own leading blank, so the program is followed
  // by two on the command line.
  parts.before.push_back(build.switchSet);
  // Empty settings are left out, as each entry becomes a piece of its own on the command line.
  if (!build.compileFlag.empty()) parts.before.push_back(build.compileFlag);
  if (!build.libFiles.empty()) parts.after.push_back(build.libFiles);
  if (!build.extraObjs.empty()) parts.after.push_back(build.extraObjs);
  return parts;
}

// The pieces of a call that links, in the same order for the one call, whose
// files are the sources, and for the final call, whose files are the objects.
void addLinkingPieces(const Build& build, const LinkingParts& parts, const std::vector<std::string>& depsSwitches,
                      const std::vector<std::string>& files, Call& call) {
  std::vector<std::string>& pieces = call.pieces;
  pieces.reserve(files.size() + build.linkPieces.size() + parts.before.size() + parts.after.size() + 2);
  pieces.insert(pieces.end(), parts.before.begin(), parts.before.end());
  pieces.insert(pieces.end(), build.linkPieces.begin(), build.linkPieces.end());
  pieces.insert(pieces.end(), depsSwitches.begin(), depsSwitches.end());
  if (!build.outputSwitch.empty()) pieces.push_back(build.outputSwitch);
  // The files go in as one unbroken run, from carried.front() to carried.back(). withObjects
  // replaces that whole range, so no other piece may come between them.
  for (const std::string& file : files) addFilePiece(call, file);
  pieces.insert(pieces.end(), parts.after.begin(), parts.after.end());
}

// A library's object of a source: below the group's folder, at the path the
// source was given by, its extension the object's.
std::string libraryObject(const Build& build, const std::string& folder, const std::string& source) {
  std::string path = folder;
  path.push_back(build.separator);
  // Only the last extension is replaced: "src/a.d" below "out/g" becomes "out/g/src/a.o" where the
  // object extension is ".o". A source without a dot keeps its whole name and gets the extension
  // added.
  const std::size_t dot = source.rfind('.');
  path.append(source, 0, dot == std::string::npos ? source.size() : dot);
  path.append(build.objectExtension);
  return path;
}

// A group's call; leading: the pieces before -c.
Call groupCall(const Build& build, const std::vector<std::string>& leading, const groups::Group& group) {
  Call call;
  call.id = group.id;
  call.cacheable = build.cacheable;
  call.sources = group.members;
  placeFiles(build, call);
  // The group must have at least one member. Three members starting with a.d give the label "a.d
  // and 2 more".
  call.label = build.sourceLabels[group.members.front()];
  if (group.members.size() > 1) call.label += " and " + std::to_string(group.members.size() - 1) + " more";

  std::vector<std::string>& pieces = call.pieces;
  pieces = leading;
  pieces.emplace_back("-c");
  if (build.incremental) {
    // The index is noted before the piece is added, so that part() can find this switch and point
    // it at the part's own file.
    call.ownOutputs.push_back(pieces.size());
    pieces.push_back("-makedeps=" +
                     build.quotePath(inFolder(build.stateDirRelative, build.separator, group.id, kDepsExtension)));
    if (build.listsImports) {
      call.ownOutputs.push_back(pieces.size());
      pieces.push_back("-deps=" +
                       build.quotePath(inFolder(build.stateDirRelative, build.separator, group.id, kImportsExtension)));
    }
  }
  call.ownOutputs.push_back(pieces.size());
  if (build.library) {
    // The group's folder has the bare id as its name, without an extension; staleFiles tells it
    // from the group's files by the missing dot.
    call.object = inFolder(build.stateDir, build.separator, group.id, {});
    pieces.push_back("-od" + build.quotePath(call.object));
    // With -op the compiler keeps each source's path below the -od folder, so the objects' places
    // follow from the paths on the command line. libraryObject has to predict the same places.
    pieces.emplace_back("-op");
    for (const std::size_t source : group.members) {
      call.objects.push_back(libraryObject(build, call.object, build.sourceLabels[source]));
      // Cuts off the group's folder and the separator after it, then uses '/' whatever the
      // platform's separator is, so "src\a.o" and "src/a.o" get the same entry name.
      std::string name = call.objects.back().substr(call.object.size() + 1);
      std::replace(name.begin(), name.end(), build.separator, '/');
      call.entryNames.push_back(std::move(name));
      addFilePiece(call, build.relativeSourceEntries[source]);
    }
    return call;
  }
  // Outside a library all members go into one object, so objects and entryNames hold one element
  // however many sources there are. In a library they run parallel to sources instead.
  call.object = inFolder(build.stateDir, build.separator, group.id, build.objectExtension);
  call.objects.push_back(call.object);
  call.entryNames.push_back(group.id + std::string(build.objectExtension));
  pieces.push_back("-of" + build.quotePath(call.object));
  // The sources must stay the last pieces: part() copies everything before the first of them and
  // adds its own choice after that.
  for (const std::size_t source : group.members) addFilePiece(call, build.sourceEntries[source]);
  return call;
}

// The final call after the plan's groups.
void addFinalCall(const Build& build, const LinkingParts& parts, Plan& plan) {
  Call& final = plan.final.emplace();
  final.id = kFinalName;
  final.live = true;
  final.reads = Call::Reads::objects;
  final.makesOutput = true;
  final.label = build.outputLabel;
  placeFiles(build, final);
  // placeFiles filled these two in, but the final call is given no dependency switches below and
  // so writes neither file.
  final.depsFile.clear();
  final.importsFile.clear();
  std::vector<std::string> objects;
  // Reads the objects of the groups planned so far, so all groups must be in the plan before this
  // call is added. The objects keep the order of the groups.
  for (const Call& group : plan.groups) {
    for (const std::string& object : group.objects) objects.push_back(build.quotePath(object));
  }
  addLinkingPieces(build, parts, {}, objects, final);
}

// What cutting the plan's group calls into parts needs of the build.
void addParting(const Build& build, Plan& plan) {
  // Copies what part() and the object look-ups need, so they can run later from the plan without
  // the Build.
  Parting& parting = plan.parting.emplace();
  parting.stateDir = build.stateDir;
  parting.stateDirRelative = build.stateDirRelative;
  parting.separator = build.separator;
  parting.objectExtension = build.objectExtension;
  parting.library = build.library;
  parting.quotePath = build.quotePath;
  parting.measurements = inFolder(build.stateDir, build.separator, measurements::kFileName, {});
}

}  // namespace

Plan oneCall(const Build& build) {
  Plan plan;
  Call& call = plan.groups.emplace_back();
  call.label = build.outputLabel;
  call.live = true;
  call.header = false;
  call.namesItself = false;
  call.makesOutput = true;
  // The response file of the one call goes into the output's folder under a fixed name, while its
  // dependency and record files go into the state folder.
  call.responseFile = inFolder(build.outputDir, build.separator, response_file::kFileName, {});
  call.responseFileRelative = inFolder(build.outputDirRelative, build.separator, response_file::kFileName, {});
  call.depsFile = inFolder(build.stateDir, build.separator, incremental::kDepsFile, {});
  call.objectFolder = build.outputDir;
  call.recordFile = inFolder(build.stateDir, build.separator, incremental::kRecordFile, {});
  if (build.listsImports) call.importsFile = inFolder(build.stateDir, build.separator, incremental::kImportsFile, {});
  // The call compiles every source, so its sources are simply all indexes from 0.
  for (std::size_t i = 0; i < build.sourceEntries.size(); ++i) call.sources.push_back(i);

  std::vector<std::string> depsSwitches;
  // The paths above are set in either case; only an incremental build asks the compiler to write
  // the files. The switches use the relative folder, the call's own fields the other one, for the
  // same file names.
  if (build.incremental) {
    depsSwitches.push_back(
        "-makedeps=" + build.quotePath(inFolder(build.stateDirRelative, build.separator, incremental::kDepsFile, {})));
    if (build.listsImports) {
      depsSwitches.push_back(
          "-deps=" + build.quotePath(inFolder(build.stateDirRelative, build.separator, incremental::kImportsFile, {})));
    }
  }
  addLinkingPieces(build, ownLinkingParts(build), depsSwitches, build.sourceEntries, call);
  return plan;
}

Plan make(const Build& build, const std::vector<groups::Group>& groups) {
  Plan plan;
  // A group compiles objects only: the library, or the program's one main,
  // comes with the final call.
  std::vector<std::string> leading = {build.switchSet};
  // The groups get what jobs::forGroups leaves of compileflag, and no piece if that is empty. The
  // final call gets the whole flag through ownLinkingParts.
  if (const std::string compileFlag = jobs::forGroups(build.compileFlag); !compileFlag.empty()) {
    leading.push_back(compileFlag);
  }
  for (const groups::Group& group : groups) plan.groups.push_back(groupCall(build, leading, group));
  addFinalCall(build, ownLinkingParts(build), plan);
  addParting(build, plan);
  return plan;
}

Plan make(const Build& build, const std::vector<Package>& packages, const Link& link) {
  Plan plan;
  const std::string compileFlag = jobs::forGroups(build.compileFlag);
  for (const Package& package : packages) {
    // Each package compiles with its own switches in place of the build's switch set, so groups of
    // different packages can have different leading pieces.
    std::vector<std::string> leading = package.switches;
    if (!compileFlag.empty()) leading.push_back(compileFlag);
    for (const groups::Group& group : package.groups) plan.groups.push_back(groupCall(build, leading, group));
  }
  // The link's switches and trailing pieces stand in for the switch set, libfiles and extra
  // objects of ownLinkingParts. The link pieces and the output switch still come from the build,
  // through addLinkingPieces.
  LinkingParts parts{link.switches, link.after};
  if (!build.compileFlag.empty()) parts.before.push_back(build.compileFlag);
  addFinalCall(build, parts, plan);
  addParting(build, plan);
  return plan;
}

// Makes the k-th part of a group from the sources at the given positions. A position counts among
// the group's files, not its pieces: with files at pieces 4, 5 and 6, positions 0 and 2 take
// pieces 4 and 6, which become pieces 4 and 5 of the part. Each position must be below the number
// of the group's files; this isn't checked here.
Call part(const Parting& parting, const Call& group, std::size_t k, const std::vector<std::size_t>& positions,
          std::string label) {
  Call call;
  call.id = partName(group.id, k);
  call.label = std::move(label);
  call.responseFile = inFolder(parting.stateDir, parting.separator, call.id, kResponseExtension);
  call.responseFileRelative = inFolder(parting.stateDirRelative, parting.separator, call.id, kResponseExtension);
  // The sources come last in a group's call, after the pieces that name its
  // output files.
  const std::size_t firstSource = group.carried.empty() ? group.pieces.size() : group.carried.front();
  call.pieces.assign(group.pieces.begin(), group.pieces.begin() + static_cast<std::ptrdiff_t>(firstSource));
  // The leading pieces were copied from index 0 on, so the group's positions hold for the part
  // too.
  call.ownOutputs = group.ownOutputs;
  for (const std::size_t piece : group.ownOutputs) {
    std::string& own = call.pieces[piece];
    // The switches are told apart by the prefixes groupCall wrote, so a new spelling there needs
    // the same change here. Each is rewritten to a file named after the part, or parts running
    // side by side would write over each other's files.
    if (own.starts_with("-makedeps=")) {
      call.depsFile = inFolder(parting.stateDir, parting.separator, call.id, kDepsExtension);
      own = "-makedeps=" +
            parting.quotePath(inFolder(parting.stateDirRelative, parting.separator, call.id, kDepsExtension));
    } else if (own.starts_with("-deps=")) {
      call.importsFile = inFolder(parting.stateDir, parting.separator, call.id, kImportsExtension);
      own = "-deps=" +
            parting.quotePath(inFolder(parting.stateDirRelative, parting.separator, call.id, kImportsExtension));
    } else if (own.starts_with("-of")) {
      call.object = inFolder(parting.stateDir, parting.separator, call.id, parting.objectExtension);
      own = "-of" + parting.quotePath(call.object);
      call.objects.push_back(call.object);
      call.entryNames.push_back(call.id + std::string(parting.objectExtension));
    } else {
      // A library's group: the same folder and the same objects.
      call.object = group.object;
    }
  }
  for (const std::size_t at : positions) {
    addFilePiece(call, group.pieces[group.carried[at]]);
    call.sources.push_back(group.sources[at]);
    // Only a library has an object for each source. Otherwise the group's single object was
    // replaced by the part's own in the -of branch, and indexing by position would run past the
    // end.
    if (parting.library) {
      call.objects.push_back(group.objects[at]);
      call.entryNames.push_back(group.entryNames[at]);
    }
  }
  return call;
}

std::vector<std::string> objectsFound(const Parting& parting, const Call& group,
                                      const std::vector<std::string>& names) {
  const std::unordered_set<std::string_view> present(names.begin(), names.end());
  const std::string own = group.id + std::string(parting.objectExtension);
  // The object of the whole group wins over any parts lying beside it.
  if (present.contains(own)) return {inFolder(parting.stateDir, parting.separator, own, {})};
  std::vector<std::string> found;
  // Parts are counted from 1 up to the first one missing: with parts 1, 2 and 4 present, the paths
  // of 1 and 2 come back. With neither a whole object nor a part 1 the result is empty.
  for (std::size_t k = 1;; ++k) {
    const std::string name = partName(group.id, k) + std::string(parting.objectExtension);
    if (!present.contains(name)) return found;
    found.push_back(inFolder(parting.stateDir, parting.separator, name, {}));
  }
}

std::optional<std::vector<std::string>> placeEntryObjects(const Parting& parting, const Call& group,
                                                          const std::vector<std::string>& names) {
  const std::string extension(parting.objectExtension);
  const bool whole = names.size() == 1 && names.front() == group.id + extension;
  if (!whole) {
    // A group is cut into at least two parts and no more than it has sources, so a single part's
    // name or a longer list is refused.
    if (names.size() < 2 || names.size() > group.sources.size()) return std::nullopt;
    std::unordered_set<std::string> expected;
    // The names must be exactly parts 1 to n, in any order: for two names, parts 2 and 1 pass,
    // while 1 and 3 do not. A name with a folder in it matches none of them.
    for (std::size_t k = 1; k <= names.size(); ++k) expected.insert(partName(group.id, k) + extension);
    for (const std::string& name : names) {
      // Each of the expected names once: as many names as expected ones.
      if (expected.erase(name) == 0) return std::nullopt;
    }
  }
  // The paths keep the order of names, so the caller can pair them up by index.
  std::vector<std::string> paths;
  for (const std::string& name : names) paths.push_back(inFolder(parting.stateDir, parting.separator, name, {}));
  return paths;
}

Call withObjects(const Parting& parting, const Call& final, const std::vector<std::string>& objects) {
  Call call = final;
  // Without files there is no range to replace, and front() and back() below need at least one.
  if (final.carried.empty()) return call;
  // Both iterators point into final, not into the copy, so they stay valid while the copy's pieces
  // are rebuilt.
  const auto first = final.pieces.begin() + static_cast<std::ptrdiff_t>(final.carried.front());
  const auto after = final.pieces.begin() + static_cast<std::ptrdiff_t>(final.carried.back() + 1);
  call.pieces.assign(final.pieces.begin(), first);
  // The number of objects may differ from before, so the positions are collected anew: files at 3
  // and 4 replaced by three objects give 3, 4 and 5, and the pieces after them move up by one.
  call.carried.clear();
  for (const std::string& object : objects) addFilePiece(call, parting.quotePath(object));
  call.pieces.insert(call.pieces.end(), after, final.pieces.end());
  return call;
}

std::vector<std::string> staleFiles(const std::vector<std::string>& names, const std::vector<groups::Group>& groups,
                                    std::string_view objectExtension) {
  std::unordered_set<std::string_view> current;
  for (const groups::Group& group : groups) current.insert(group.id);
  // A group's name is 16 lowercase hex digits. A name of any other shape is never reported,
  // whatever its extension.
  const auto isGroupName = [](std::string_view stem) {
    return stem.size() == 16 && stem.find_first_not_of("0123456789abcdef") == std::string_view::npos;
  };
  // The group of a part's name, <id>-<k>; the name itself for any other.
  const auto groupOf = [](std::string_view stem) {
    // "0123456789abcdef-2" gives "0123456789abcdef", so the parts of a current group are kept with
    // it. If anything but digits follows the dash, the stem stays whole and then fails the length
    // test of isGroupName.
    const std::size_t dash = stem.find('-');
    const std::string_view k = dash == std::string_view::npos ? std::string_view() : stem.substr(dash + 1);
    const bool isPart = !k.empty() && k.find_first_not_of("0123456789") == std::string_view::npos;
    return isPart ? stem.substr(0, dash) : stem;
  };
  std::vector<std::string> stale;
  for (const std::string& name : names) {
    // The extension starts at the first dot, so a name with a further ending after one of the
    // known extensions is not taken for the build's own.
    const std::size_t dot = name.find('.');
    if (dot == std::string::npos) {
      // A library's group keeps its objects in a folder of its name.
      if (isGroupName(name) && !current.contains(name)) stale.push_back(name);
      continue;
    }
    const std::string_view stem = groupOf(std::string_view(name).substr(0, dot));
    const std::string_view extension = std::string_view(name).substr(dot);
    // A file is reported only if all three hold: a known extension, a group's name as its stem,
    // and no current group of that name.
    const bool ours = extension == objectExtension || extension == kDepsExtension || extension == kImportsExtension ||
                      extension == kRecordExtension || extension == kResponseExtension;
    if (ours && isGroupName(stem) && !current.contains(stem)) stale.push_back(name);
  }
  return stale;
}

}  // namespace build_plan
