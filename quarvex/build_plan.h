#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "groups.h"

// Every build as data: the calls that compile, and, for a build in groups, a
// final call that links their objects (or archives them into a library). The
// design's one call is a plan of one compiling call that also links, and no
// final call. No processes and no files here: the builder starts what the
// plan says.
namespace build_plan {

// The files the calls keep for one output, in a folder of their own.
inline constexpr std::string_view kFinalName = "link";
inline constexpr std::string_view kDepsExtension = ".deps";
inline constexpr std::string_view kImportsExtension = ".imports";
inline constexpr std::string_view kRecordExtension = ".done";
inline constexpr std::string_view kResponseExtension = ".rsp";

// What the plan is made of: the one call's parts, as the command line holds
// them.
struct Build {
  std::string switchSet;                // with its leading blank
  std::string compileFlag;              // may be empty
  std::vector<std::string> linkPieces;  // each -L item
  std::string outputSwitch;             // the -of piece of the one call; empty without an output file
  std::string libFiles;                 // may be empty
  std::string extraObjs;                // may be empty
  std::vector<std::string> sourceEntries;  // as on the command line
  std::vector<std::string> sourceLabels;   // relative to the project folder (groups only)
  // A library: its groups write one object per source, so that the archive
  // holds a member per module, as the one call's does. They name their
  // sources relative to the project folder (as on the command line), since
  // the compilers put the object of a source given by its full path beside
  // the source.
  bool library = false;
  std::vector<std::string> relativeSourceEntries;  // a library's groups only
  std::string outputLabel;                 // the output, relative to it
  // The output's own folder, by its full path and relative to the project
  // folder, where the compiler runs.
  std::string stateDir;
  std::string stateDirRelative;
  // The output directory, likewise (the one call's response file lies there).
  std::string outputDir;
  std::string outputDirRelative;
  // The separator of every path the plan joins, and so of the pieces that
  // name the output's folder.
  char separator = '/';
  std::string_view objectExtension;  // ".obj" or ".o"
  // The calls write their dependency lists (incremental, or a cache).
  bool incremental = false;
  // Those calls also write the compiler's list of what they imported
  // (-deps=), which names the modules looked for and not found.
  bool listsImports = false;
  // What a group's call produces may be cached: it writes nothing but its
  // objects and its dependency list.
  bool cacheable = true;
  // A path as one piece of the command line (quoted when it must be).
  std::function<std::string(const std::string&)> quotePath;
};

struct Call {
  std::vector<std::string> pieces;  // after the program
  // The pieces that name files (sources, objects): a response file must be
  // able to carry each.
  std::vector<std::size_t> carried;
  // A group's pieces that name its own output files (-of or -od,
  // -makedeps= and -deps=), which another output of the same sources names
  // otherwise.
  std::vector<std::size_t> ownOutputs;
  std::string label;  // what the line before its output names
  std::string id;     // the group's name; kFinalName for the final call

  // How its output goes: live, each line shown as it comes, or collected
  // and shown whole once the call has ended, so that the lines of calls
  // side by side never mix.
  bool live = false;
  // Whether the line "[k/T] label" goes with its output: before the call
  // starts when it is live, above its output when collected. The one call
  // has none: its output is the run's.
  bool header = true;
  // Whether "Failed: <its command line>" follows its output when it failed.
  bool namesItself = true;
  // What it reads and so what its record holds: sources (its dependency
  // list), or the objects of the calls before it, and then the output it
  // made.
  enum class Reads { sources, objects };
  Reads reads = Reads::sources;
  // It makes the build's output (the program or library), which it also
  // links: the one call and the final call.
  bool makesOutput = false;
  // Whether the cache may keep what it produced: a group's call.
  bool cacheable = false;

  // Where the call's response file goes when its line does not fit: by its
  // full path, and as the compiler finds it.
  std::string responseFile;
  std::string responseFileRelative;
  // Its dependency list, its list of imports and its record (with
  // incremental; the final call has a record only, a call that lists no
  // imports no such list).
  std::string depsFile;
  std::string importsFile;
  std::string recordFile;
  // A group's object, by its full path; for a library's group, the folder
  // of its objects.
  std::string object;
  // The folder where the call writes objects it does not name one by one
  // (the one call's -od folder, the output directory); empty for the others.
  std::string objectFolder;
  // Every object a group's call writes, by its full path, in source order,
  // and the name each has in a cache entry: relative to the group's folder
  // for a library's group, else the object's file name, its parts separated
  // by '/' on both builds.
  std::vector<std::string> objects;
  std::vector<std::string> entryNames;
  std::vector<std::size_t> sources;  // the sources it compiles
};

// What a plan in groups keeps for the calls that it makes once the build
// knows what it runs: the parts of a group's call, and the final call with
// the objects that the groups have.
struct Parting {
  std::string stateDir;          // the output's folder, by its full path
  std::string stateDirRelative;  // the same, relative to the project folder
  char separator = '/';
  std::string_view objectExtension;
  bool library = false;
  std::function<std::string(const std::string&)> quotePath;
  // Where the groups' measurements are kept, by its full path.
  std::string measurements;
};

// groups: the calls that compile, a group each, or the one call alone; final
// links the groups' objects once they have all been compiled, and is no
// part of a one-call plan, nor is parting.
struct Plan {
  std::vector<Call> groups;
  std::optional<Call> final;
  std::optional<Parting> parting;
};

// The design's one call: its dependency list and record in the output's
// folder, its response file in the output directory.
Plan oneCall(const Build& build);

// A call for each group, then the final call.
Plan make(const Build& build, const std::vector<groups::Group>& groups);

// One package of a build made of several (a dub project): the calls of its
// groups compile with switches of its own, in place of the build's switch
// set, and no group holds sources of two packages.
struct Package {
  std::vector<std::string> switches;  // each one piece, quoted where it must be
  std::vector<groups::Group> groups;  // of the build's sources
};

// The final call of such a build: its switches, in place of the switch set,
// and what follows the objects, in place of libfiles and extraobjs (the
// linker's files, flags and libraries, which the GNU linkers read in order).
struct Link {
  std::vector<std::string> switches;
  std::vector<std::string> after;
};

// A call for each group of each package, in package order, each as make
// gives it but for its switches, then the final call, as make gives it but
// for the link's pieces. compileFlag goes to every call, after the
// package's switches, as make gives it to the groups and to the final call.
Plan make(const Build& build, const std::vector<Package>& packages, const Link& link);

// The k-th part (from 1) of a group's call, which compiles the group's
// sources at these positions of the group (in its order) with the group's
// switches: the group's pieces with only those sources, its own dependency
// list <id>-<k>.deps, list of imports <id>-<k>.imports (where the group has
// one) and response file <id>-<k>.rsp, and for a program its
// own object <id>-<k> (with the object extension); a library's part writes
// the objects of its sources into the group's folder, as the group's call
// does, under the same names. The objects of a group's parts are the
// group's objects as much as the one of its call: its record and its cache
// entry name whichever it has. A part keeps no record and no cache entry.
Call part(const Parting& parting, const Call& group, std::size_t k, const std::vector<std::size_t>& positions,
          std::string label);

// The objects of a program's group that are in the output's folder, given
// the names of the files there: the object of its call, else the objects
// of its parts from <id>-1 on, as far as they go; none when there is
// neither.
std::vector<std::string> objectsFound(const Parting& parting, const Call& group,
                                      const std::vector<std::string>& names);

// Where the objects that a cache entry of a program's group holds go, by
// their names in the entry: the object of the group's call, or the objects
// of its parts, <id>-1 to <id>-<p> each once, in any order (p from 2 to the
// group's sources), each given the path that the names say, in the order of
// the names; nothing for any other set of names.
std::optional<std::vector<std::string>> placeEntryObjects(const Parting& parting, const Call& group,
                                                          const std::vector<std::string>& names);

// The final call with these objects in place of the plan's, each quoted as
// a path.
Call withObjects(const Parting& parting, const Call& final, const std::vector<std::string>& objects);

// The entries of the output's folder, given by name, that belong to groups
// other than these: objects, dependency lists, lists of imports, records and
// response files named after a group or a part of one, and the folders of a
// library's groups.
std::vector<std::string> staleFiles(const std::vector<std::string>& names, const std::vector<groups::Group>& groups,
                                    std::string_view objectExtension);

}  // namespace build_plan
