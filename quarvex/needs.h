#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The configurations that a build needs built first (the key needs): how
// their names are read and joined, and the check of the whole graph that
// runs before any of them is built. Pure functions: the file system comes in
// through Graph.
namespace needs {

struct Rules {
  char separator;
  // Windows: '/' separates too, and a drive letter or a leading separator
  // makes a path absolute.
  bool windows;
};

Rules windowsRules();
Rules posixRules();

// The files of a needs value: blanks separate them, except inside double
// quotes, which are dropped ("my libs/lib.ini" is one name); a quote left
// open runs to the end. Backslashes are ordinary bytes, as in every Windows
// path. A pair of quotes with nothing between names no file and is dropped.
std::vector<std::string> splitList(std::string_view value);

// POSIX: begins with '/'. Windows: begins with a separator (the root of the
// current drive, or a share), or with a drive letter, ':' and a separator.
bool isAbsolute(std::string_view path, const Rules& rules);

// A needed file as its path: item as it is when absolute, else below folder,
// joined with the separator and nothing normalised.
std::string join(std::string_view folder, std::string_view item, const Rules& rules);

// Where a needed build starts, and the name it reads there.
struct Place {
  std::string folder;
  std::string name;
};

// The path cut at its last separator, trailing separators left out first
// (lib/ names the entry lib); a path without one lies in ".". A folder that
// is a root keeps its separator (/, C:\). A root alone is the folder itself,
// its name ".", which no configuration file can be.
Place placeOf(std::string_view path, const Rules& rules);

// The lines of a run with needs.
std::string buildingLine(std::string_view item);
std::string missingLine(std::string_view path);
// chain runs from the file that is needed again to the one that needs it,
// and ends with the first again: a, b, a.
std::string cycleLine(const std::vector<std::string>& chain);

// How check finds its way through the files.
struct Graph {
  // The identity of the file at path (one name for every way of reaching
  // it), or nothing when nothing stands there.
  std::function<std::optional<std::string>(const std::string& path)> identify;
  // The paths of the files that the configuration at path needs, each
  // joined to its project folder; none when it cannot be read.
  std::function<std::vector<std::string>(const std::string& path)> needed;
};

// Walks depth first from the root (its identity and the paths it needs), in
// the order the builds would take, each file once, and gives the line of the
// first trouble: a needed file that is missing, or one that needs itself.
// Nothing when there is none.
std::optional<std::string> check(const std::string& root, const std::vector<std::string>& rootNeeds,
                                 const Graph& graph);

}  // namespace needs
