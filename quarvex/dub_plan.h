#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "build_plan.h"
#include "dub_description.h"

// A dub project as quarvex builds it: where each package's sources go, with
// which switches, into which groups, and how the final call makes the root's
// target. Pure: the description and the run's settings come in, the parts of
// the plan come out.
namespace dub_plan {

// What the run adds to the description.
struct Settings {
  std::string buildType;    // debug or release: part of the state folder's name
  std::string compileFlag;  // as written, to every call after the recipe's switches
  std::string linkFlag;     // its items to the final call, as -L<item>
  char separator = '/';
  std::string_view objectExtension = ".o";
};

// Why a description is none that quarvex builds: a root of type none,
// sourceLibrary or object, which links nothing. Nothing for the others.
std::optional<std::string> unbuildable(const dub_description::Description& description);

// The parts of the plan, for a description that unbuildable passes.
struct Layout {
  // The root's recipe folder, where every call runs (without the separator
  // dub ends it with).
  std::string folder;
  // What the build keeps: <folder>/.dub/quarvex/<configuration>-<build type>,
  // by its full path and relative to folder.
  std::string stateDir;
  std::string stateDirRelative;
  // The root's target, by its full path, its folder, and the final call's
  // label: relative to folder when below it.
  std::string target;
  std::string targetFolder;
  std::string targetLabel;
  // The root is a library (library or staticLibrary): the final call
  // archives the root's own objects, one member per module.
  bool library = false;

  // Every package's sources, in package order, by their full paths as dub
  // gives them; each with the package it is compiled with (an index into
  // the description's packages), its path relative to that package's folder
  // (what its groups are split by; a folded sourceLibrary's source as the
  // name of its own package, a separator and the path below that), and its
  // label: relative to folder when below it, else the name of the package
  // whose folder holds it, a colon, a blank and the path below that folder.
  std::vector<std::string> sources;
  std::vector<std::size_t> packageOf;
  std::vector<std::string> relative;
  std::vector<std::string> labels;

  // Each package's name, and the separator of every path here.
  std::vector<std::string> packageNames;
  char separator = '/';
  // The pieces before -c of each package's group calls: its switches as dub
  // gives them, and what dub adds (-m64 for dmd on 64-bit Windows,
  // -vcolumns), each one piece.
  std::vector<std::vector<std::string>> switches;
  build_plan::Link link;
  // The files the final call reads besides the objects (the root's linker
  // files), and those the recipes ask to rebuild for (extraDependencyFiles).
  std::vector<std::string> linkerFiles;
  std::vector<std::string> extraDependencyFiles;
};

// quotePath: a path or switch as one piece of the command line.
Layout layout(const dub_description::Description& description, const Settings& settings,
              const std::function<std::string(const std::string&)>& quotePath);

// Whether the switch is one that dub hands the link as well: for ldc
// (`compiler` "ldc") LDC's list, for the others dmd's (-g, -m64, -betterC,
// -L…, -defaultlib= and the like).
bool isLinkerFlag(std::string_view compiler, std::string_view flag);

// The groups of each package (indexes into layout.sources): its sources
// split by groups::split on their paths relative to its folder, in their
// byte order, never mixed with another package's; all of a package's
// sources in one group when onePerPackage (a switch that needs one call, as
// dub compiles each package in one). The ids tell packages apart.
std::vector<build_plan::Package> packages(const Layout& layout, bool onePerPackage);

}  // namespace dub_plan
