#pragma once

#include <optional>
#include <string_view>

// The items of excludedfiles and excludeddir as people write them, as pure
// functions of the platform's separator rules so that both rule sets can be
// checked on either build.
namespace exclusion {

struct Rules {
  // What the walk joins paths with; it always separates.
  char separator;
  // Windows: '/' separates as well.
  bool slashSeparates;
};

Rules windowsRules();
Rules posixRules();

// Whether the text matches the pattern. '*' stands for any run of characters
// and '?' for one, none of them a separator; a separator matches one
// separator of either kind; every other character matches itself, letter case
// included.
bool matches(std::string_view pattern, std::string_view text, const Rules& rules);

// The item less a leading "." and separator ("./gen/x.d" and "gen/x.d" name
// the same file).
std::string_view withoutLeadingDot(std::string_view item, const Rules& rules);

// An excludeddir item as it is joined to the project folder: less a leading
// "." and separator and less any trailing separators ("./tests/" is "tests").
std::string_view folderItem(std::string_view item, const Rules& rules);

// The part of the path below root (root, a separator, then the rest), or
// nothing when the path does not lie below it.
std::optional<std::string_view> below(std::string_view path, std::string_view root, const Rules& rules);

// Whether an excludedfiles entry (already completed to end in ".d") leaves
// out the file of that name at that full path in the project below root. An
// entry without a separator is a bare name, matched in every folder; one with
// a separator is a path relative to root.
bool excludesFile(std::string_view entry, std::string_view name, std::string_view path, std::string_view root,
                  const Rules& rules);

}  // namespace exclusion
