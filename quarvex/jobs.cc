#include "jobs.h"

#include <climits>
#include <vector>

#include "command_line.h"
#include "text.h"

namespace jobs {
namespace {

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool endsWithIgnoringCase(std::string_view s, std::string_view suffix) {
  return s.size() >= suffix.size() && text::equalsIgnoreAsciiCase(s.substr(s.size() - suffix.size()), suffix);
}

// Switches that separate compilation cannot honour, as the compilers spell
// them once a doubled leading '-' is read as one (LDC takes both).

// Alone, or with '=' and a value (LDC also takes -main=true).
constexpr std::string_view kWholeSwitches[] = {
    // More than the listed sources: imported modules compiled into every
    // group, or the program run at once.
    "-i", "-run",
    // Objects only, or none, or code that no linker takes: nothing to link.
    "-c", "-o-", "-output-ll", "-output-bc", "-output-s", "-output-mlir",
    // A file named after the first object, which every call rewrites.
    "-X", "-ftime-trace",
    // A library from every group call.
    "-lib="};

// One output file for the whole compilation, which every call rewrites.
constexpr std::string_view kPrefixSwitches[] = {
    "-Df", "-Hf", "-HCf", "-Xf", "-Xi=", "-mixin", "-deps", "-makedeps", "-ftime-trace-file",
    "-fsave-optimization-record="};

// Words that the compiler takes for input files: compiled into every group.
constexpr std::string_view kSourceExtensions[] = {".d", ".c", ".i", ".h", ".json"};

// The word as the compiler takes it: a doubled leading '-' read as one.
std::string_view switchName(std::string_view word) { return startsWith(word, "--") ? word.substr(1) : word; }

// -main, which adds a main to the program: alone, or with '=' and a value.
bool isMainSwitch(std::string_view word) {
  const std::string_view name = switchName(word);
  return name == "-main" || startsWith(name, "-main=");
}

bool needsOneCall(std::string_view word) {
  // A response file may hold any of these, and standard input can be read
  // once.
  if (word == "-" || startsWith(word, "@")) return true;
  if (!startsWith(word, "-")) {
    for (const std::string_view extension : kSourceExtensions) {
      if (endsWithIgnoringCase(word, extension)) return true;
    }
    return false;
  }
  // -lib itself is taken out of the group calls; LDC's other spellings are not.
  if (word == "--lib" || startsWith(word, "--lib=")) return true;
  const std::string_view name = switchName(word);
  for (const std::string_view s : kWholeSwitches) {
    if (s.back() == '=' ? startsWith(name, s) : name == s || startsWith(name, std::string(s) + "=")) return true;
  }
  for (const std::string_view s : kPrefixSwitches) {
    if (startsWith(name, s)) return true;
  }
  return false;
}

// compileFlag without the blank-separated words that drop says to drop, each
// with the blanks before it; the rest as written.
template <typename Drop>
std::string withoutWords(std::string_view compileFlag, const Drop& drop) {
  std::string kept;
  std::size_t i = 0;
  while (i < compileFlag.size()) {
    std::size_t start = i;
    while (start < compileFlag.size() && text::isBlank(compileFlag[start])) ++start;
    std::size_t end = start;
    while (end < compileFlag.size() && !text::isBlank(compileFlag[end])) ++end;
    if (end == start || !drop(compileFlag.substr(start, end - start))) kept.append(compileFlag.substr(i, end - i));
    i = end;
  }
  return std::string(text::trim(kept));
}

}  // namespace

std::optional<unsigned> parse(std::string_view value) {
  if (value.empty()) return std::nullopt;
  unsigned long long n = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    n = n * 10 + static_cast<unsigned>(c - '0');
    if (n > UINT_MAX) n = UINT_MAX;
  }
  return static_cast<unsigned>(n);
}

std::optional<std::string> oneCallSwitch(std::string_view compileFlag) {
  for (std::string& word : splitCommandLine(compileFlag)) {
    if (needsOneCall(word)) return std::move(word);
  }
  return std::nullopt;
}

std::optional<std::string> sideOutputSwitch(std::string_view switches) {
  for (std::string& word : splitCommandLine(switches)) {
    const std::string_view name = switchName(word);
    if (name == "-H" || name == "-D" || name == "-HC" || startsWith(name, "-HC=") || startsWith(name, "-Hd") ||
        startsWith(name, "-HCd") || startsWith(name, "-Dd")) {
      return std::move(word);
    }
  }
  return std::nullopt;
}

std::string withoutLib(std::string_view compileFlag) {
  return withoutWords(compileFlag, [](std::string_view word) { return word == "-lib"; });
}

std::string forGroups(std::string_view compileFlag) {
  return withoutWords(compileFlag, [](std::string_view word) {
    if (word == "-lib") return true;
    // Words as the compiler receives them, quotes taken away.
    const std::vector<std::string> args = splitCommandLine(word);
    return args.size() == 1 && isMainSwitch(args.front());
  });
}

bool asksForLibrary(std::string_view source) {
  const auto isWordByte = [](char c) {
    return c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
           static_cast<unsigned char>(c) >= 0x80;
  };
  const auto skipBlanks = [&](std::size_t i) {
    while (i < source.size() && text::isBlank(source[i])) ++i;
    return i;
  };
  for (std::size_t at = source.find("pragma"); at != std::string_view::npos; at = source.find("pragma", at + 1)) {
    if (at > 0 && isWordByte(source[at - 1])) continue;
    std::size_t i = skipBlanks(at + 6);
    if (i >= source.size() || source[i] != '(') continue;
    i = skipBlanks(i + 1);
    if (source.substr(i, 3) == "lib" && (i + 3 == source.size() || !isWordByte(source[i + 3]))) return true;
  }
  return false;
}

}  // namespace jobs
