#include "import_probes.h"

#include <algorithm>
#include <unordered_map>
#include <unordered_set>
#include <utility>

namespace import_probes {
namespace {

// In the order the compilers try them: a module's own file, then its
// package's.
constexpr std::string_view kExtensions[] = {".di", ".d", ".i", ".c"};
constexpr std::string_view kPackageFiles[] = {"package.di", "package.d"};

bool isSeparator(char c, bool windows) { return c == '/' || (windows && c == '\\'); }

bool isAbsolute(std::string_view path, bool windows) {
  if (path.empty()) return false;
  if (isSeparator(path.front(), windows)) return true;
  return windows && path.size() >= 2 && path[1] == ':';
}

std::string joined(std::string_view folder, std::string_view name, bool windows) {
  std::string path(folder);
  if (!path.empty() && !isSeparator(path.back(), windows)) path.push_back(windows ? '\\' : '/');
  path.append(name);
  return path;
}

std::string fullPath(std::string_view path, std::string_view cwd, bool windows) {
  return isAbsolute(path, windows) || cwd.empty() ? std::string(path) : joined(cwd, path, windows);
}

char folded(char c, bool windows) { return windows && c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

bool sameName(std::string_view a, std::string_view b, bool windows) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [windows](char x, char y) {
           return folded(x, windows) == folded(y, windows);
         });
}

// A full path as the file system tells paths apart: '.' and empty
// components left out, one separator, letters folded on Windows (its file
// systems ignore their case). ".." stays: the compiler joins names as
// written, and both sides of a comparison come from such joins.
std::string normal(std::string_view path, bool windows) {
  std::string key;
  std::size_t i = 0;
  while (i < path.size() && isSeparator(path[i], windows)) {
    if (key.size() < 2) key.push_back('/');
    ++i;
  }
  if (key.size() == 2 && !windows) key.pop_back();
  bool first = true;
  while (i < path.size()) {
    std::size_t end = i;
    while (end < path.size() && !isSeparator(path[end], windows)) ++end;
    const std::string_view component = path.substr(i, end - i);
    if (!component.empty() && component != ".") {
      if (!first) key.push_back('/');
      for (const char c : component) key.push_back(folded(c, windows));
      first = false;
    }
    i = end + 1;
  }
  return key;
}

std::vector<std::string> parts(std::string_view module) {
  std::vector<std::string> out;
  std::size_t start = 0;
  for (;;) {
    const std::size_t dot = module.find('.', start);
    out.emplace_back(module.substr(start, dot == std::string_view::npos ? std::string_view::npos : dot - start));
    if (dot == std::string_view::npos) return out;
    start = dot + 1;
  }
}

// The names the compilers try for a module, relative to an import folder,
// each as its components.
std::vector<std::vector<std::string>> relativeCandidates(std::string_view module) {
  const std::vector<std::string> path = parts(module);
  std::vector<std::vector<std::string>> out;
  for (const std::string_view extension : kExtensions) {
    std::vector<std::string> c = path;
    c.back().append(extension);
    out.push_back(std::move(c));
  }
  for (const std::string_view file : kPackageFiles) {
    std::vector<std::string> c = path;
    c.emplace_back(file);
    out.push_back(std::move(c));
  }
  return out;
}

std::string joinedParts(std::string_view folder, const std::vector<std::string>& names, std::size_t count,
                        bool windows) {
  std::string path(folder);
  for (std::size_t i = 0; i < count; ++i) path = joined(path, names[i], windows);
  return path;
}

// The import folder in which the compiler found the module's file: the
// file's path less the module's own part (a/b/c.d, or a/b/c/package.d),
// by its full path; nothing when the file's name is not one of the module.
std::optional<std::string> folderOf(std::string_view module, std::string_view file, std::string_view cwd,
                                    bool windows) {
  const std::string full = fullPath(file, cwd, windows);
  // Where each component begins and ends, '.' and empty ones left out.
  std::vector<std::pair<std::size_t, std::size_t>> components;
  for (std::size_t i = 0; i < full.size();) {
    while (i < full.size() && isSeparator(full[i], windows)) ++i;
    std::size_t end = i;
    while (end < full.size() && !isSeparator(full[end], windows)) ++end;
    if (end > i && std::string_view(full).substr(i, end - i) != ".") components.emplace_back(i, end);
    i = end;
  }
  for (const std::vector<std::string>& names : relativeCandidates(module)) {
    if (names.size() > components.size()) continue;
    const std::size_t first = components.size() - names.size();
    bool matches = true;
    for (std::size_t j = 0; j < names.size() && matches; ++j) {
      const auto [begin, end] = components[first + j];
      matches = sameName(std::string_view(full).substr(begin, end - begin), names[j], windows);
    }
    if (!matches) continue;
    std::size_t cut = components[first].first;
    while (cut > 1 && isSeparator(full[cut - 1], windows)) --cut;
    return full.substr(0, cut);
  }
  return std::nullopt;
}

// For each found import that is no source of the call: its module and the
// index of the call's module folder it was found in, or folders.size() for
// one found elsewhere, with that folder.
template <typename Each>
void eachFound(const std::vector<module_deps::Import>& imports, const Folders& folders,
               const std::vector<std::string>& sources, bool windows, Each&& each) {
  const std::string cwd = folders.modules.empty() ? std::string() : folders.modules.front();
  std::vector<std::string> keys;
  for (const std::string& folder : folders.modules) keys.push_back(normal(folder, windows));
  std::unordered_set<std::string> own;
  for (const std::string& source : sources) own.insert(normal(fullPath(source, cwd, windows), windows));
  for (const module_deps::Import& import : imports) {
    if (!import.file) continue;
    if (own.contains(normal(fullPath(*import.file, cwd, windows), windows))) continue;
    const std::optional<std::string> folder = folderOf(import.module, *import.file, cwd, windows);
    const std::size_t at =
        folder ? static_cast<std::size_t>(std::find(keys.begin(), keys.end(), normal(*folder, windows)) - keys.begin())
               : keys.size();
    each(import.module, at, folder);
  }
}

bool isModuleName(std::string_view module) {
  if (module.empty()) return false;
  for (const std::string& part : parts(module)) {
    if (part.empty()) return false;
    for (const char c : part) {
      if (static_cast<unsigned char>(c) < 0x20 || c == '/' || c == '\\' || c == ':') return false;
    }
  }
  return true;
}

}  // namespace

Folders foldersOf(const std::vector<std::string>& words, const std::string& cwd, bool windows) {
  Folders folders;
  folders.modules.push_back(cwd);
  const char listSeparator = windows ? ';' : ':';
  for (std::size_t i = 0; i < words.size(); ++i) {
    const std::string& word = words[i];
    for (const char letter : {'I', 'J'}) {
      const std::string dash = std::string("-") + letter;
      const std::string dashes = "-" + dash;
      std::string_view value;
      if (word == dash || word == dashes) {
        if (i + 1 == words.size()) continue;
        value = words[++i];
      } else if (word.starts_with(dashes + "=")) {
        value = std::string_view(word).substr(dashes.size() + 1);
      } else if (word.starts_with(dash)) {
        value = std::string_view(word).substr(dash.size());
        if (value.starts_with('=')) value.remove_prefix(1);
      } else {
        continue;
      }
      std::vector<std::string>& list = letter == 'I' ? folders.modules : folders.strings;
      while (!value.empty()) {
        const std::size_t end = std::min(value.find(listSeparator), value.size());
        if (end > 0) list.push_back(fullPath(value.substr(0, end), cwd, windows));
        value.remove_prefix(std::min(end + 1, value.size()));
      }
    }
  }
  return folders;
}

std::vector<std::string> candidates(const std::string& folder, std::string_view module, bool windows) {
  std::vector<std::string> out;
  for (const std::vector<std::string>& names : relativeCandidates(module)) {
    out.push_back(joinedParts(folder, names, names.size(), windows));
  }
  return out;
}

Probes probesOf(const std::vector<module_deps::Import>& imports, const Folders& folders,
                const std::vector<std::string>& sources, bool windows) {
  Probes probes;
  probes.folders = folders.modules;
  std::unordered_map<std::string, std::size_t> index;
  // A module met twice (a file that appeared while the compiler ran) keeps
  // the larger count: then a file stands where the other count says none.
  const auto add = [&](const std::string& module, std::size_t count) {
    if (count == 0) return;
    const auto [at, added] = index.emplace(module, probes.modules.size());
    if (added) {
      probes.modules.push_back({module, count});
    } else {
      probes.modules[at->second].folders = std::max(probes.modules[at->second].folders, count);
    }
  };
  for (const module_deps::Import& import : imports) {
    if (!import.file) add(import.module, folders.modules.size());
  }
  eachFound(imports, folders, sources, windows,
            [&](const std::string& module, std::size_t at, const std::optional<std::string>&) { add(module, at); });
  for (const std::string& path : folders.strings) probes.strings.push_back({path, {}, std::nullopt});
  return probes;
}

std::vector<std::string> otherFolders(const std::vector<module_deps::Import>& imports, const Folders& folders,
                                      bool windows) {
  std::vector<std::string> out;
  std::unordered_set<std::string> seen;
  eachFound(imports, folders, {}, windows,
            [&](const std::string&, std::size_t at, const std::optional<std::string>& folder) {
              if (at == folders.modules.size() && folder && seen.insert(normal(*folder, windows)).second) {
                out.push_back(*folder);
              }
            });
  return out;
}

std::optional<std::string> firstAppeared(const Probes& probes, const Query& query, bool windows) {
  // What the queries found on the way: whether each path is a folder (or
  // cannot be told, and so may be one).
  std::unordered_map<std::string, bool> folder;
  const auto ask = [&](const std::vector<std::string>& paths) {
    if (paths.empty()) return;
    const std::vector<std::optional<platform::FileInfo>> infos = query(paths);
    for (std::size_t i = 0; i < paths.size(); ++i) {
      folder[paths[i]] = i >= infos.size() || !infos[i] || infos[i]->kind == platform::FileInfo::Kind::directory;
    }
  };
  const auto firstPart = [](std::string_view module) { return module.substr(0, module.find('.')); };
  // First each module's first part in each folder it must stay out of: a
  // package folder that is not there answers for every module below it (the
  // runtime's core, std, ldc in the project folder).
  std::vector<std::string> tops;
  for (const Probe& probe : probes.modules) {
    const std::size_t count = std::min(probe.folders, probes.folders.size());
    for (std::size_t k = 0; k < count; ++k) {
      std::string path = joined(probes.folders[k], firstPart(probe.module), windows);
      if (folder.emplace(path, false).second) tops.push_back(std::move(path));
    }
  }
  ask(tops);
  // Every place a file must not be below a top that is a folder, and the
  // files of a module of one part, as its import folder and components.
  struct Place {
    const std::string* folder;
    std::vector<std::string> names;
  };
  std::vector<Place> places;
  for (const Probe& probe : probes.modules) {
    const std::size_t count = std::min(probe.folders, probes.folders.size());
    const bool onePart = probe.module.find('.') == std::string::npos;
    std::vector<std::vector<std::string>> relative;
    for (std::size_t k = 0; k < count; ++k) {
      const bool below = folder.at(joined(probes.folders[k], firstPart(probe.module), windows));
      if (!below && !onePart) continue;
      if (relative.empty()) relative = relativeCandidates(probe.module);
      for (const std::vector<std::string>& names : relative) {
        if (below || names.size() == 1) places.push_back({&probes.folders[k], names});
      }
    }
  }
  // Level by level, the folders further on the way.
  for (std::size_t depth = 2; !places.empty(); ++depth) {
    std::vector<std::string> paths;
    for (const Place& place : places) {
      if (place.names.size() <= depth) continue;
      std::string path = joinedParts(*place.folder, place.names, depth, windows);
      if (folder.emplace(path, false).second) paths.push_back(std::move(path));
    }
    if (paths.empty()) break;
    ask(paths);
    std::erase_if(places, [&](const Place& place) {
      return place.names.size() > depth && !folder.at(joinedParts(*place.folder, place.names, depth, windows));
    });
  }
  std::vector<std::string> files;
  for (const Place& place : places) {
    files.push_back(joinedParts(*place.folder, place.names, place.names.size(), windows));
  }
  if (files.empty()) return std::nullopt;
  const std::vector<std::optional<platform::FileInfo>> infos = query(files);
  for (std::size_t i = 0; i < files.size(); ++i) {
    if (i >= infos.size() || !infos[i] || infos[i]->kind == platform::FileInfo::Kind::file) return files[i];
  }
  return std::nullopt;
}

std::vector<StringFolder> listStringFolders(const std::vector<std::string>& paths, const Lister& list,
                                            const FolderQuery& stamps) {
  std::vector<StringFolder> folders;
  for (const std::string& path : paths) {
    std::vector<std::string> names = list(path);
    std::sort(names.begin(), names.end());
    names.erase(std::unique(names.begin(), names.end()), names.end());
    folders.push_back({path, std::move(names), std::nullopt});
  }
  if (stamps && !paths.empty()) {
    const std::vector<std::optional<platform::FolderStamp>> found = stamps(paths);
    for (std::size_t i = 0; i < folders.size() && i < found.size(); ++i) folders[i].stamp = found[i];
  }
  return folders;
}

std::optional<std::string> firstGained(const std::vector<StringFolder>& folders, const Lister& list,
                                       const FolderQuery& stamps) {
  std::vector<std::optional<platform::FolderStamp>> now;
  if (stamps && !folders.empty()) {
    std::vector<std::string> paths;
    for (const StringFolder& folder : folders) paths.push_back(folder.path);
    now = stamps(paths);
  }
  for (std::size_t i = 0; i < folders.size(); ++i) {
    const StringFolder& folder = folders[i];
    if (folder.stamp && i < now.size() && now[i] == folder.stamp) continue;
    for (const std::string& name : list(folder.path)) {
      if (!std::binary_search(folder.names.begin(), folder.names.end(), name)) return folder.path;
    }
  }
  return std::nullopt;
}

bool fits(const Probes& probes, const Folders& folders) {
  if (probes.folders != folders.modules || probes.strings.size() != folders.strings.size()) return false;
  for (std::size_t i = 0; i < probes.strings.size(); ++i) {
    if (probes.strings[i].path != folders.strings[i]) return false;
  }
  return std::all_of(probes.modules.begin(), probes.modules.end(), [&](const Probe& probe) {
    return probe.folders > 0 && probe.folders <= folders.modules.size() && isModuleName(probe.module);
  });
}

}  // namespace import_probes
