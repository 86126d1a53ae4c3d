#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// What `dub describe` says of a dub project, read into what quarvex builds:
// the packages in the order they are built, each with the switches of its
// compiler calls, and the variables dub gives the commands of a recipe. Pure:
// the texts dub printed come in, a model or an Error comes out.
//
// Read with dub 1.27 in mind: its JSON's `targets` hold what dub compiles
// with, each a package with an output (the sourceLibrary and none packages it
// depends on folded in), but leave the build options empty; those come from
// a second call, `dub describe --data=options --data-list`, which names the
// root's options alone. A dependency's options are worked out from the root's
// list by dub's own rules (see Package::options).
namespace dub_description {

// dub's target types; their numbers are those dub writes in `targets`.
enum class TargetType { autodetect, none, executable, library, sourceLibrary, dynamicLibrary, staticLibrary, object };

// dub's own name of the type ("staticLibrary").
std::string_view targetTypeName(TargetType type);

using Variables = std::vector<std::pair<std::string, std::string>>;

// One of dub's targets: one package with an output, compiled on its own with
// its own switches. A sourceLibrary dependency is no package of its own here:
// its sources, versions and paths are in each dependent's lists, as dub
// compiles them, and its name in `folded`. A none package compiles nothing
// and is folded the same way (its dependencies become its dependent's); a
// root of type none is kept, with no sources, so that its dependencies have
// something to be built for.
struct Package {
  std::string name;
  std::string version;        // "~master" for a path dependency that names none
  std::string folder;         // the recipe's folder, as dub writes it (with a trailing separator)
  std::string configuration;  // the package's configuration
  // As dub builds it: a dependency's library is a staticLibrary, a library
  // root too; dub's description says "library" only of the recipe.
  TargetType targetType = TargetType::autodetect;
  std::string targetPath;      // absolute
  std::string targetName;
  std::string targetFileName;  // "liblib.a", "app.exe"; empty for none
  std::string workingDirectory;
  std::string mainSourceFile;
  std::vector<std::string> folded;        // sourceLibrary and none packages folded in, in dub's order
  std::vector<std::string> dependencies;  // the packages this one links, by name, in dub's order

  // Everything dub hands the compiler among its source files but the
  // linker files, absolute, in dub's order.
  std::vector<std::string> sources;
  // Libraries and objects that the recipes name among their source files
  // (.a .o .so .dylib on POSIX, .lib .obj .res .def on Windows), those of
  // static-library dependencies included, for the final call.
  std::vector<std::string> linkerFiles;
  // The archives dub itself would build for the dependencies and link: the
  // JSON's `linkerFiles`. quarvex links their objects instead; kept to be
  // told apart, never to be linked.
  std::vector<std::string> dependencyArchives;

  std::vector<std::string> importPaths;
  std::vector<std::string> stringImportPaths;
  std::vector<std::string> versions;  // the Have_<package> ones included
  std::vector<std::string> debugVersions;
  std::vector<std::string> dflags;  // as written, after dub took out those it reads as options
  std::vector<std::string> lflags;
  std::vector<std::string> libs;
  std::vector<std::string> copyFiles;  // absolute
  // Files that a compile reads besides the sources: inputs of a build record.
  std::vector<std::string> importFiles;
  std::vector<std::string> stringImportFiles;
  std::vector<std::string> extraDependencyFiles;

  // With dub's variables expanded and $$ turned into $, as dub describe
  // gives them.
  std::vector<std::string> preGenerateCommands;
  std::vector<std::string> preBuildCommands;
  std::vector<std::string> postBuildCommands;

  Variables environments;  // for the commands and the compiler calls alike
  Variables buildEnvironments;
  Variables preGenerateEnvironments;
  Variables preBuildEnvironments;
  Variables postBuildEnvironments;

  // dub's build options in effect, by dub's names, in dub's order
  // ("debugMode", "debugInfo", "warningsAsErrors"). The root's are the
  // options list as dub printed it. A dependency's follow dub 1.27: its
  // recipe's own options, those of the packages that link it which dub hands
  // down (debugMode, releaseMode, debugInfo, inline, warnings,
  // deprecationErrors and the like, never optimize, unittests or betterC),
  // the build type's (never unittests), then its own buildRequirements
  // (allowWarnings turns -w into -wi; by default warnings are errors). The
  // build type's options are read off the root's list: those of the root's
  // recipe and those its requirements add are taken out, unless dub's build
  // type of that name has them.
  std::vector<std::string> options;
};

struct Description {
  std::string rootPackage;
  std::string configuration;  // the root's, dub's choice or the one asked for
  std::string buildType;
  std::string compiler;  // dub's name of the compiler ("dmd", "ldc")
  std::vector<std::string> architecture;
  std::vector<std::string> platform;  // "windows", "linux", "posix"
  bool windows = false;               // the platform holds "windows"
  bool posix = false;                 // the platform holds "posix"

  // What a build compiles, dependencies first, each once, the root last. A
  // root of type library or staticLibrary is alone here, as dub builds none
  // of its dependencies for it.
  std::vector<Package> packages;

  // Every package of the description, folded ones included, in dub's order
  // (the root first); for DUB_PACKAGES_USED and <NAME>_PACKAGE_DIR.
  std::vector<std::pair<std::string, std::string>> allPackages;  // name, folder

  // The root recipe's own targetType, targetPath and targetName, as dub
  // hands them to commands (DUB_ROOT_PACKAGE_TARGET_TYPE and so on).
  std::string rootRecipeTargetType;
  std::string rootRecipeTargetPath;
  std::string rootRecipeTargetName;

  const Package& root() const { return packages.back(); }
};

// The model of what `dub describe` printed (describeJson) and of what
// `dub describe --data=options --data-list` printed (optionsList: option
// names separated by line ends or blanks; ignored for a root of type none,
// for which dub prints no list). Throws Error, with a message that says what
// is wrong, for anything that is not such a description: text that is not
// JSON, a field missing or of the wrong kind, a target type dub does not
// know (a number or a name), an unknown option, a dependency that names no
// target, a cycle, no targets at all (which dub describe prints, with status
// 0, when its build set-up failed: `dub build` names the cause).
Description parse(std::string_view describeJson, std::string_view optionsList);

// The switches that dub's name of a build option stands for with dmd and
// ldmd2, as dub maps them (none for pic off POSIX). Empty for a name that is
// none of dub's options.
std::vector<std::string_view> optionSwitches(std::string_view option, bool posix);

// The switches of a package's compiling calls, in this order: -version=...,
// -debug=..., -I..., -J..., the options' switches (each once), then the
// dflags as written.
std::vector<std::string> compileSwitches(const Description& description, const Package& package);

// What a recipe's commands run with, beside dub's description.
struct Tools {
  std::string compiler;         // the compiler as dub was told it (DC)
  std::string dub;              // dub's path (DUB, DUB_EXE)
  std::string frontendVersion;  // D_FRONTEND_VER, "2100"; left out when empty
};

enum class CommandKind { preGenerate, preBuild, postBuild };

// The variables dub adds to the environment of a package's commands, in a
// fixed order, each name once (a recipe's environments last, over dub's).
// dub 1.27's own list, with values from the description (paths absolute
// where dub's are relative to its working folder; SOURCE_FILES without the
// archives of dependencies that quarvex does not make), and the documented
// recipe variables PACKAGE_DIR, ROOT_PACKAGE_DIR, <NAME>_PACKAGE_DIR and DUB
// (dub puts them in a command's text only). DFLAGS and LFLAGS are left out:
// a dub started by a command would take DFLAGS for its build type.
Variables commandEnvironment(const Description& description, const Package& package, CommandKind kind,
                             const Tools& tools);

// The variables dub adds to the environment of a package's compiler calls:
// its environments, then its buildEnvironments.
Variables compilerEnvironment(const Package& package);

// "Package <name> <version>: <n> sources", with ", configuration <config>"
// for the root when its configuration is not defaultConfiguration.
std::string packageLine(const Description& description, const Package& package,
                        std::string_view defaultConfiguration);

}  // namespace dub_description
