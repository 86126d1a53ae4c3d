#include "source_walk.h"

#include <algorithm>
#include <optional>
#include <utility>

#include "command_line.h"
#include "console.h"
#include "error.h"
#include "exclusion.h"
#include "files.h"
#include "platform_files.h"

namespace source_walk {
namespace {

constexpr char kSep = platform::kPathSeparator;

exclusion::Rules exclusionRules() {
  return platform::kWindowsPathRules ? exclusion::windowsRules() : exclusion::posixRules();
}

// Whether any entry matches; with used given, marks every entry that does
// rather than stopping at the first.
template <typename Matches>
bool anyEntry(const std::vector<std::string>& entries, const Matches& matches, std::vector<bool>* used) {
  bool any = false;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    if (!matches(entries[i])) continue;
    if (used == nullptr) return true;
    (*used)[i] = true;
    any = true;
  }
  return any;
}

}  // namespace

bool isSourceFileName(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot + 2 != name.size()) return false;
  return name.back() == 'd' || name.back() == 'D';
}

std::string quoteSourcePath(std::string_view path, bool escape) {
  if (escape) return quoteArgument(path);
  std::string entry = "\"";
  entry.append(path);
  entry.push_back('"');
  return entry;
}

std::vector<std::string> resolveExcludedDirs(const std::string& root, const std::vector<std::string>& items) {
  std::vector<std::string> dirs;
  for (const std::string& item : items) {
    std::string path = root + kSep;
    path.append(exclusion::folderItem(item, exclusionRules()));
    dirs.push_back(std::move(path));
  }
  return dirs;
}

Walk::Walk(std::string root, Exclusions exclusions) : root_(std::move(root)), exclusions_(std::move(exclusions)) {}

void Walk::collect(const std::string& dir) {
  usedFileEntries_.assign(exclusions_.files.size(), false);
  usedDirEntries_.assign(exclusions_.dirs.size(), false);
  std::vector<platform::FolderId> walking;
  if (const std::optional<platform::FolderId> id = platform::folderId(dir)) walking.push_back(*id);
  walkFolder(dir, walking);
}

void Walk::walkFolder(const std::string& dir, std::vector<platform::FolderId>& walking) {
  struct Folder {
    std::string path;
    platform::Attributes attributes;
  };
  // The files are taken in listing order first, and the folders kept, with
  // what their one query said, for the walk below them.
  std::vector<Folder> folders;
  for (const platform::DirectoryEntry& entry : platform::scanDirectory(dir)) {
    const std::string& name = entry.name;
    std::string path = dir + kSep + name;
    // An entry that cannot be queried ends the walk where it stands.
    if (entry.errorReason) throw fileSystemError(path, *entry.errorReason);
    if (entry.attributes.directory) {
      folders.push_back({std::move(path), entry.attributes});
    } else if (!matchFile(name, path, &usedFileEntries_) && isSourceFileName(name)) {
      if (entry.attributes.linkToNothing) {
        console::printLine(path + ": link to nothing, left out");
      } else {
        sources_.push_back(std::move(path));
      }
    }
  }
  for (const Folder& folder : folders) {
    if (matchFolder(folder.path, &usedDirEntries_)) continue;
    // A folder whose identity cannot be read is walked as any other: a loop
    // through it then ends where the system refuses the grown path.
    const std::optional<platform::FolderId> id = platform::folderId(folder.path, folder.attributes);
    if (id && std::find(walking.begin(), walking.end(), *id) != walking.end()) {
      console::printLine(folder.path + ": link loop, not walked");
      continue;
    }
    if (id) walking.push_back(*id);
    walkFolder(folder.path, walking);
    if (id) walking.pop_back();
  }
}

bool Walk::isExcludedFile(std::string_view name, std::string_view path) const { return matchFile(name, path, nullptr); }

bool Walk::isExcludedDir(std::string_view path) const { return matchFolder(path, nullptr); }

bool Walk::matchFile(std::string_view name, std::string_view path, std::vector<bool>* used) const {
  const auto matches = [&](const std::string& entry) {
    return exclusion::excludesFile(entry, name, path, root_, exclusionRules());
  };
  return anyEntry(exclusions_.files, matches, used);
}

bool Walk::matchFolder(std::string_view path, std::vector<bool>* used) const {
  const auto matches = [&](const std::string& entry) { return exclusion::matches(entry, path, exclusionRules()); };
  return anyEntry(exclusions_.dirs, matches, used);
}

void Walk::reportUnusedExclusions() const {
  const auto report = [](const char* key, const std::vector<std::string>& items, const std::vector<bool>& used) {
    for (std::size_t i = 0; i < items.size() && i < used.size(); ++i) {
      if (!used[i]) console::printLine(std::string(key) + " item '" + items[i] + "' matched nothing");
    }
  };
  report("excludeddir", exclusions_.dirItems, usedDirEntries_);
  report("excludedfiles", exclusions_.fileItems, usedFileEntries_);
}

}  // namespace source_walk
