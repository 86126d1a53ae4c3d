#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The configurations that a build needs built first (the key needs): how
// their names are read and joined, and the walk of the whole graph that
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

// A needed file as a needs line names it: by its path, the name joined to
// the project folder of the file that names it, and by the name as written.
struct Item {
  std::string path;
  std::string written;
};

// How the walk finds its way through the files.
struct Graph {
  // The identity of the file at path (one name for every way of reaching
  // it), or nothing when nothing stands there.
  std::function<std::optional<std::string>(const std::string& path)> identify;
  // The files that the configuration at path needs; none when it cannot be
  // read.
  std::function<std::vector<Item>(const std::string& path)> needed;
};

// A file that a run needs, directly or not.
struct Needed {
  std::string id;
  // As the first file that names it names it.
  Item item;
  // The files it needs directly, by their places in the order, each once,
  // as its needs line lists them.
  std::vector<std::size_t> needs;
};

// What a run needs: every file below the root, each once, in the order that
// builds one after the other take (depth first, as the needs lines list
// them, each file after what it needs), which is also the order their lines
// are shown in; or the line of the first trouble in that order, a needed
// file that is missing or one that needs itself, and then no files.
struct Order {
  std::vector<Needed> files;
  std::optional<std::string> trouble;
};

// Walks from the root (its identity and what it needs), reading each file
// once.
Order order(const std::string& root, const std::vector<Item>& rootNeeds, const Graph& graph);

}  // namespace needs
