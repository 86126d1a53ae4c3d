#include "up_to_date.h"

#include <algorithm>
#include <limits>
#include <string_view>
#include <unordered_set>

#include "command_line.h"

namespace up_to_date {
namespace {

using platform::FileInfo;

// The stamp of a file in what a query gave, nothing for anything else.
std::optional<platform::FileStamp> fileStamp(const std::optional<FileInfo>& info) {
  if (!info || info->kind != FileInfo::Kind::file) return std::nullopt;
  return info->stamp;
}

// The answers of one query, taken in the order the paths were asked for.
class Answers {
 public:
  Answers(const Query& query, const std::vector<std::string>& paths) : infos_(query(paths)) {
    if (infos_.size() != paths.size()) infos_.assign(paths.size(), std::nullopt);
  }
  const std::optional<FileInfo>& next() { return infos_.at(next_++); }

 private:
  std::vector<std::optional<FileInfo>> infos_;
  std::size_t next_ = 0;
};

// Rooted at a separator, or on Windows at a drive.
bool isAbsolute(std::string_view path, const search_path::Rules& rules) {
  if (path.empty()) return false;
  if (path.front() == '/' || path.front() == rules.pathSeparator) return true;
  return rules.pathSeparator == '\\' && path.size() >= 2 && path[1] == ':';
}

}  // namespace

std::vector<std::string> namedFiles(std::string_view compileFlag, std::string_view libFiles,
                                    std::string_view extraObjs, const std::optional<LibraryPath>& libraryPath) {
  std::vector<std::string> libraryDirs;
  if (libraryPath) {
    for (std::string& entry : search_path::splitEntries(libraryPath->value, libraryPath->rules)) {
      if (!entry.empty()) libraryDirs.push_back(std::move(entry));
    }
  }
  std::vector<std::string> files;
  const auto add = [&](std::string_view value, bool everyItem) {
    for (std::string& item : splitCommandLine(value)) {
      if (!item.empty() && item.front() == '@') {
        files.push_back(item.substr(1));
      } else if (everyItem) {
        files.push_back(item);
        if (!libraryPath || item.empty() || item.front() == '-' || isAbsolute(item, libraryPath->rules)) continue;
        for (const std::string& dir : libraryDirs) {
          files.push_back(search_path::candidate(dir, item, libraryPath->rules));
        }
      }
    }
  };
  add(compileFlag, false);
  add(libFiles, true);
  add(extraObjs, true);
  return files;
}

std::vector<std::string> inputPaths(const build_record::Record& record) {
  std::vector<std::string> paths;
  paths.reserve(record.inputs.size());
  for (const build_record::StampedFile& input : record.inputs) paths.push_back(input.path);
  return paths;
}

std::int64_t futureFrom(std::int64_t taken) {
  constexpr std::int64_t kLatest = std::numeric_limits<std::int64_t>::max();
  return taken > kLatest - kFutureSlack ? kLatest : taken + kFutureSlack;
}

bool settledBefore(const platform::FileStamp& stamp, std::int64_t start, std::int64_t future) {
  return stamp.changeTime < start && (stamp.time < start || stamp.time >= future);
}

std::optional<build_record::Record> recordBuild(const build_record::Invocation& invocation, std::int64_t start,
                                                const deps_file::Rule& compiled,
                                                const std::vector<std::string>& sources,
                                                const std::vector<std::string>& namedFiles, const Query& query) {
  build_record::Record record;
  record.invocation = invocation;
  record.start = start;

  // Every input once, each with whether it must be a file. The compiler's
  // own list holds the sources too; they are added in case a compiler leaves
  // its root modules out.
  std::vector<std::string> inputs;
  std::vector<bool> required;
  std::unordered_set<std::string_view> seen;
  const auto add = [&](const std::string& path, bool must) {
    if (!seen.insert(path).second) return;
    inputs.push_back(path);
    required.push_back(must);
  };
  for (const std::string& path : compiled.dependencies) add(path, true);
  for (const std::string& path : sources) add(path, true);
  for (const std::string& path : namedFiles) add(path, false);

  std::vector<std::string> paths = {invocation.compiler};
  paths.insert(paths.end(), compiled.targets.begin(), compiled.targets.end());
  paths.insert(paths.end(), inputs.begin(), inputs.end());
  Answers answers(query, paths);

  const std::optional<platform::FileStamp> compiler = fileStamp(answers.next());
  if (!compiler) return std::nullopt;
  record.compiler = *compiler;
  for (const std::string& target : compiled.targets) {
    const std::optional<platform::FileStamp> stamp = fileStamp(answers.next());
    if (!stamp) return std::nullopt;
    record.outputs.push_back({target, *stamp});
  }
  for (std::size_t i = 0; i < inputs.size(); ++i) {
    const std::optional<FileInfo>& info = answers.next();
    if (!info) return std::nullopt;
    if (info->kind != FileInfo::Kind::file) {
      if (required[i]) return std::nullopt;
      continue;
    }
    record.inputs.push_back({inputs[i], info->stamp});
  }
  return record;
}

std::optional<Change> firstChange(const build_record::Record& last, const build_record::Invocation& next,
                                  const std::vector<std::string>& namedFiles, const Query& query) {
  // A named file that is a file now but was none for the last build (the
  // linker found that library along LIB then) changes the build too.
  std::unordered_set<std::string_view> recorded;
  for (const build_record::StampedFile& input : last.inputs) recorded.insert(input.path);
  std::vector<std::string> unrecorded;
  for (const std::string& path : namedFiles) {
    if (!recorded.contains(path)) unrecorded.push_back(path);
  }

  std::vector<std::string> paths = {next.compiler};
  for (const build_record::StampedFile& output : last.outputs) paths.push_back(output.path);
  for (const build_record::StampedFile& input : last.inputs) paths.push_back(input.path);
  paths.insert(paths.end(), unrecorded.begin(), unrecorded.end());
  // Queried even when the call differs, so that every answer is known to a
  // query that keeps what it finds.
  Answers answers(query, paths);
  if (last.invocation != next) return Change{};

  const std::int64_t future = futureFrom(last.taken);
  // Replaced while the last build ran, the compiler that built it may not be
  // the one recorded.
  if (fileStamp(answers.next()) != last.compiler || !settledBefore(last.compiler, last.start, future)) {
    return Change{next.compiler};
  }
  for (const build_record::StampedFile& output : last.outputs) {
    // Rewritten by another build since, or replaced by hand.
    if (fileStamp(answers.next()) != output.stamp) return Change{output.path};
  }
  for (const build_record::StampedFile& input : last.inputs) {
    // Equal stamps alone would miss a file that changed while the compiler
    // ran and looks the same now: an older copy put back with its time.
    if (fileStamp(answers.next()) != input.stamp || !settledBefore(input.stamp, last.start, future)) {
      return Change{input.path};
    }
  }
  for (const std::string& path : unrecorded) {
    const std::optional<FileInfo>& info = answers.next();
    if (!info || info->kind == FileInfo::Kind::file) return Change{path};
  }
  return std::nullopt;
}

bool upToDate(const build_record::Record& last, const build_record::Invocation& next,
              const std::vector<std::string>& namedFiles, const Query& query) {
  return !firstChange(last, next, namedFiles, query);
}

namespace {

bool isSeparatorOf(char c, bool windowsRules) { return c == '/' || (windowsRules && c == '\\'); }

// foldersOnPath below root; nothing for a path that is not surely there.
std::optional<std::vector<std::string>> foldersBelowRoot(std::string_view path, std::string_view root,
                                                         bool windowsRules) {
  const auto isSeparator = [windowsRules](char c) { return isSeparatorOf(c, windowsRules); };
  std::size_t from = 0;
  if (!path.empty() && (isSeparator(path.front()) || (windowsRules && path.size() >= 2 && path[1] == ':'))) {
    // Absolute: below root, or none of the project's.
    const bool rootEnds = !root.empty() && isSeparator(root.back());
    if (root.empty() || path.size() <= root.size() || path.substr(0, root.size()) != root ||
        (!rootEnds && !isSeparator(path[root.size()]))) {
      return std::nullopt;
    }
    from = rootEnds ? root.size() : root.size() + 1;
  }
  std::vector<std::string> folders;
  // Each component but the last ends a folder on the way.
  std::size_t begin = from;
  for (std::size_t i = from; i < path.size(); ++i) {
    if (!isSeparator(path[i])) continue;
    const std::string_view component = path.substr(begin, i - begin);
    if (component == "..") return std::nullopt;
    if (!component.empty() && component != ".") folders.emplace_back(path.substr(0, i));
    begin = i + 1;
  }
  if (path.substr(begin) == "..") return std::nullopt;
  return folders;
}

// Whether path lies below folder: folder's text, then a separator; '/' and
// '\' alike on Windows.
std::size_t belowFolder(std::string_view path, std::string_view folder, bool windowsRules) {
  while (folder.size() > 1 && isSeparatorOf(folder.back(), windowsRules)) folder.remove_suffix(1);
  if (folder.empty() || path.size() <= folder.size() + 1 || !isSeparatorOf(path[folder.size()], windowsRules)) return 0;
  for (std::size_t i = 0; i < folder.size(); ++i) {
    const bool both = isSeparatorOf(path[i], windowsRules) && isSeparatorOf(folder[i], windowsRules);
    if (path[i] != folder[i] && !both) return 0;
  }
  return folder.size();
}

}  // namespace

std::vector<std::string> foldersOnPath(std::string_view path, std::string_view root, bool windowsRules,
                                       const std::vector<std::string>& tops) {
  if (std::optional<std::vector<std::string>> below = foldersBelowRoot(path, root, windowsRules)) return *below;
  if (tops.empty()) return {};
  // A relative path counts from root, where the compiler runs.
  const bool absolute = !path.empty() && (isSeparatorOf(path.front(), windowsRules) ||
                                          (windowsRules && path.size() >= 2 && path[1] == ':'));
  std::string full(absolute ? std::string_view() : root);
  if (!absolute && !full.empty() && !isSeparatorOf(full.back(), windowsRules))
    full.push_back(windowsRules ? '\\' : '/');
  full.append(path);
  std::size_t top = 0;
  for (const std::string& candidate : tops) top = std::max(top, belowFolder(full, candidate, windowsRules));
  if (top == 0) return {};
  std::vector<std::string> folders = {full.substr(0, top)};
  std::size_t begin = top + 1;
  for (std::size_t i = begin; i < full.size(); ++i) {
    if (!isSeparatorOf(full[i], windowsRules)) continue;
    const std::string_view component = std::string_view(full).substr(begin, i - begin);
    if (component == "..") return {};
    if (!component.empty() && component != ".") folders.push_back(full.substr(0, i));
    begin = i + 1;
  }
  return folders;
}

std::vector<std::string> foldersOnPaths(const std::vector<std::string>& paths, std::string_view root, bool windowsRules,
                                        const std::vector<std::string>& tops) {
  std::vector<std::string> folders;
  std::unordered_set<std::string> seen;
  // Files of one folder mostly come one after the other: their folders are
  // looked at once.
  std::string_view lastParent;
  bool any = false;
  for (const std::string& path : paths) {
    const std::size_t cut = path.find_last_of(windowsRules ? "/\\" : "/");
    const std::string_view parent = cut == std::string::npos ? std::string_view() : std::string_view(path).substr(0, cut);
    if (any && parent == lastParent) continue;
    any = true;
    lastParent = parent;
    for (std::string& folder : foldersOnPath(path, root, windowsRules, tops)) {
      if (seen.insert(folder).second) folders.push_back(std::move(folder));
    }
  }
  return folders;
}

std::vector<std::string> importTops(const import_probes::Probes& probes, const std::vector<std::string>& others) {
  std::vector<std::string> tops;
  if (probes.folders.size() > 1) tops.assign(probes.folders.begin() + 1, probes.folders.end());
  for (const import_probes::StringFolder& folder : probes.strings) tops.push_back(folder.path);
  tops.insert(tops.end(), others.begin(), others.end());
  return tops;
}

bool changedDuringBuild(const build_record::Record& made, const BeforeStart& before, std::string_view root,
                        bool windowsRules, const FolderQuery& query, const std::vector<std::string>& tops) {
  for (const import_probes::StringFolder& folder : made.probes.strings) {
    const std::optional<platform::FolderStamp>& stamp = folder.stamp;
    if (stamp &&
        (stamp->entry.changeTime >= made.start || (stamp->linkTarget && stamp->linkTarget->changeTime >= made.start))) {
      return true;
    }
  }
  const auto differs = [&before](const std::string& path, const platform::FileStamp& stamp) {
    const auto it = before.files.find(path);
    return it != before.files.end() && fileStamp(it->second) != stamp;
  };
  if (differs(made.invocation.compiler, made.compiler)) return true;
  std::vector<std::string> paths;
  paths.reserve(made.inputs.size());
  for (const build_record::StampedFile& input : made.inputs) {
    if (differs(input.path, input.stamp)) return true;
    paths.push_back(input.path);
  }
  const std::vector<std::string> folders = foldersOnPaths(paths, root, windowsRules, tops);
  if (folders.empty()) return false;
  std::vector<std::optional<platform::FolderStamp>> now = query(folders);
  if (now.size() != folders.size()) return true;
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const auto it = before.folders.find(folders[i]);
    if (it != before.folders.end()) {
      if (it->second != now[i]) return true;
      continue;
    }
    // Not known before the start: only its change time can tell.
    if (!now[i] || now[i]->entry.changeTime >= made.start ||
        (now[i]->linkTarget && now[i]->linkTarget->changeTime >= made.start)) {
      return true;
    }
  }
  return false;
}

}  // namespace up_to_date
