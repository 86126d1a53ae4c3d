// The reader of the compiler's dependency list. Arbitrary bytes are only
// read (the sanitizers watch). Then the input, less its first byte, is cut at
// line feeds into names: those that dmd's writer can carry at all are written
// as dmd writes them, for POSIX or for Windows as the first byte chooses,
// with its first names as targets, and reading that text must give back
// exactly those names, while no text cut short of it (after a line end, or
// inside the last line) reads as a list at all.

#include <string>
#include <string_view>
#include <vector>

#include "deps_file.h"
#include "fuzz_support.h"
#include "make_escape.h"

namespace {

// A line end has no escaped form, nor has a backslash at the end of a name
// (it would escape the blank after it); a CR would merge with the line end.
// The Windows writer leaves ':' bare: a name holding "\:" would read as ':',
// and a target's ':' other than a drive's could end the targets.
bool carried(std::string_view name, bool windows, bool isTarget) {
  if (name.empty() || name.back() == '\\' || name.find('\r') != std::string_view::npos) return false;
  if (!windows) return true;
  if (name.find("\\:") != std::string_view::npos) return false;
  if (!isTarget) return true;
  // A drive: one letter, the colon, a separator.
  const std::size_t colon = name.find(':');
  return colon == std::string_view::npos || (colon == 1 && name.size() > 2 && (name[2] == '\\' || name[2] == '/') &&
                                              name.find(':', 2) == std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)deps_file::parse(input);
  if (size == 0) return 0;

  const bool windows = (data[0] & 1) != 0;
  const std::size_t targetCount = 1 + (data[0] >> 1) % 3;
  deps_file::Rule rule;
  std::string_view rest = input.substr(1);
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view name = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    const bool isTarget = rule.targets.size() < targetCount;
    if (!carried(name, windows, isTarget)) continue;
    (isTarget ? rule.targets : rule.dependencies).emplace_back(name);
  }
  if (rule.targets.size() < targetCount) return 0;

  const std::string_view eol = windows ? "\r\n" : "\n";
  std::string text;
  for (const std::string& target : rule.targets) {
    if (!text.empty()) text.push_back(' ');
    text += escapeMakePath(target, windows);
  }
  text.push_back(':');
  for (const std::string& dep : rule.dependencies) {
    text += " \\";
    text += eol;
    text += "  " + escapeMakePath(dep, windows);
  }
  text += eol;

  const std::optional<deps_file::Rule> back = deps_file::parse(text);
  QX_FUZZ_CHECK(back.has_value());
  QX_FUZZ_CHECK(back->targets == rule.targets);
  QX_FUZZ_CHECK(back->dependencies == rule.dependencies);
  for (std::size_t cut = 1; cut < text.size(); ++cut) {
    if (text[cut - 1] == '\n' || cut + 2 >= text.size()) QX_FUZZ_CHECK(!deps_file::parse(text.substr(0, cut)));
  }
  return 0;
}
