// The configuration reader on arbitrary file contents, read through
// readConfig in one piece and in the chunks the input describes. Checked:
//  - both readings give the same model, and it is the one a plain reference
//    reading (last line per key wins, a byte-order mark at the start dropped,
//    outputfile read as ouputfile) predicts;
//  - every string setting is either unset (empty) or non-empty with no blank
//    at either end;
//  - every excludedFiles entry ends in ".d": an entry that has the extension
//    "d" (text after its last '.', within its last path component) already
//    does and stays as it is, an entry ending in '.' gains "d", any other
//    gains ".d";
//  - buildType is "debug" exactly when isDebug is set;
//  - with a dub line anywhere in the file, the settings the dub recipe gives
//    (the output, libraries, objects, exclusions) stay unset.
// A subdir line would change this process's current directory, so every line
// that mentions "subdir" in any letter case is dropped from the input first.

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "settings.h"

namespace {

bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trimmed(std::string_view s) {
  while (!s.empty() && isBlank(s.front())) s.remove_prefix(1);
  while (!s.empty() && isBlank(s.back())) s.remove_suffix(1);
  return s;
}

std::string lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::vector<std::string> items(std::string_view s) {
  std::vector<std::string> out;
  std::size_t i = 0;
  while (i < s.size()) {
    if (isBlank(s[i])) {
      ++i;
      continue;
    }
    const std::size_t start = i;
    while (i < s.size() && !isBlank(s[i])) ++i;
    out.emplace_back(s.substr(start, i - start));
  }
  return out;
}

bool endsWith(std::string_view s, std::string_view tail) { return s.size() >= tail.size() && s.substr(s.size() - tail.size()) == tail; }

bool mentionsSubdir(std::string_view line) { return lower(line).find("subdir") != std::string::npos; }

// Key (folded to lower case) to the value of its last line.
std::map<std::string, std::string> referenceSettings(std::string_view text) {
  std::map<std::string, std::string> settings;
  if (text.starts_with("\xEF\xBB\xBF")) text.remove_prefix(3);
  for (const fuzz::RefLine& line : fuzz::referenceLines(text)) {
    const std::string_view t = trimmed(line.text);
    if (t.empty() || t.front() == '#') continue;
    const std::size_t eq = t.find('=');
    if (eq == std::string_view::npos || eq == 0 || eq + 1 == t.size()) continue;
    std::string key = lower(trimmed(t.substr(0, eq)));
    if (key == "outputfile") key = "ouputfile";
    settings[key] = std::string(trimmed(t.substr(eq + 1)));
  }
  return settings;
}

bool readInto(Settings& settings, const std::vector<std::string_view>& chunks) {
  std::size_t next = 0;
  return settings::read(settings, [&](char* buffer, std::size_t capacity) -> std::size_t {
    // An empty read means the end of the file, so empty chunks are passed by.
    while (next < chunks.size() && chunks[next].empty()) ++next;
    if (next == chunks.size()) return 0;
    const std::string_view chunk = chunks[next++];
    QX_FUZZ_CHECK(chunk.size() <= capacity);
    chunk.copy(buffer, chunk.size());
    return chunk.size();
  });
}

void checkSetting(const std::string& actual, const std::map<std::string, std::string>& expected, const char* key) {
  const auto it = expected.find(key);
  QX_FUZZ_CHECK(actual == (it == expected.end() ? std::string() : it->second));
  QX_FUZZ_CHECK(actual.empty() || (!isBlank(actual.front()) && !isBlank(actual.back())));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::ChunkedInput in = fuzz::chunkedInput(data, size);
  // Kept lines keep their own terminators, and a terminator ends every kept
  // line but the last, so joining them cannot form a new "subdir".
  std::string text;
  for (const fuzz::RefLine& line : fuzz::referenceLines(in.text)) {
    if (!mentionsSubdir(line.text)) text.append(line.withEnd);
  }
  // Guards the filter itself: nothing below may change the directory.
  QX_FUZZ_CHECK(!mentionsSubdir(text));

  Settings whole;
  QX_FUZZ_CHECK(readInto(whole, {text}));
  Settings chunked;
  QX_FUZZ_CHECK(readInto(chunked, fuzz::cut(text, in.lengths)));

  std::map<std::string, std::string> expected = referenceSettings(text);
  // With a dub line anywhere, what the recipe gives is never read from here.
  if (expected.contains("dub")) {
    for (const char* key : {"ouputfile", "libfiles", "extraobjs", "excludedfiles", "excludeddir", "needs"}) expected.erase(key);
  }
  for (const Settings* settings : {&whole, &chunked}) {
    const Settings& m = *settings;
    checkSetting(m.extraObjs, expected, "extraobjs");
    checkSetting(m.libFiles, expected, "libfiles");
    checkSetting(m.compileFlag, expected, "compileflag");
    checkSetting(m.dmdCmd, expected, "dmdcmd");
    checkSetting(m.outputFile, expected, "ouputfile");
    checkSetting(m.linkFlag, expected, "linkflag");

    const auto debug = expected.find("debug");
    QX_FUZZ_CHECK(m.isDebug == (debug == expected.end() || lower(debug->second) == "1" || lower(debug->second) == "true"));
    QX_FUZZ_CHECK(m.buildType == (m.isDebug ? "debug" : "release"));

    const auto excluded = expected.find("excludedfiles");
    std::vector<std::string> files = excluded == expected.end() ? std::vector<std::string>{} : items(excluded->second);
    for (std::string& f : files) {
      if (!endsWith(f, ".d")) f.append(endsWith(f, ".") ? "d" : ".d");
    }
    QX_FUZZ_CHECK(m.excludedFiles == files);
    for (const std::string& f : m.excludedFiles) QX_FUZZ_CHECK(endsWith(f, ".d"));

    const auto dirs = expected.find("excludeddir");
    QX_FUZZ_CHECK(m.excludedDirItems == (dirs == expected.end() ? std::vector<std::string>{} : items(dirs->second)));
    // Reading alone never moves anything.
    QX_FUZZ_CHECK(m.workDir.empty());
  }
  return 0;
}
