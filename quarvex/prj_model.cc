#include "prj_model.h"

#include <algorithm>
#include <memory>
#include <string>

#include "build_outcome.h"
#include "command_line.h"
#include "compiler_search.h"
#include "console.h"
#include "error.h"
#include "build_plan.h"
#include "exclusion.h"
#include "group_runner.h"
#include "incremental.h"
#include "jobs.h"
#include "relay.h"
#include "response_file.h"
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

// What Notepad and PowerShell write at the start of a UTF-8 file.
constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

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

// Removes what it can: a file left that the run no longer needs only takes
// room.
void removeIfPossible(const std::string& path) {
  try {
    platform::removeFile(path);
  } catch (const Error&) {
  }
}

std::string joinPieces(std::string program, const std::vector<std::string>& pieces) {
  for (const std::string& piece : pieces) {
    program.push_back(' ');
    program.append(piece);
  }
  return program;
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

PrjModel::PrjModel(const std::string& configFile) { run(configFile); }

void PrjModel::run(const std::string& configFile) {
  console::printLine("Execute Path : \"" + platform::programPath() + "\"");
  workDir = platform::currentDirectory();
  console::printLine("Current Path : \"" + workDir + "\"");

  if (!loadConfig(configFile)) {
    exitStatus_ = exit_status::kStoppedEarly;
    return;
  }
  if (!jobs) {
    console::printLine("jobs must be a whole number: '" + jobsValue + "'");
    exitStatus_ = exit_status::kStoppedEarly;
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
  const std::optional<platform::FileLock> lock = lockOutputDirectory();
  if (!groups.empty()) {
    if (!buildInGroups(groups)) exitStatus_ = exit_status::kBuildFailed;
  } else if (tracksBuilds() && nothingChanged(&knownInputs_)) {
    console::printLine("Nothing changed since the last build");
  } else if (!build()) {
    exitStatus_ = exit_status::kBuildFailed;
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
    if (rest.starts_with(kByteOrderMark)) rest.remove_prefix(kByteOrderMark.size());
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
      if (head.size() >= kByteOrderMark.size()) passHead();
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
  std::vector<std::string> pieces;
  pieces.reserve(sourceFiles.size() + 8);
  // The switch set brings its own leading blank, so the program is followed
  // by two on the command line.
  pieces.push_back(isDebug ? debugFlags : releaseFlags);
  if (!compileFlag.empty()) pieces.push_back(compileFlag);
  const std::vector<std::string> link = linkPieces();
  pieces.insert(pieces.end(), link.begin(), link.end());
  if (tracksBuilds()) {
    std::string deps = stateDirRelative();
    std::replace(deps.begin(), deps.end(), kSep, separator);
    deps.push_back(separator);
    deps.append(incremental::kDepsFile);
    pieces.push_back("-makedeps=" + quotedPath(deps));
  }
  if (!outputFile.empty()) pieces.push_back(outputSwitch(separator));
  pieces.insert(pieces.end(), sourceFiles.begin(), sourceFiles.end());
  if (!libFiles.empty()) pieces.push_back(libFiles);
  if (!extraObjs.empty()) pieces.push_back(extraObjs);
  return pieces;
}

std::string PrjModel::compilerProgram() const {
  // Bare, a path with a blank would be cut in two, or on Windows start a
  // program named by its prefix (C:\Program.exe).
  return hasBlank(dmdCmd) ? quoteArgument(dmdCmd) : dmdCmd;
}

std::string PrjModel::commandLine(char separator) const { return joinPieces(compilerProgram(), commandPieces(separator)); }

std::string PrjModel::responseFilePath() const { return inOutputDirectory(response_file::kFileName); }

std::string PrjModel::responseFileRelativePath() const {
  return buildType + kSep + std::string(response_file::kFileName);
}

std::optional<PrjModel::CompilerCall> PrjModel::compilerCall(std::string* uncarriable) const {
  return compilerCall(commandPieces(), responseFileRelativePath(), sourceFiles, uncarriable);
}

std::optional<PrjModel::CompilerCall> PrjModel::compilerCall(const std::vector<std::string>& pieces,
                                                              const std::string& responseFile,
                                                              const std::vector<std::string>& carried,
                                                              std::string* uncarriable) const {
  std::string line = joinPieces(compilerProgram(), pieces);
  if (platform::commandLineFits(line)) return CompilerCall{std::move(line), std::nullopt};
  for (const std::string& entry : carried) {
    if (!response_file::canCarry(entry)) {
      // The entry is the path quoted, which the split undoes.
      if (uncarriable != nullptr) *uncarriable = splitCommandLine(entry).front();
      return std::nullopt;
    }
  }
  return CompilerCall{response_file::call(compilerProgram(), responseFile), response_file::write(pieces)};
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

bool PrjModel::build() {
  if (tracksBuilds()) {
    createStateDir();
  } else {
    createOutputDirectory();
  }
  platform::changeDirectory(workDir);

  std::string uncarriable;
  const std::optional<CompilerCall> call = compilerCall(&uncarriable);
  if (!call) {
    console::printLine(uncarriable + ": name cannot be passed in a response file");
    console::printLine(buildFailedLine(platform::RunEnding::notStarted, 0));
    return false;
  }
  if (call->responseFile) {
    try {
      platform::writeFile(responseFilePath(), *call->responseFile);
    } catch (const Error& e) {
      console::printLine(e.message());
      console::printLine(buildFailedLine(platform::RunEnding::notStarted, 0));
      return false;
    }
  }
  std::optional<incremental::TrackedBuild> tracked;
  if (tracksBuilds()) {
    // What this call reads, as far as it is known before it starts.
    for (const std::string& path : sourcePaths()) knownInputs_.add(path);
    for (const std::string& path : namedFiles()) knownInputs_.add(path);
    knownInputs_.add(dmdCmd);
    const std::string deps = inStateDir(incremental::kDepsFile);
    settleBeforeStart(knownInputs_, deps);
    tracked.emplace(inStateDir(incremental::kRecordFile), deps, knownInputs_);
  }

  // The compiler may work a while before its first line; show the run so far.
  console::flush();
  int compilerStatus = 0;
  platform::RunEnding ending = platform::RunEnding::notStarted;
  const bool ended =
      platform::runProcess(call->commandLine, relayLine, &compilerStatus, platform::kDefaultWaitMs, &ending);
  const bool failed = buildFailed(ending, compilerStatus);
  if (failed) console::printLine(buildFailedLine(ending, compilerStatus));
  exitStatus_ = failed ? exit_status::kBuildFailed : exit_status::kBuilt;
  if (tracked && exitStatus_ == exit_status::kBuilt) tracked->succeeded(invocationOf(*call), sourcePaths(), namedFiles());
  return ended;
}

bool PrjModel::nothingChanged(incremental::KnownInputs* known) const {
  // Relative paths in the record are the compiler's, whose current directory
  // is workDir; so is this process's from the start of the run on.
  // A call that cannot be made is no build that could be skipped; build()
  // says why.
  const std::optional<CompilerCall> call = compilerCall();
  if (!call) return false;
  incremental::KnownInputs unused;
  return incremental::nothingChanged(inStateDir(incremental::kRecordFile), invocationOf(*call), namedFiles(),
                                     known != nullptr ? *known : unused);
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

std::vector<groups::Group> PrjModel::buildGroups() const {
  if (jobs == 1u) return {};
  const std::vector<std::string> relative = relativeSourcePaths();
  std::vector<groups::Group> groups = groups::split({relative.begin(), relative.end()}, kSep);
  if (groups.size() < 2) return {};
  if (outputFile.empty()) {
    // The compiler would name the program after a group's first source.
    console::printLine("jobs needs ouputfile: one compiler call");
    return {};
  }
  if (const std::optional<std::string> word = jobs::oneCallSwitch(compileFlag)) {
    console::printLine("jobs: '" + *word + "' needs one compiler call");
    return {};
  }
  return groups;
}

bool PrjModel::buildInGroups(const std::vector<groups::Group>& groups) {
  createStateDir();
  platform::changeDirectory(workDir);

  build_plan::Build b;
  b.switchSet = isDebug ? debugFlags : releaseFlags;
  b.compileFlag = compileFlag;
  b.linkPieces = linkPieces();
  b.outputSwitch = outputSwitch();
  b.libFiles = libFiles;
  b.extraObjs = extraObjs;
  b.sourceEntries = sourceFiles;
  b.sourceLabels = relativeSourcePaths();
  b.outputLabel = buildType + kSep + outputFile;
  b.stateDir = stateDir();
  b.stateDirRelative = stateDirRelative();
  b.separator = kSep;
  b.objectExtension = platform::kObjectExtension;
  b.incremental = tracksBuilds();
  b.quotePath = quotedPath;
  const build_plan::Plan plan = build_plan::make(b, groups);
  // The sources as the compiler gets them, by the index the groups hold.
  const std::vector<std::string> sources = sourcePaths();

  // Objects and records of groups that are no more would only pile up.
  for (const std::string& name : build_plan::staleFiles(platform::listDirectory(b.stateDir), groups, b.objectExtension)) {
    removeIfPossible(b.stateDir + kSep + name);
  }

  // The calls as they will start, and which of the groups need compiling.
  const std::vector<std::string> compiledNames = compiledNamedFiles();
  std::vector<const build_plan::Call*> toCompile;
  std::vector<CompilerCall> calls;
  std::string uncarriable;
  const auto callFor = [&](const build_plan::Call& c, const std::vector<std::string>& carried) {
    std::optional<CompilerCall> call = compilerCall(c.pieces, c.responseFileRelative, carried, &uncarriable);
    if (!call) {
      console::printLine(uncarriable + ": name cannot be passed in a response file");
      console::printLine(buildFailedLine(platform::RunEnding::notStarted, 0));
    }
    return call;
  };
  for (const build_plan::Call& group : plan.groups) {
    std::vector<std::string> carried;
    for (const std::size_t i : group.sources) carried.push_back(sourceFiles[i]);
    std::optional<CompilerCall> call = callFor(group, carried);
    if (!call) return false;
    if (tracksBuilds() &&
        incremental::nothingChanged(group.recordFile, invocationOf(*call), compiledNames, knownInputs_)) {
      continue;
    }
    toCompile.push_back(&group);
    calls.push_back(std::move(*call));
  }
  std::vector<std::string> objects;
  std::vector<std::string> quotedObjects;
  for (const build_plan::Call& group : plan.groups) {
    objects.push_back(group.object);
    quotedObjects.push_back(quotedPath(group.object));
  }
  const std::optional<CompilerCall> link = callFor(plan.final, quotedObjects);
  if (!link) return false;
  incremental::KnownInputs linkInputs;
  if (toCompile.empty() && tracksBuilds() &&
      incremental::nothingChanged(plan.final.recordFile, invocationOf(*link), namedFiles(), linkInputs)) {
    console::printLine("Nothing changed since the last build");
    return true;
  }

  // Everything that could stop the build before a call starts comes first.
  const auto writeResponseFile = [](const std::string& path, const CompilerCall& call) {
    if (!call.responseFile) return true;
    try {
      platform::writeFile(path, *call.responseFile);
    } catch (const Error& e) {
      console::printLine(e.message());
      console::printLine(buildFailedLine(platform::RunEnding::notStarted, 0));
      return false;
    }
    return true;
  };
  for (std::size_t i = 0; i < calls.size(); ++i) {
    if (!writeResponseFile(toCompile[i]->responseFile, calls[i])) return false;
  }
  if (!writeResponseFile(plan.final.responseFile, *link)) return false;
  std::vector<std::optional<incremental::TrackedBuild>> tracked(calls.size());
  if (tracksBuilds()) {
    platform::removeFile(plan.final.recordFile);
    if (!calls.empty()) {
      // What the calls read, as far as it is known before they start: one
      // wait for all of them, then every call's record removed and its
      // start taken.
      for (const build_plan::Call* group : toCompile) {
        for (const std::size_t i : group->sources) knownInputs_.add(sources[i]);
      }
      for (const std::string& path : compiledNames) knownInputs_.add(path);
      knownInputs_.add(dmdCmd);
      settleBeforeStart(knownInputs_, toCompile.front()->depsFile);
    }
    for (std::size_t i = 0; i < calls.size(); ++i) {
      tracked[i].emplace(toCompile[i]->recordFile, toCompile[i]->depsFile, knownInputs_);
    }
  }

  const std::size_t total = calls.size() + 1;
  std::size_t ended = 0;
  const auto header = [&](const std::string& label) {
    console::printLine("[" + std::to_string(++ended) + "/" + std::to_string(total) + "] " + label);
  };
  if (!calls.empty()) {
    unsigned parallel = *jobs == 0 ? platform::processorCount() : *jobs;
    if (parallel > calls.size()) parallel = static_cast<unsigned>(calls.size());
    console::printLine("Compiling " + std::to_string(calls.size()) + " groups, " + std::to_string(parallel) +
                       " at a time");
    console::flush();
    std::vector<std::string> lines;
    for (const CompilerCall& call : calls) lines.push_back(call.commandLine);
    group_runner::ProcessRunner runner;
    const auto onEnded = [&](const group_runner::Ended& e) {
      const build_plan::Call& group = *toCompile[e.tag];
      header(group.label);
      text::LineSplitter splitter;
      const auto relay = [](std::string_view line) { relayLine(line); };
      splitter.feed(e.output, relay);
      splitter.finish(relay);
      if (!e.notice.empty()) console::printLine(e.notice);
      console::flush();
      if (tracked[e.tag] && !group_runner::failed(e)) {
        std::vector<std::string> groupSources;
        for (const std::size_t i : group.sources) groupSources.push_back(sources[i]);
        tracked[e.tag]->succeeded(invocationOf(calls[e.tag]), groupSources, compiledNames);
      }
    };
    if (const std::optional<group_runner::Ended> failure = group_runner::run(lines, parallel, runner, {nullptr, onEnded})) {
      console::printLine(buildFailedLine(failure->ending, failure->exitStatus));
      return false;
    }
  }

  header(plan.final.label);
  std::optional<incremental::TrackedBuild> trackedLink;
  if (tracksBuilds()) {
    // The objects were written a moment ago: the start of the link must be
    // later than they are for its record to hold next time. The record
    // itself stamps the start; it is written again once the link is done.
    for (const std::string& object : objects) linkInputs.add(object);
    for (const std::string& path : namedFiles()) linkInputs.add(path);
    linkInputs.add(dmdCmd);
    settleBeforeStart(linkInputs, plan.final.recordFile);
    trackedLink.emplace(plan.final.recordFile, plan.final.recordFile);
  }
  if (isLibraryBuild(compileFlag)) {
    // The archivers add to a library that is there already: one left by an
    // earlier build would keep the members of groups that are no more.
    for (const std::string& output : outputCandidates()) removeIfPossible(output);
  }
  console::flush();
  int status = 0;
  platform::RunEnding ending = platform::RunEnding::notStarted;
  platform::runProcess(link->commandLine, relayLine, &status, platform::kDefaultWaitMs, &ending);
  if (buildFailed(ending, status)) {
    console::printLine(buildFailedLine(ending, status));
    return false;
  }
  if (trackedLink) trackedLink->linked(invocationOf(*link), objects, outputCandidates(), namedFiles());
  return true;
}

void PrjModel::settleBeforeStart(incremental::KnownInputs& inputs, const std::string& stampFile) {
  for (const incremental::FutureDated& input : incremental::settleInputs(inputs, stampFile, workDir)) {
    if (!futureNamed_.insert(input.path).second) continue;
    console::printLine(input.path + ": dated " + std::to_string(input.seconds) + " s in the future");
  }
}

build_record::Invocation PrjModel::invocationOf(const CompilerCall& call) const {
  return incremental::invocation(call.commandLine, call.responseFile.value_or(""), dmdCmd);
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
