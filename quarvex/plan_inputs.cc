/*
 * Turns the settings and the environment into what the planner, the builder and the cache work
 * from. Inputs is made first and settles the compiler's abilities, the cache and the number of
 * calls at once. choose then decides between one compiler call and groups, and plan turns that
 * choice into calls by way of build. builderSetup needs the finished plan, while cacheSetup needs
 * Inputs and a way to run a command line. An empty list of groups in a Choice means one call
 * throughout.
 */
#include "plan_inputs.h"

#include <algorithm>
#include <cctype>
#include <utility>

#include "command_line.h"
#include "error.h"
#include "files.h"
#include "jobs.h"
#include "needs.h"
#include "object_file.h"
#include "platform_files.h"
#include "platform_process.h"
#include "platform_system.h"
#include "search_path.h"
#include "source_walk.h"
#include "text.h"
#include "up_to_date.h"

namespace plan_inputs {
namespace {

constexpr char kSep = platform::kPathSeparator;

search_path::Rules pathRules() {
  return platform::kWindowsPathRules ? search_path::windowsRules(platform::isLeadByte) : search_path::posixRules();
}

bool hasBlank(std::string_view s) {
  return std::any_of(s.begin(), s.end(), [](char c) { return text::isBlank(c); });
}

// The last component of a path, as either build separates them.
std::string_view lastComponent(std::string_view path) {
  // A backslash is an ordinary character in a POSIX file name, so it separates just under Windows
  // rules.
  const std::size_t sep = path.find_last_of(platform::kWindowsPathRules ? "\\/" : "/");
  return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

// Whether the objects of a build in groups lose what the sources'
// pragma(lib) ask for. COFF objects carry them as linker directives, which
// every Windows linker follows; dmd and GDC drop them from ELF objects.
bool objectsLoseLibraries(std::string_view compiler) {
  return !platform::kWindowsPathRules && !writesLibrariesIntoObjects(compiler);
}

}  // namespace

std::vector<std::string> linkPieces(std::string_view linkFlag) {
  std::vector<std::string> pieces;
  // Each item gets its own -L, so that the compiler hands it on to the linker: two items give two
  // switches.
  for (const std::string& item : splitKeepingQuotes(linkFlag)) pieces.push_back("-L" + item);
  return pieces;
}

std::string quotedPath(const std::string& path) {
  // A double quote can be part of a POSIX file name but not of a Windows one, hence the extra test
  // there.
  const bool quote = hasBlank(path) || (!platform::kWindowsPathRules && path.find('"') != std::string::npos);
  return quote ? quoteArgument(path) : path;
}

bool writesLibrariesIntoObjects(std::string_view compiler) {
  std::string name(lastComponent(compiler));
  // tolower takes unsigned char values; a negative char from a non-ASCII name would be undefined
  // behaviour.
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Comparing the start lets endings such as .exe or a version pass: LDC2.EXE counts.
  return name.starts_with("ldmd2") || name.starts_with("ldc2");
}

bool writesDependencyLists(std::string_view compiler) {
  std::string name(lastComponent(compiler));
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  // Searched for anywhere in the name, as a cross compiler carries its target in front. A compiler
  // of any other name is taken to write the lists.
  return name.find("gdmd") == std::string::npos;
}

// Gathers the names object by object, in the order given and with duplicates kept. An object that
// throws Error while being read adds nothing, and the ones after it are still read.
std::vector<std::string> librariesAskedFor(const std::vector<std::string>& objects) {
  std::vector<std::string> libraries;
  for (const std::string& object : objects) {
    try {
      platform::InputFile file(object);
      const object_file::ReadAt readAt = [&file](std::uint64_t offset, std::size_t size) {
        std::string bytes(size, '\0');
        // Cut to the count really read: object_file tells a damaged or short file by getting fewer
        // bytes than it asked for.
        bytes.resize(file.readAt(offset, bytes.data(), size));
        return bytes;
      };
      for (std::string& name : object_file::dependentLibraries(readAt)) libraries.push_back(std::move(name));
    } catch (const Error&) {
      // A missing object fails the final call, which says so.
    }
  }
  return libraries;
}

std::optional<std::string> cacheFolderOf(const std::optional<std::string>& key, const std::string& startDir) {
  // The environment is consulted just when the key is absent. A key that is present but empty
  // therefore turns the cache off, even with QUARVEX_CACHE set.
  const std::optional<std::string> variable = key ? std::nullopt : platform::getEnv("QUARVEX_CACHE");
  const std::string value = key.value_or(variable.value_or(""));
  if (value.empty() || text::equalsIgnoreAsciiCase(value, "off")) return std::nullopt;
  const needs::Rules rules = platform::kWindowsPathRules ? needs::windowsRules() : needs::posixRules();
  // A relative folder is taken from startDir, not from the project's working folder.
  return needs::join(startDir, value, rules);
}

bool isLibraryBuild(std::string_view compileFlag) {
  const std::vector<std::string> words = text::splitItems(compileFlag);
  // The whole word must match, so a switch that merely begins with -lib does not make a library
  // build.
  return std::find(words.begin(), words.end(), "-lib") != words.end();
}

std::string compilerProgram(std::string_view compiler) {
  return hasBlank(compiler) ? quoteArgument(compiler) : std::string(compiler);
}

std::string outputSwitch(const Settings& settings, char separator) {
  std::string inOutputDir(1, separator);
  inOutputDir.append(settings.buildType).push_back(separator);
  inOutputDir.append(settings.outputFile);
  // A program's path starts at the current folder and a library's at workDir: with separator / and
  // build type release, app becomes -of./release/app for the one and workDir followed by
  // /release/app for the other. The quotes, if needed, go around the path and not around -of.
  return "-of" + quotedPath((isLibraryBuild(settings.compileFlag) ? settings.workDir : std::string(".")) + inOutputDir);
}

Sources::Sources(const std::vector<std::string>& walked, std::string root) : paths(walked), root_(std::move(root)) {
  entries.reserve(paths.size());
  // Entry i belongs to path i; the groups refer to sources by that position.
  for (const std::string& path : paths) entries.push_back(source_walk::quoteSourcePath(path));
}

const std::vector<std::string>& Sources::relative() const {
  // Worked out on the first call and kept, so later calls return the same vector. choose relies on
  // this when it holds views into its strings.
  if (relative_) return *relative_;
  const std::string prefix = root_ + kSep;
  std::vector<std::string>& relative = relative_.emplace();
  relative.reserve(paths.size());
  for (const std::string& path : paths) {
    // Every source lies below the project folder, where the walk began.
    relative.push_back(path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : path);
  }
  return relative;
}

Inputs::Inputs(const Settings& s, std::string lib, const std::vector<std::string>& walked, const std::string& startDir)
    : settings(s),
      libPath(std::move(lib)),
      sources(walked, s.workDir),
      program(compilerProgram(s.dmdCmd)),
      library(isLibraryBuild(s.compileFlag)),
      dflags(platform::getEnv("DFLAGS").value_or("")),
      writesDependencyLists(plan_inputs::writesDependencyLists(s.dmdCmd)) {
  // Without dependency lists a later build could not tell which imports a call read, so such a
  // compiler turns tracking off.
  tracks = s.tracksBuilds() && writesDependencyLists;
  const std::optional<std::string> value =
      remote_cache::chooseValue(s.remoteCacheValue, platform::getEnv(std::string(remote_cache::kVariable)));
  if (value) remote = remote_cache::parse(*value);
  cacheFolder = cacheFolderOf(s.cacheValue, startDir);
  if (!writesDependencyLists) {
    // Asked before the two resets drop the cache settings, so that choose can still tell the user
    // that a cache or tracking was wanted.
    listsMissed = s.tracksBuilds() || cached();
    cacheFolder.reset();
    remote.setting.reset();
  }
  // A cache builds in groups, as many at a time as there are processors
  // unless jobs says otherwise.
  const unsigned jobs = s.jobsValue.empty() && cached() ? 0 : s.jobs.value_or(1);
  // A count of 0 stands for the number of processors, whether it comes from jobs or from a cache
  // without jobs; with neither, one call runs at a time.
  atOnce = jobs == 0 ? platform::processorCount() : jobs;
}

std::string Inputs::outputDirectory() const { return settings.workDir + kSep + settings.buildType; }

std::string Inputs::stateDirRelative() const {
  // For build type debug and output file bin/app this gives debug/quarvex/app: folders in the
  // output file's name are left out.
  std::string dir = settings.buildType + kSep + "quarvex" + kSep;
  dir.append(lastComponent(settings.outputFile));
  return dir;
}

std::string Inputs::stateDir() const { return settings.workDir + kSep + stateDirRelative(); }

std::vector<std::string> Inputs::outputCandidates() const {
  const std::string path = outputDirectory() + kSep + settings.outputFile;
  std::vector<std::string> candidates = {path};
  // A name without a dot may get an extension from the compiler, so both forms are candidates: app
  // and app.exe for a Windows program, app and app.a for a POSIX library. A name such as app.bin
  // stands alone, and a dot in a folder's name does not count.
  if (lastComponent(settings.outputFile).find('.') == std::string_view::npos) {
    if (platform::kWindowsPathRules) {
      candidates.push_back(path + (library ? ".lib" : ".exe"));
    } else if (library) {
      candidates.push_back(path + ".a");
    }
  }
  return candidates;
}

std::vector<std::string> Inputs::namedFiles() const {
  return up_to_date::namedFiles(settings.compileFlag, settings.libFiles, settings.extraObjs,
                                up_to_date::LibraryPath{libPath, pathRules()});
}

// Leaves out the libraries and extra objects, which matter to the link but not to compiling a
// group.
std::vector<std::string> Inputs::compiledNamedFiles() const { return up_to_date::namedFiles(settings.compileFlag, {}, {}); }

build_plan::Build build(const Inputs& inputs, char separator) {
  const Settings& s = inputs.settings;
  build_plan::Build b;
  b.switchSet = s.isDebug ? kDebugSwitches : kReleaseSwitches;
  b.compileFlag = s.compileFlag;
  b.linkPieces = linkPieces(s.linkFlag);
  // Without an output file there is no -of, and the compiler picks the name itself.
  if (!s.outputFile.empty()) b.outputSwitch = outputSwitch(s, separator);
  b.libFiles = s.libFiles;
  b.extraObjs = s.extraObjs;
  b.sourceEntries = inputs.sources.entries;
  b.outputLabel = s.buildType + kSep + s.outputFile;
  b.stateDir = inputs.stateDir();
  b.stateDirRelative = inputs.stateDirRelative();
  // The relative state folder was joined with the platform's separator and is rewritten to the one
  // asked for; outputDir and stateDir keep the platform's.
  std::replace(b.stateDirRelative.begin(), b.stateDirRelative.end(), kSep, separator);
  b.outputDir = inputs.outputDirectory();
  b.outputDirRelative = s.buildType;
  b.separator = separator;
  b.objectExtension = platform::kObjectExtension;
  b.library = inputs.library;
  b.incremental = inputs.tracks;
  b.quotePath = quotedPath;
  return b;
}

// Every early return leaves groups empty, which plan reads as one call; where the user asked for
// something that cannot be had, a notice says why.
Choice choose(const Inputs& inputs) {
  const Settings& s = inputs.settings;
  Choice choice;
  if (!inputs.remote.notice.empty()) choice.notices.push_back(inputs.remote.notice);
  if (inputs.listsMissed) choice.notices.push_back("cache: " + s.dmdCmd + " writes no dependency list; building without it");
  // With a cache the groups are what it keeps, one or many, however many
  // compile at a time.
  const bool cached = inputs.cached();
  // An unset jobs is not equal to 1 and goes on to the groups, which atOnce then runs one at a
  // time.
  if (s.jobs == 1u && !cached) return choice;
  const std::vector<std::string>& relative = inputs.sources.relative();
  // Split in the byte order of the paths, each member then given back as
  // its place in the walk.
  std::vector<std::size_t> order(relative.size());
  for (std::size_t i = 0; i < order.size(); ++i) order[i] = i;
  std::sort(order.begin(), order.end(), [&relative](std::size_t a, std::size_t b) { return relative[a] < relative[b]; });
  std::vector<std::string_view> sorted;
  sorted.reserve(order.size());
  for (const std::size_t i : order) sorted.push_back(relative[i]);
  std::vector<groups::Group> groups = groups::split(sorted, kSep);
  for (groups::Group& group : groups) {
    // The split numbers members by sorted position. If the walk gave b.d, a.d, order is {1, 0}, so
    // member 0, a.d, becomes 1, its place in the walk.
    for (std::size_t& member : group.members) member = order[member];
  }
  // A single group saves nothing over one call, but a cache still needs it as the unit it keeps.
  if (groups.size() < 2 && !cached) return choice;
  if (s.outputFile.empty()) {
    // The compiler would name the program after a group's first source.
    choice.notices.emplace_back("jobs needs ouputfile: one compiler call");
    return choice;
  }
  // DFLAGS is read by the compiler as if written on the command line.
  for (const std::string_view switches : {std::string_view(s.compileFlag), std::string_view(inputs.dflags)}) {
    if (const std::optional<std::string> word = jobs::oneCallSwitch(switches)) {
      choice.notices.push_back("jobs: '" + *word + "' needs one compiler call");
      return choice;
    }
  }
  // A library build links nothing, so no request is lost there and the sources need not be read.
  if (objectsLoseLibraries(s.dmdCmd) && !inputs.library) {
    // Only the one call can link what the sources' pragma(lib) ask for.
    for (std::size_t i = 0; i < inputs.sources.paths.size(); ++i) {
      std::string text;
      try {
        text = files::read(inputs.sources.paths[i]);
      } catch (const Error&) {
        // The compiler reports what it cannot read.
        continue;
      }
      if (!jobs::asksForLibrary(text)) continue;
      choice.notices.push_back("jobs: pragma(lib) in " + relative[i] + " needs one compiler call");
      return choice;
    }
  }
  // Set last, after the checks that can still fall back to one call.
  choice.groups = std::move(groups);
  choice.sideOutput = jobs::sideOutputSwitch(s.compileFlag);
  // The compile flag is asked first; DFLAGS counts just when that names no such switch.
  if (!choice.sideOutput) choice.sideOutput = jobs::sideOutputSwitch(inputs.dflags);
  return choice;
}

build_plan::Plan plan(const Inputs& inputs, const Choice& choice) {
  build_plan::Build b = build(inputs);
  // A dependency list names only the files found: what the compiler looked
  // for and did not find is in its list of imports.
  b.listsImports = b.incremental;
  // Returns before the cache widens incremental, so one call has a dependency list just when
  // builds are tracked.
  if (choice.groups.empty()) return build_plan::oneCall(b);
  b.sourceLabels = inputs.sources.relative();
  // A cached call needs its dependency list, which its entry keeps.
  b.incremental = b.incremental || inputs.cached();
  b.listsImports = b.incremental;
  // A switch with side output keeps the groups' calls out of the cache, though they are still
  // compiled in groups.
  b.cacheable = !choice.sideOutput;
  if (b.library) {
    for (const std::string& path : b.sourceLabels) b.relativeSourceEntries.push_back(source_walk::quoteSourcePath(path));
  }
  return build_plan::make(b, choice.groups);
}

builder::Setup builderSetup(const Inputs& inputs, const build_plan::Plan& plan, bool verbose) {
  builder::Setup setup;
  setup.program = inputs.program;
  setup.compiler = inputs.settings.dmdCmd;
  setup.root = inputs.settings.workDir;
  setup.dflags = inputs.dflags;
  // A pointer into inputs, which must therefore outlive the setup.
  setup.sources = &inputs.sources.paths;
  setup.namedFiles = inputs.namedFiles();
  setup.compiledNamedFiles = inputs.compiledNamedFiles();
  setup.outputs = inputs.outputCandidates();
  setup.library = inputs.library;
  setup.incremental = inputs.tracks;
  // A plan without a final call is the single compiler call, so neither a number at once nor a
  // memory limit applies.
  setup.atOnce = plan.final ? inputs.atOnce : 1;
  // What the calls at once may take, as the build starts.
  if (plan.final) setup.memory = inputs.settings.memory ? inputs.settings.memory : platform::availableMemory();
  setup.fits = platform::commandLineFits;
  setup.verbose = verbose;
  // These are the ELF objects that carry library names which GNU linkers do not read; the builder
  // gets the function to fetch them for the link.
  if (!platform::kWindowsPathRules && writesLibrariesIntoObjects(inputs.settings.dmdCmd) && !inputs.library) {
    setup.librariesOf = librariesAskedFor;
  }
  return setup;
}

std::optional<build_cache::Setup> cacheSetup(
    const Inputs& inputs, std::function<std::optional<std::string>(const std::string& commandLine)> outputOf) {
  // Nothing is set up without a cache, which includes a compiler without dependency lists, as
  // Inputs dropped its cache settings.
  if (!inputs.cached()) return std::nullopt;
  const Settings& s = inputs.settings;
  build_cache::Setup c;
  c.folder = inputs.cacheFolder;
  c.remote = inputs.remote.setting;
  c.limit = s.cacheSize.value_or(cache_store::kDefaultSize);
  c.program = inputs.program;
  c.compiler = s.dmdCmd;
  // The compiler names its configuration file when started as the groups
  // are, with -v and no source.
  c.reportLine = c.program + std::string(s.isDebug ? kDebugSwitches : kReleaseSwitches);
  if (const std::string flags = jobs::forGroups(s.compileFlag); !flags.empty()) c.reportLine += " " + flags;
  c.reportLine += " -v";
  c.outputOf = std::move(outputOf);
  c.currentFolder = s.workDir;
  c.namedFiles = inputs.compiledNamedFiles();
  // The folder above the state folders of the single outputs, shared by those of one build type.
  c.stateFolder = inputs.outputDirectory() + kSep + "quarvex";
  return c;
}

}  // namespace plan_inputs
