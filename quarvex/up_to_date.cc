#include "up_to_date.h"

#include <string_view>
#include <unordered_set>

#include "command_line.h"

namespace up_to_date {
namespace {

using platform::FileInfo;

std::optional<platform::FileStamp> fileStamp(const Query& query, const std::string& path) {
  const std::optional<FileInfo> info = query(path);
  if (!info || info->kind != FileInfo::Kind::file) return std::nullopt;
  return info->stamp;
}

bool unchanged(const Query& query, const build_record::StampedFile& file) {
  return fileStamp(query, file.path) == file.stamp;
}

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

std::optional<build_record::Record> recordBuild(const build_record::Invocation& invocation, std::int64_t start,
                                                const deps_file::Rule& compiled,
                                                const std::vector<std::string>& sources,
                                                const std::vector<std::string>& namedFiles, const Query& query) {
  build_record::Record record;
  record.invocation = invocation;
  record.start = start;
  const std::optional<platform::FileStamp> compiler = fileStamp(query, invocation.compiler);
  if (!compiler) return std::nullopt;
  record.compiler = *compiler;

  for (const std::string& target : compiled.targets) {
    const std::optional<platform::FileStamp> stamp = fileStamp(query, target);
    if (!stamp) return std::nullopt;
    record.outputs.push_back({target, *stamp});
  }

  std::unordered_set<std::string> seen;
  const auto add = [&](const std::string& path, bool required) {
    if (!seen.insert(path).second) return true;
    const std::optional<FileInfo> info = query(path);
    if (!info) return false;
    if (info->kind != FileInfo::Kind::file) return !required;
    record.inputs.push_back({path, info->stamp});
    return true;
  };
  // The compiler's own list holds the sources too; they are added in case a
  // compiler leaves its root modules out.
  for (const std::string& path : compiled.dependencies) {
    if (!add(path, true)) return std::nullopt;
  }
  for (const std::string& path : sources) {
    if (!add(path, true)) return std::nullopt;
  }
  for (const std::string& path : namedFiles) {
    if (!add(path, false)) return std::nullopt;
  }
  return record;
}

bool upToDate(const build_record::Record& last, const build_record::Invocation& next,
              const std::vector<std::string>& namedFiles, const Query& query) {
  if (last.invocation != next || fileStamp(query, next.compiler) != last.compiler) return false;
  for (const build_record::StampedFile& output : last.outputs) {
    // Rewritten by another build since, or replaced by hand.
    if (!unchanged(query, output)) return false;
  }
  for (const build_record::StampedFile& input : last.inputs) {
    // Equal stamps alone would miss an older file copied over an input; an
    // input stamped at or after the start may have changed after the
    // compiler read it.
    if (!unchanged(query, input) || input.stamp.time >= last.start) return false;
  }
  // A named file that is a file now but was none for the last build (the
  // linker found that library along LIB then) changes the build too.
  std::unordered_set<std::string_view> recorded;
  for (const build_record::StampedFile& input : last.inputs) recorded.insert(input.path);
  for (const std::string& path : namedFiles) {
    if (recorded.contains(path)) continue;
    const std::optional<FileInfo> info = query(path);
    if (!info || info->kind == FileInfo::Kind::file) return false;
  }
  return true;
}

}  // namespace up_to_date
