#pragma once

#include <cstddef>
#include <string>
#include <string_view>

// A name as dmd writes it into its -makedeps list: a blank gets a backslash,
// and so does each backslash right before it; '#' gets a backslash; '$' is
// doubled; ':' gets a backslash except on Windows, whose drives keep theirs
// bare. Written apart from quarvex's reader, so that the two can disagree.
inline std::string escapeMakePath(std::string_view name, bool windows) {
  std::string out;
  std::size_t slashes = 0;  // backslashes right before the current byte
  for (const char c : name) {
    if (c == '\\') {
      ++slashes;
      out.push_back(c);
      continue;
    }
    if (c == ' ' || c == '\t') out.append(slashes + 1, '\\');
    if (c == '#' || (c == ':' && !windows)) out.push_back('\\');
    if (c == '$') out.push_back('$');
    out.push_back(c);
    slashes = 0;
  }
  return out;
}
