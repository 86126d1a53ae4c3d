#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "platform_types.h"

// The walk of the project for its sources: every file whose name ends in .d
// or .D below the project folder, each folder's files before its subfolders,
// less what excludedfiles and excludeddir leave out.
namespace source_walk {

// A source name: its extension (the text after the last '.') is one 'd' or 'D'.
bool isSourceFileName(std::string_view name);

// The form a source takes on the compiler command line: the path in double
// quotes. With escape set (the POSIX build, where names may hold quotes), a
// quote inside and backslashes before one or at the end are escaped so that
// the command-line split gives back exactly the path.
std::string quoteSourcePath(std::string_view path, bool escape = !platform::kWindowsPathRules);

// The excludeddir items, as written relative to the project folder root,
// as full paths below it.
std::vector<std::string> resolveExcludedDirs(const std::string& root, const std::vector<std::string>& items);

// What a walk leaves out: the excludedfiles entries (each with the extension
// .d, relative to the project folder where they hold a path) and the
// excluded folders by their full paths, with the items each came from, for
// the notices.
struct Exclusions {
  std::vector<std::string> files;
  std::vector<std::string> fileItems;
  std::vector<std::string> dirs;
  std::vector<std::string> dirItems;
};

// The sources the walk found, by their full paths, in walk order.
class Walk {
 public:
  // The walk of the project folder root.
  Walk(std::string root, Exclusions exclusions);

  // Walks dir and everything below it, each entry queried once; a folder
  // that a link leads back into while it is being walked is not entered
  // again, which a line says. A link to nothing with a source's name is left
  // out, which a line says too. An entry that cannot be queried ends the
  // walk with Error(path + ": " + reason); what it found until then stays.
  void collect(const std::string& dir);

  // A file excluded by name, or, for an entry that holds a path, by its full
  // path below the project folder.
  bool isExcludedFile(std::string_view name, std::string_view path = {}) const;
  bool isExcludedDir(std::string_view path) const;
  // After the walk: one line for every exclusion item that excluded nothing.
  void reportUnusedExclusions() const;

  const std::vector<std::string>& sources() const { return sources_; }
  std::vector<std::string> takeSources() { return std::move(sources_); }

 private:
  // walking: the folders from the root down to dir.
  void walkFolder(const std::string& dir, std::vector<platform::FolderId>& walking);
  // Whether an entry excludes the file or folder; with used given, every
  // entry that does is marked in it.
  bool matchFile(std::string_view name, std::string_view path, std::vector<bool>* used) const;
  bool matchFolder(std::string_view path, std::vector<bool>* used) const;

  std::string root_;
  Exclusions exclusions_;
  std::vector<std::string> sources_;
  // Which entries of the exclusions excluded something in the last walk.
  std::vector<bool> usedFileEntries_;
  std::vector<bool> usedDirEntries_;
};

}  // namespace source_walk
