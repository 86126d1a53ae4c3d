#include "prj_model.h"

#include <algorithm>
#include <cctype>
#include <memory>
#include <string>

#include "build_plan.h"
#include "build_cache.h"
#include "builder.h"
#include "cache_store.h"
#include "command_line.h"
#include "compiler_search.h"
#include "console.h"
#include "error.h"
#include "exclusion.h"
#include "files.h"
#include "jobs.h"
#include "needed_builds.h"
#include "needs.h"
#include "object_file.h"
#include "remote_cache.h"
#include "response_file.h"
#include "runner.h"
#include "search_path.h"
#include "text.h"
#include "up_to_date.h"

namespace {

constexpr char kSep = platform::kPathSeparator;

// In the output directory; it stays there, empty, between runs.
constexpr std::string_view kLockFile = "quarvex.lock";

search_path::Rules pathRules() {
  return platform::kWindowsPathRules ? search_path::windowsRules(platform::isLeadByte) : search_path::posixRules();
}

exclusion::Rules exclusionRules() {
  return platform::kWindowsPathRules ? exclusion::windowsRules() : exclusion::posixRules();
}

compiler_search::ProgramNames programNames() {
  return platform::kWindowsPathRules ? compiler_search::windowsNames() : compiler_search::posixNames();
}

bool isTrue(std::string_view value) {
  return text::equalsIgnoreAsciiCase(value, "1") || text::equalsIgnoreAsciiCase(value, "true");
}

bool isFalse(std::string_view value) {
  return text::equalsIgnoreAsciiCase(value, "0") || text::equalsIgnoreAsciiCase(value, "false");
}


void printNotice(const ConfigPlace& place, std::string_view notice) {
  if (place.line == 0) {
    console::printLine(notice);
    return;
  }
  std::string line(place.file);
  line.append(": line ").append(std::to_string(place.line)).append(": ").append(notice);
  console::printLine(line);
}

// An on/off setting: on for 1 or true; off for anything else, which, unless
// it is 0 or false, is likely a mistake (yes, or a comment after the value)
// and says so.
bool readSwitch(std::string_view key, std::string_view value, const ConfigPlace& place) {
  if (isTrue(value)) return true;
  if (!isFalse(value)) {
    std::string notice = "'";
    notice.append(value).append("' is neither 1 nor true, so ").append(key).append(" is off");
    printNotice(place, notice);
  }
  return false;
}

bool hasBlank(std::string_view s) {
  for (const char c : s) {
    if (text::isBlank(c)) return true;
  }
  return false;
}

// Whether any entry matches; with used given, marks every entry that does
// rather than stopping at the first.
template <typename Matches>
bool anyEntry(const std::vector<std::string>& entries, const Matches& matches, std::vector<bool>* used) {
  bool any = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!matches(entries[i])) continue;
    if (used == nullptr) return true;
    (*used)[i] = true;
    any = true;
  }
  return any;
}

// A path as one piece of the command line: quoted as the compiler path is
// when it holds a blank; on POSIX also when it holds a double quote, which
// the split would take away.
std::string quotedPath(const std::string& path) {
  const bool quote = hasBlank(path) || (!platform::kWindowsPathRules && path.find('"') != std::string::npos);
  return quote ? quoteArgument(path) : path;
}

// The last component of a path, as either build separates them.
std::string_view lastComponent(std::string_view path) {
  const std::size_t sep = path.find_last_of(platform::kWindowsPathRules ? "\\/" : "/");
  return sep == std::string_view::npos ? path : path.substr(sep + 1);
}

// Creates the folder when nothing stands there; a folder that cannot be
// created shows when the compiler cannot write into it, which it reports
// better than we could.
void makeFolder(const std::string& path) {
  try {
    if (!platform::exists(path)) platform::createDirectory(path);
  } catch (const Error&) {
  }
}

// What the objects ask the linker for through pragma(lib), as LDC writes it
// into ELF objects.
std::vector<std::string> librariesAskedFor(const std::vector<std::string>& objects) {
  std::vector<std::string> libraries;
  for (const std::string& object : objects) {
    try {
      for (std::string& name : object_file::dependentLibraries(files::read(object))) libraries.push_back(std::move(name));
    } catch (const Error&) {
      // A missing object fails the final call, which says so.
    }
  }
  return libraries;
}

}  // namespace

std::optional<std::pair<std::string_view, std::string_view>> parseConfigLine(std::string_view line) {
  line = text::trim(line);
  if (line.empty() || line.front() == '#') return std::nullopt;
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos || eq == 0 || eq + 1 == line.size()) return std::nullopt;
  return std::pair{line.substr(0, eq), line.substr(eq + 1)};
}

bool isSourceFileName(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 2 != name.size()) return false;
  return name.back() == 'd' || name.back() == 'D';
}

std::string quoteSourcePath(std::string_view path, bool escape) {
  if (escape) return quoteArgument(path);
  std::string entry = "\"";
  entry.append(path);
  entry.push_back('"');
  return entry;
}

PrjModel::PrjModel(const std::string& configFile, bool showCalls) : verbose(showCalls) { run(configFile); }

PrjModel::PrjModel(const std::string& configFile, needed_builds::Session& session)
    : verbose(session.verbose), session_(&session) {
  run(configFile);
}

void PrjModel::run(const std::string& configFile) {
  console::printLine("Execute Path : \"" + platform::programPath() + "\"");
  workDir = platform::currentDirectory();
  console::printLine("Current Path : \"" + workDir + "\"");
  startDir_ = workDir;

  if (!loadConfig(configFile)) {
    exitStatus_ = exit_status::kStoppedEarly;
    return;
  }
  if (!jobs) {
    console::printLine("jobs must be a whole number: '" + jobsValue + "'");
    exitStatus_ = exit_status::kStoppedEarly;
    return;
  }
  if (!cacheSize) {
    console::printLine(cache_store::sizeError(cacheSizeValue));
    exitStatus_ = exit_status::kStoppedEarly;
    return;
  }
  // A configuration that stops the run stops it before anything it needs.
  if (const int status = needed_builds::buildFirst(*this, configFile, startDir_, session_);
      status != exit_status::kBuilt) {
    exitStatus_ = status;
    return;
  }
  if (!prepareEnvironment()) {
    exitStatus_ = exit_status::kStoppedEarly;
    return;
  }
  console::printLine("Build " + buildType + " version");

  resolveExcludedDirs();
  try {
    collectSources(workDir);
  } catch (const Error& e) {
    // The walk ends at the first unreadable entry; what it found still builds.
    console::printLine(e.message());
  }
  reportUnusedExclusions();
  console::printLine("Total source files " + std::to_string(sourceFiles.size()));
  if (sourceFiles.empty()) {
    console::printLine("No D source file found. Quit now");
    exitStatus_ = exit_status::kStoppedEarly;
    return;
  }

  if (incremental && outputFile.empty()) console::printLine("incremental needs ouputfile: building everything");
  // The notices of a build that cannot be split come right after the count.
  const std::vector<groups::Group> groups = buildGroups();
  std::optional<platform::FileLock> lock = lockOutputDirectory();
  // A compiler left running by a run killed outright keeps the next one
  // waiting, rather than writing into its folder.
  if (lock) lock->shareWithPrograms();
  if (!platform::interrupted() && !(groups.empty() ? build() : buildInGroups(groups))) {
    exitStatus_ = exit_status::kBuildFailed;
  }
  if (platform::interrupted()) {
    // Stopped part way: no file was generated that the closing lines could
    // name.
    console::printLine("Build interrupted");
    exitStatus_ = exit_status::kBuildFailed;
    return;
  }

  console::printLine("\nQuit now, files are generated in " + workDir + kSep + buildType);
  if (outputFile.empty()) {
    console::printLine("Since you didn't specify an output file name,");
    console::printLine("The output file is generated in " + workDir);
  }
}

bool PrjModel::loadConfig(const std::string& fileName) {
  if (fileName.empty()) return true;
  std::optional<platform::InputFile> file;
  try {
    file.emplace(fileName);
  } catch (const Error&) {
    // Missing, a directory or no access: the user sees one message for all.
    console::printLine("file '" + fileName + "' not found");
    return false;
  }
  return readConfig([&file](char* buffer, std::size_t size) { return file->read(buffer, size); }, fileName);
}

bool PrjModel::readConfig(const ConfigReader& read, std::string_view fileName) {
  constexpr std::size_t kChunk = 64 * 1024;
  const std::unique_ptr<char[]> buffer(new char[kChunk]);
  text::LineSplitter splitter;
  std::size_t lineNumber = 0;
  const auto onLine = [this, fileName, &lineNumber](std::string_view line) {
    applyConfigLine(line, ConfigPlace{fileName, ++lineNumber});
  };
  // The first bytes wait until there are enough of them to tell whether the
  // file begins with a byte-order mark, however the reads cut the file.
  std::string head;
  bool headPassed = false;
  const auto passHead = [&] {
    std::string_view rest(head);
    if (rest.starts_with(text::kByteOrderMark)) rest.remove_prefix(text::kByteOrderMark.size());
    splitter.feed(rest, onLine);
    headPassed = true;
  };
  try {
    for (;;) {
      const std::size_t n = read(buffer.get(), kChunk);
      if (n == 0) break;
      const std::string_view chunk(buffer.get(), n);
      if (headPassed) {
        splitter.feed(chunk, onLine);
        continue;
      }
      head.append(chunk);
      if (head.size() >= text::kByteOrderMark.size()) passHead();
    }
    if (!headPassed) passHead();
    splitter.finish(onLine);
  } catch (const Error& e) {
    console::printLine(e.message());
    return false;
  }
  buildType = isDebug ? "debug" : "release";
  return true;
}

void PrjModel::applyConfigLine(std::string_view line, const ConfigPlace& place) {
  if (const auto setting = parseConfigLine(line)) applySetting(setting->first, setting->second, place);
}

void PrjModel::applySetting(std::string_view rawKey, std::string_view rawValue, const ConfigPlace& place) {
  const std::string_view key = text::trim(rawKey);
  const std::string_view value = text::trim(rawValue);
  const auto is = [key](std::string_view name) { return text::equalsIgnoreAsciiCase(key, name); };

  if (is("extraobjs")) {
    extraObjs = value;
  } else if (is("libfiles")) {
    libFiles = value;
  } else if (is("debug")) {
    isDebug = readSwitch("debug", value, place);
  } else if (is("incremental")) {
    incremental = readSwitch("incremental", value, place);
  } else if (is("jobs")) {
    jobsValue = value;
    jobs = jobs::parse(value);
  } else if (is("cache")) {
    cacheValue = value;
  } else if (is("remotecache")) {
    remoteCacheValue = value;
  } else if (is("cachesize")) {
    cacheSizeValue = value;
    cacheSize = cache_store::parseSize(value);
  } else if (is("compileflag")) {
    compileFlag = value;
  } else if (is("dmdcmd")) {
    dmdCmd = value;
  } else if (is("ouputfile") || is("outputfile")) {
    outputFile = value;
  } else if (is("linkflag")) {
    linkFlag = value;
  } else if (is("excludedfiles")) {
    excludedFileItems = text::splitItems(value);
    excludedFiles = excludedFileItems;
    normalizeExcludedFiles();
  } else if (is("excludeddir")) {
    excludedDirItems = text::splitItems(value);
  } else if (is("needs")) {
    needs = needs::splitList(value);
  } else if (is("subdir")) {
    if (workDir.empty()) workDir = platform::currentDirectory();
    std::string moved = workDir + kSep;
    moved.append(value);
    // Entered at once: later lines, the compiler search and the build all
    // work from the new directory.
    platform::changeDirectory(moved);
    workDir = std::move(moved);
  } else {
    std::string notice = "unknown key '";
    notice.append(key).append("', line ignored");
    printNotice(place, notice);
  }
}

void PrjModel::normalizeExcludedFiles() {
  for (std::string& entry : excludedFiles) {
    std::optional<std::string_view> extension;
    for (std::size_t i = entry.size(); i > 0; --i) {
      const char c = entry[i - 1];
      if (c == '\\' || c == ':') break;
      if (c == '.') {
        extension = std::string_view(entry).substr(i);
        break;
      }
    }
    if (extension == "d") continue;
    entry.append(!entry.empty() && entry.back() == '.' ? "d" : ".d");
  }
}

bool PrjModel::prepareEnvironment() {
  const std::optional<std::string> inherited = platform::getEnv("LIB");
  if (inherited && !inherited->empty()) {
    libPath.push_back(platform::kPathListSeparator);
    libPath.append(*inherited);
  }
  platform::setEnv("LIB", libPath);

  if (!dmdCmd.empty()) {
    // A name without a path is looked up as the system would start it, so
    // that dmdcmd=ldmd2 never runs another compiler that the search finds
    // first.
    std::optional<std::string> found = compiler_search::locateConfigured(
        dmdCmd, programNames(), pathRules(), platform::getEnv("PATH"), platform::isPlainFile, platform::exists);
    if (found && *found == dmdCmd) return true;
    if (found) {
      dmdCmd = std::move(*found);
      console::printLine("Dmd.exe Path : \"" + dmdCmd + "\"");
      return true;
    }
    const std::string configured = std::move(dmdCmd);
    dmdCmd.clear();
    console::printLine("The dmd.exe you specified not exists");
    console::printLine("dmdcmd=" + configured + " names nothing: searching for a compiler instead");
  }
  return locateCompiler();
}

bool PrjModel::locateCompiler() {
  const compiler_search::Order order{platform::kCompilerName, platform::kFallbackCompiler, platform::kOtherDrivers,
                                     pathRules()};
  std::optional<std::string> found =
      compiler_search::locate(order, platform::getEnv("PATH"), platform::isPlainFile, platform::exists);
  if (!found) {
    console::printLine("can't locate dmd.exe in your system");
    console::printLine(platform::kNoCompilerHint);
    return false;
  }
  dmdCmd = std::move(*found);
  console::printLine("Dmd.exe Path : \"" + dmdCmd + "\"");
  return true;
}

void PrjModel::resolveExcludedDirs() {
  excludedDirs.clear();
  for (const std::string& item : excludedDirItems) {
    std::string path = workDir + kSep;
    path.append(exclusion::folderItem(item, exclusionRules()));
    excludedDirs.push_back(std::move(path));
  }
}

void PrjModel::collectSources(const std::string& dir) {
  usedFileEntries_.assign(excludedFiles.size(), false);
  usedDirEntries_.assign(excludedDirs.size(), false);
  std::vector<platform::FolderId> walking;
  if (const std::optional<platform::FolderId> id = platform::folderId(dir)) walking.push_back(*id);
  walkFolder(dir, walking);
}

void PrjModel::walkFolder(const std::string& dir, std::vector<platform::FolderId>& walking) {
  struct Folder {
    std::string path;
    platform::Attributes attributes;
  };
  // The files are taken in listing order first, and the folders kept, with
  // what their one query said, for the walk below them.
  std::vector<Folder> folders;
  for (const platform::DirectoryEntry& entry : platform::scanDirectory(dir)) {
    const std::string& name = entry.name;
    std::string path = dir + kSep + name;
    // An entry that cannot be queried ends the walk where it stands.
    if (entry.errorReason) throw fileSystemError(path, *entry.errorReason);
    if (entry.attributes.directory) {
      folders.push_back({std::move(path), entry.attributes});
    } else if (!matchFile(name, path, &usedFileEntries_) && isSourceFileName(name)) {
      if (entry.attributes.linkToNothing) {
        console::printLine(path + ": link to nothing, left out");
      } else {
        sourceFiles.push_back(quoteSourcePath(path));
      }
    }
  }
  for (const Folder& folder : folders) {
    if (matchFolder(folder.path, &usedDirEntries_)) continue;
    // A folder whose identity cannot be read is walked as any other: a loop
    // through it then ends where the system refuses the grown path.
    const std::optional<platform::FolderId> id = platform::folderId(folder.path, folder.attributes);
    if (id && std::find(walking.begin(), walking.end(), *id) != walking.end()) {
      console::printLine(folder.path + ": link loop, not walked");
      continue;
    }
    if (id) walking.push_back(*id);
    walkFolder(folder.path, walking);
    if (id) walking.pop_back();
  }
}

bool PrjModel::isExcludedFile(std::string_view name, std::string_view path) const {
  return matchFile(name, path, nullptr);
}

bool PrjModel::isExcludedDir(std::string_view path) const { return matchFolder(path, nullptr); }

bool PrjModel::matchFile(std::string_view name, std::string_view path, std::vector<bool>* used) const {
  const auto matches = [&](const std::string& entry) {
    return exclusion::excludesFile(entry, name, path, workDir, exclusionRules());
  };
  return anyEntry(excludedFiles, matches, used);
}

bool PrjModel::matchFolder(std::string_view path, std::vector<bool>* used) const {
  const auto matches = [&](const std::string& entry) { return exclusion::matches(entry, path, exclusionRules()); };
  return anyEntry(excludedDirs, matches, used);
}

void PrjModel::reportUnusedExclusions() const {
  const auto report = [](const char* key, const std::vector<std::string>& items, const std::vector<bool>& used) {
    for (std::size_t i = 0; i < items.size() && i < used.size(); ++i) {
      if (!used[i]) console::printLine(std::string(key) + " item '" + items[i] + "' matched nothing");
    }
  };
  report("excludeddir", excludedDirItems, usedDirEntries_);
  report("excludedfiles", excludedFileItems, usedFileEntries_);
}

std::vector<std::string> PrjModel::commandPieces(char separator) const {
  return std::move(build_plan::oneCall(planBuild(separator)).groups.front().pieces);
}

build_plan::Build PrjModel::planBuild(char separator) const {
  build_plan::Build b;
  b.switchSet = isDebug ? debugFlags : releaseFlags;
  b.compileFlag = compileFlag;
  b.linkPieces = linkPieces();
  if (!outputFile.empty()) b.outputSwitch = outputSwitch(separator);
  b.libFiles = libFiles;
  b.extraObjs = extraObjs;
  b.sourceEntries = sourceFiles;
  b.outputLabel = buildType + kSep + outputFile;
  b.stateDir = stateDir();
  b.stateDirRelative = stateDirRelative();
  std::replace(b.stateDirRelative.begin(), b.stateDirRelative.end(), kSep, separator);
  b.outputDir = outputDirectory();
  b.outputDirRelative = buildType;
  b.separator = separator;
  b.objectExtension = platform::kObjectExtension;
  b.library = isLibraryBuild(compileFlag);
  b.incremental = tracksBuilds();
  b.quotePath = quotedPath;
  return b;
}

std::string PrjModel::compilerProgram() const {
  // Bare, a path with a blank would be cut in two, or on Windows start a
  // program named by its prefix (C:\Program.exe).
  return hasBlank(dmdCmd) ? quoteArgument(dmdCmd) : dmdCmd;
}

std::string PrjModel::commandLine(char separator) const {
  std::string line = compilerProgram();
  for (const std::string& piece : commandPieces(separator)) {
    line.push_back(' ');
    line.append(piece);
  }
  return line;
}

std::string PrjModel::responseFilePath() const { return inOutputDirectory(response_file::kFileName); }

std::string PrjModel::responseFileRelativePath() const {
  return buildType + kSep + std::string(response_file::kFileName);
}

std::optional<PrjModel::CompilerCall> PrjModel::compilerCall(std::string* uncarriable) const {
  const build_plan::Plan plan = build_plan::oneCall(planBuild());
  const build_plan::Call& call = plan.groups.front();
  return response_file::startLine(compilerProgram(), call.pieces, call.responseFileRelative, call.carried,
                                  platform::commandLineFits, uncarriable);
}

bool isLibraryBuild(std::string_view compileFlag) {
  const std::vector<std::string> words = text::splitItems(compileFlag);
  return std::find(words.begin(), words.end(), "-lib") != words.end();
}

std::string PrjModel::outputSwitch(char separator) const {
  std::string inOutputDir(1, separator);
  inOutputDir.append(buildType).push_back(separator);
  inOutputDir.append(outputFile);
  return "-of" + quotedPath((isLibraryBuild(compileFlag) ? workDir : std::string(".")) + inOutputDir);
}

std::string PrjModel::outputDirectory() const { return workDir + kSep + buildType; }

std::string PrjModel::inOutputDirectory(std::string_view name) const {
  std::string path = outputDirectory();
  path.push_back(kSep);
  path.append(name);
  return path;
}

std::string PrjModel::inStateDir(std::string_view name) const {
  std::string path = stateDir();
  path.push_back(kSep);
  path.append(name);
  return path;
}

void PrjModel::createOutputDirectory() const { makeFolder(outputDirectory()); }

void PrjModel::createStateDir() const {
  createOutputDirectory();
  makeFolder(inOutputDirectory("quarvex"));
  makeFolder(stateDir());
}

std::optional<platform::FileLock> PrjModel::lockOutputDirectory() const {
  createOutputDirectory();
  return platform::FileLock::acquire(inOutputDirectory(kLockFile), [this] {
    console::printLine("Waiting for another build in " + outputDirectory());
    console::flush();
  });
}

bool PrjModel::build() { return execute(build_plan::oneCall(planBuild())); }

bool PrjModel::execute(const build_plan::Plan& plan) {
  if (tracksBuilds() || plan.final) {
    createStateDir();
  } else {
    createOutputDirectory();
  }
  platform::changeDirectory(workDir);

  builder::Setup setup = builderSetup(plan);
  std::optional<build_cache::Cache> cache;
  if (std::optional<build_cache::Setup> cached = plan.final ? cacheSetup() : std::nullopt) {
    cache.emplace(std::move(*cached));
    setup.cache = &*cache;
  }
  runner::ProcessRunner runner(processes_);
  const builder::Outcome outcome = builder::execute(plan, setup, runner);
  exitStatus_ = outcome.failed ? exit_status::kBuildFailed : exit_status::kBuilt;
  return outcome.ended;
}

builder::Setup PrjModel::builderSetup(const build_plan::Plan& plan) const {
  builder::Setup setup;
  setup.program = compilerProgram();
  setup.compiler = dmdCmd;
  setup.root = workDir;
  setup.sourcePaths = [this] { return sourcePaths(); };
  setup.namedFiles = namedFiles();
  setup.compiledNamedFiles = compiledNamedFiles();
  setup.outputs = outputCandidates();
  setup.library = isLibraryBuild(compileFlag);
  setup.incremental = tracksBuilds();
  // A cache builds in groups, as many at a time as there are processors
  // unless jobs says otherwise.
  const unsigned atOnce = jobsValue.empty() && plan.final ? 0 : jobs.value_or(1);
  setup.atOnce = atOnce == 0 ? platform::processorCount() : atOnce;
  setup.fits = platform::commandLineFits;
  setup.verbose = verbose;
  if (!platform::kWindowsPathRules && writesLibrariesIntoObjects() && !setup.library) {
    setup.librariesOf = librariesAskedFor;
  }
  return setup;
}

std::optional<build_cache::Setup> PrjModel::cacheSetup() const {
  build_cache::Setup c;
  c.folder = cacheFolder();
  c.remote = remoteCache().setting;
  if (!c.folder && !c.remote) return std::nullopt;
  c.limit = cacheSize.value_or(cache_store::kDefaultSize);
  c.program = compilerProgram();
  c.compiler = dmdCmd;
  // The compiler names its configuration file when started as the groups
  // are, with -v and no source.
  c.reportLine = c.program + (isDebug ? debugFlags : releaseFlags);
  if (const std::string flags = jobs::forGroups(compileFlag); !flags.empty()) c.reportLine += " " + flags;
  c.reportLine += " -v";
  c.outputOf = [this](const std::string& commandLine) -> std::optional<std::string> {
    processes_.start(0, commandLine);
    platform::ProcessSet::Ended ended = processes_.wait();
    // Whatever its status: with no source, the compilers end with 1.
    if (ended.ending != platform::RunEnding::exited) return std::nullopt;
    return std::move(ended.output);
  };
  c.currentFolder = workDir;
  c.namedFiles = compiledNamedFiles();
  return c;
}

std::vector<std::string> PrjModel::sourcePaths() const {
  std::vector<std::string> paths;
  for (const std::string& entry : sourceFiles) {
    for (std::string& path : splitCommandLine(entry)) paths.push_back(std::move(path));
  }
  return paths;
}

std::vector<std::string> PrjModel::namedFiles() const {
  // LIB is libPath from prepareEnvironment on.
  return up_to_date::namedFiles(compileFlag, libFiles, extraObjs, up_to_date::LibraryPath{libPath, pathRules()});
}

std::vector<std::string> PrjModel::compiledNamedFiles() const { return up_to_date::namedFiles(compileFlag, {}, {}); }

std::string PrjModel::stateDirRelative() const {
  std::string dir = buildType + kSep + "quarvex" + kSep;
  dir.append(lastComponent(outputFile));
  return dir;
}

std::string PrjModel::stateDir() const { return workDir + kSep + stateDirRelative(); }

std::vector<std::string> PrjModel::linkPieces() const {
  std::vector<std::string> pieces;
  // A quoted blank stays in its item: /LIBPATH:"C:\Program Files\Lib".
  for (const std::string& item : splitKeepingQuotes(linkFlag)) pieces.push_back("-L" + item);
  return pieces;
}

std::vector<std::string> PrjModel::relativeSourcePaths() const {
  std::vector<std::string> relative = sourcePaths();
  const std::string root = workDir + kSep;
  for (std::string& path : relative) {
    // Every source lies below workDir, where the walk began.
    if (path.compare(0, root.size(), root) == 0) path.erase(0, root.size());
  }
  return relative;
}

std::optional<std::string> PrjModel::cacheFolder() const {
  std::optional<std::string> folder = cacheValue;
  if (!folder) {
    folder = platform::getEnv("QUARVEX_CACHE");
    if (folder && folder->empty()) folder.reset();
  }
  if (!folder || text::equalsIgnoreAsciiCase(*folder, "off")) return std::nullopt;
  const needs::Rules rules = platform::kWindowsPathRules ? needs::windowsRules() : needs::posixRules();
  return needs::join(startDir_.empty() ? platform::currentDirectory() : startDir_, *folder, rules);
}

remote_cache::Parsed PrjModel::remoteCache() const {
  const std::optional<std::string> value =
      remote_cache::chooseValue(remoteCacheValue, platform::getEnv(std::string(remote_cache::kVariable)));
  return value ? remote_cache::parse(*value) : remote_cache::Parsed{};
}

std::vector<groups::Group> PrjModel::buildGroups() const {
  const remote_cache::Parsed server = remoteCache();
  if (!server.notice.empty()) console::printLine(server.notice);
  // With a cache the groups are what it keeps, one or many, however many
  // compile at a time.
  const bool cached = cacheFolder().has_value() || server.setting.has_value();
  if (jobs == 1u && !cached) return {};
  const std::vector<std::string> relative = relativeSourcePaths();
  std::vector<groups::Group> groups = groups::split({relative.begin(), relative.end()}, kSep);
  if (groups.size() < 2 && !cached) return {};
  if (outputFile.empty()) {
    // The compiler would name the program after a group's first source.
    console::printLine("jobs needs ouputfile: one compiler call");
    return {};
  }
  if (const std::optional<std::string> word = jobs::oneCallSwitch(compileFlag)) {
    console::printLine("jobs: '" + *word + "' needs one compiler call");
    return {};
  }
  if (objectsLoseLibraries() && !isLibraryBuild(compileFlag)) {
    // Only the one call can link what the sources' pragma(lib) ask for.
    const std::vector<std::string> paths = sourcePaths();
    for (std::size_t i = 0; i < paths.size(); ++i) {
      std::string text;
      try {
        text = files::read(paths[i]);
      } catch (const Error&) {
        // The compiler reports what it cannot read.
        continue;
      }
      if (!jobs::asksForLibrary(text)) continue;
      console::printLine("jobs: pragma(lib) in " + relative[i] + " needs one compiler call");
      return {};
    }
  }
  return groups;
}

bool PrjModel::objectsLoseLibraries() const {
  // COFF objects carry them as linker directives, which every Windows linker
  // follows; LDC writes them into ELF objects too, where the final call
  // reads them (librariesOf); dmd and GDC drop them.
  return !platform::kWindowsPathRules && !writesLibrariesIntoObjects();
}

bool PrjModel::writesLibrariesIntoObjects() const {
  std::string name(lastComponent(dmdCmd));
  std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return name.starts_with("ldmd2") || name.starts_with("ldc2");
}

bool PrjModel::buildInGroups(const std::vector<groups::Group>& groups) {
  build_plan::Build b = planBuild();
  b.sourceLabels = relativeSourcePaths();
  // A cached call needs its dependency list, which its entry keeps.
  b.incremental = b.incremental || cacheFolder().has_value() || remoteCache().setting.has_value();
  if (b.library) {
    for (const std::string& path : b.sourceLabels) b.relativeSourceEntries.push_back(quoteSourcePath(path));
  }
  // Objects and records of groups that are no more would only pile up.
  for (const std::string& name : build_plan::staleFiles(platform::listDirectory(b.stateDir), groups, b.objectExtension)) {
    platform::removeTree(b.stateDir + kSep + name);
  }
  return execute(build_plan::make(b, groups));
}

std::vector<std::string> PrjModel::outputCandidates() const {
  const std::string path = workDir + kSep + buildType + kSep + outputFile;
  std::vector<std::string> candidates = {path};
  if (lastComponent(outputFile).find('.') == std::string_view::npos) {
    const bool library = isLibraryBuild(compileFlag);
    if (platform::kWindowsPathRules) {
      candidates.push_back(path + (library ? ".lib" : ".exe"));
    } else if (library) {
      candidates.push_back(path + ".a");
    }
  }
  return candidates;
}
