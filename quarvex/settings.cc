/*
 * Turns a file of key=value lines into a Settings. The bytes are first gathered into lines, then
 * one pass looks for the dub recipe and a second applies the lines in order, so that a later line
 * for a key replaces an earlier one, except that subdir lines add up. Mode::run prints notices and
 * errors and really changes the current directory, while Mode::ahead stays silent and only checks
 * that the folder exists. When loading fails, what was applied before the failure stays in the
 * Settings.
 */
#include "settings.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "error.h"
#include "jobs.h"
#include "needs.h"
#include "platform_files.h"
#include "platform_types.h"
#include "text.h"

namespace settings {
namespace {

bool isTrue(std::string_view value) {
  return text::equalsIgnoreAsciiCase(value, "1") || text::equalsIgnoreAsciiCase(value, "true");
}

bool isFalse(std::string_view value) {
  return text::equalsIgnoreAsciiCase(value, "0") || text::equalsIgnoreAsciiCase(value, "false");
}

void printNotice(const Place& place, Mode mode, std::string_view notice) {
  if (mode == Mode::ahead) return;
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
bool readSwitch(std::string_view key, std::string_view value, const Place& place, Mode mode) {
  if (isTrue(value)) return true;
  if (!isFalse(value)) {
    std::string notice = "'";
    notice.append(value).append("' is neither 1 nor true, so ").append(key).append(" is off");
    printNotice(place, mode, notice);
  }
  return false;
}

// A path for which the system gives no information counts as no folder.
bool isFolder(const std::string& path) {
  const std::optional<platform::FileInfo> info = platform::fileInfo(path);
  return info && info->kind == platform::FileInfo::Kind::directory;
}

}  // namespace

// Splits at the first '=', so "k=a=b" gives "k" and "a=b". Blank lines, comments and lines with
// nothing before or after the '=' give nothing. Blanks around the '=' stay in the parts, which
// callers trim. Both parts are views into the given line and live no longer than it.
std::optional<std::pair<std::string_view, std::string_view>> parseLine(std::string_view line) {
  line = text::trim(line);
  if (line.empty() || line.front() == '#') return std::nullopt;
  const std::size_t eq = line.find('=');
  if (eq == std::string_view::npos || eq == 0 || eq + 1 == line.size()) return std::nullopt;
  return std::pair{line.substr(0, eq), line.substr(eq + 1)};
}

// An empty name means that there is no file, which is a success and leaves the settings as they
// are. Only a failure to open is caught here; read deals with those that come later.
bool load(Settings& s, const std::string& fileName, Mode mode) {
  if (fileName.empty()) return true;
  std::optional<platform::InputFile> file;
  try {
    file.emplace(fileName);
  } catch (const Error&) {
    // Missing, a directory or no access: the user sees one message for all.
    if (mode == Mode::run) console::printLine("file '" + fileName + "' not found");
    return false;
  }
  return read(s, [&file](char* buffer, std::size_t size) { return file->read(buffer, size); }, fileName, mode);
}

bool read(Settings& s, const Reader& reader, std::string_view fileName, Mode mode) {
  constexpr std::size_t kChunk = 64 * 1024;
  const std::unique_ptr<char[]> buffer(new char[kChunk]);
  text::LineSplitter splitter;
  // The whole file first: a dub line decides how the lines before it are
  // read. The lines read before a failed read are applied all the same.
  std::vector<std::string> lines;
  // Each line is copied, because the next read overwrites the buffer.
  const auto onLine = [&lines](std::string_view line) { lines.emplace_back(line); };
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
  std::optional<std::string> readError;
  try {
    for (;;) {
      const std::size_t n = reader(buffer.get(), kChunk);
      if (n == 0) break;
      const std::string_view chunk(buffer.get(), n);
      if (headPassed) {
        splitter.feed(chunk, onLine);
        continue;
      }
      head.append(chunk);
      if (head.size() >= text::kByteOrderMark.size()) passHead();
    }
    // A file shorter than the mark, or an empty one, never gets its head passed inside the loop.
    if (!headPassed) passHead();
    splitter.finish(onLine);
  } catch (const Error& e) {
    readError = e.message();
  }
  for (const std::string& line : lines) {
    const auto setting = parseLine(line);
    if (setting && text::equalsIgnoreAsciiCase(text::trim(setting->first), "dub")) s.dub = text::trim(setting->second);
  }
  try {
    std::size_t lineNumber = 0;
    // Numbers start at 1 and count blank and comment lines too, so they match what an editor
    // shows. The first line that throws ends the pass.
    for (const std::string& line : lines) applyLine(s, line, Place{fileName, ++lineNumber}, mode);
  } catch (const Error& e) {
    if (mode == Mode::run) console::printLine(e.message());
    return false;
  }
  // A failed read is reported only now, after the lines that did arrive were applied; an error
  // from one of those is reported in its place.
  if (readError) {
    if (mode == Mode::run) console::printLine(*readError);
    return false;
  }
  // Derived once all lines are through, since a later debug line may turn the switch again.
  s.buildType = s.isDebug ? "debug" : "release";
  return true;
}

void applyLine(Settings& s, std::string_view line, const Place& place, Mode mode) {
  if (const auto setting = parseLine(line)) apply(s, setting->first, setting->second, place, mode);
}

// Tells the keys that apply ignores once a dub recipe is set. Both spellings of the output file
// key have to be listed here, as apply accepts both.
bool comesFromDubRecipe(std::string_view key) {
  for (const std::string_view name : {"subdir", "ouputfile", "outputfile", "libfiles", "extraobjs", "excludedfiles",
                                      "excludeddir", "needs"}) {
    if (text::equalsIgnoreAsciiCase(key, name)) return true;
  }
  return false;
}

void apply(Settings& s, std::string_view rawKey, std::string_view rawValue, const Place& place, Mode mode) {
  const std::string_view key = text::trim(rawKey);
  const std::string_view value = text::trim(rawValue);
  const auto is = [key](std::string_view name) { return text::equalsIgnoreAsciiCase(key, name); };

  // This test has to come first in the chain, or the branches for the same keys below would take
  // the line.
  if (!s.dub.empty() && comesFromDubRecipe(key)) {
    std::string notice(key);
    notice.append(" comes from the dub recipe, line ignored");
    printNotice(place, mode, notice);
  } else if (is("dub")) {
    s.dub = value;
  } else if (is("dubconfig")) {
    s.dubConfig = value;
  } else if (is("extraobjs")) {
    s.extraObjs = value;
  } else if (is("libfiles")) {
    s.libFiles = value;
  } else if (is("debug")) {
    s.isDebug = readSwitch("debug", value, place, mode);
  } else if (is("incremental")) {
    s.incremental = readSwitch("incremental", value, place, mode);
  } else if (is("jobs")) {
    // The text as written is kept beside the parsed result, here and for the two sizes below.
    s.jobsValue = value;
    s.jobs = jobs::parse(value);
  } else if (is("cache")) {
    s.cacheValue = value;
  } else if (is("remotecache")) {
    s.remoteCacheValue = value;
  } else if (is("cachesize")) {
    s.cacheSizeValue = value;
    s.cacheSize = cache_store::parseSize(value);
  } else if (is("memory")) {
    s.memoryValue = value;
    s.memory = cache_store::parseSize(value);
  } else if (is("compileflag")) {
    s.compileFlag = value;
  } else if (is("dmdcmd")) {
    s.dmdCmd = value;
  } else if (is("ouputfile") || is("outputfile")) {
    s.outputFile = value;
  } else if (is("linkflag")) {
    s.linkFlag = value;
  } else if (is("excludedfiles")) {
    s.excludedFileItems = text::splitItems(value);
    // Only the copy is normalised: for "main" the items keep "main" while excludedFiles gets
    // "main.d".
    s.excludedFiles = s.excludedFileItems;
    normalizeExcludedFiles(s.excludedFiles);
  } else if (is("excludeddir")) {
    s.excludedDirItems = text::splitItems(value);
  } else if (is("needs")) {
    s.needs = needs::splitList(value);
  } else if (is("subdir")) {
    // The first subdir starts from the current directory and later ones from the folder reached so
    // far, so "a" and then "b" lead to b inside a.
    if (s.workDir.empty()) s.workDir = platform::currentDirectory();
    std::string moved = s.workDir + platform::kPathSeparator;
    moved.append(value);
    // As the run moves its project folder: appended, nothing normalised.
    if (mode == Mode::run) {
      platform::changeDirectory(moved);
    } else if (!isFolder(moved)) {
      throw Error(moved + ": no folder");
    }
    // Set only after the folder check, so that the error thrown above leaves the previous folder
    // in place.
    s.workDir = std::move(moved);
  } else {
    std::string notice = "unknown key '";
    notice.append(key).append("', line ignored");
    printNotice(place, mode, notice);
  }
}

// Makes each entry end in ".d": "main" and "main." both become "main.d", "main.d" stays, and
// "main.di" becomes "main.di.d". The comparison minds case, so "main.D" becomes "main.D.d".
void normalizeExcludedFiles(std::vector<std::string>& entries) {
  for (std::string& entry : entries) {
    std::optional<std::string_view> extension;
    for (std::size_t i = entry.size(); i > 0; --i) {
      const char c = entry[i - 1];
      // A dot in a folder's name is no extension: in "a.d\main" the search stops at the backslash,
      // and the entry still gets its ".d".
      if (c == '\\' || c == ':') break;
      if (c == '.') {
        extension = std::string_view(entry).substr(i);
        break;
      }
    }
    if (extension == "d") continue;
    // An entry that already ends in a dot needs only the letter. An empty entry becomes ".d"; the
    // test for empty comes first because back() needs a character.
    entry.append(!entry.empty() && entry.back() == '.' ? "d" : ".d");
  }
}

}  // namespace settings
