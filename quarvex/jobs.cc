#include "jobs.h"

#include <climits>
#include <vector>

#include "command_line.h"
#include "text.h"

namespace jobs {
namespace {

bool startsWith(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

// Switches that separate compilation cannot honour, as the compilers take
// them: an exact word, or a prefix that the rest of the word continues.
struct Switch {
  std::string_view text;
  bool prefix;
};

constexpr Switch kOneCallSwitches[] = {
    // More than the listed sources: imported modules compiled too, or the
    // program run at once.
    {"-i", false},
    {"-i=", true},
    {"-run", false},
    // A main in every call.
    {"-main", false},
    // One output file for the whole compilation.
    {"-Df", true},
    {"-Hf", true},
    {"-HCf", true},
    {"-Xf", true},
    {"-mixin=", true},
    {"-deps=", true},
    {"-makedeps", true},
    {"--ftime-trace-file", true},
    {"-ftime-trace-file", true},
    // Objects only, or none at all: there would be nothing to link.
    {"-c", false},
    {"-o-", false},
};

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
    for (const Switch& s : kOneCallSwitches) {
      if (s.prefix ? startsWith(word, s.text) : word == s.text) return std::move(word);
    }
  }
  return std::nullopt;
}

bool compilesGroups(std::string_view compilerFileName) {
  (void)compilerFileName;
  return true;
}

std::string withoutLib(std::string_view compileFlag) {
  std::string kept;
  std::size_t i = 0;
  while (i < compileFlag.size()) {
    std::size_t start = i;
    while (start < compileFlag.size() && text::isBlank(compileFlag[start])) ++start;
    std::size_t end = start;
    while (end < compileFlag.size() && !text::isBlank(compileFlag[end])) ++end;
    // A word -lib goes with the blanks before it.
    if (compileFlag.substr(start, end - start) != "-lib") kept.append(compileFlag.substr(i, end - i));
    i = end;
  }
  return std::string(text::trim(kept));
}

}  // namespace jobs
