// The least a source walk can do, as a yardstick for quarvex's own: list every
// directory once, query every entry twice by its full path (once to pick out
// the sources, once to pick out the subdirectories), recurse, and keep each
// source as a quoted path. With --once each entry is queried once, and the
// folders found in the first loop are walked in the second. Prints the number
// of sources found.
//
//   walk_floor [--once] DIR

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
#include <utility>
#include <vector>

namespace {

bool isDirectory(const std::string& path) {
  struct stat st {};
  if (stat(path.c_str(), &st) != 0) {
    std::perror(path.c_str());
    return false;
  }
  return S_ISDIR(st.st_mode);
}

bool isSourceName(const std::string& name) {
  const auto dot = name.rfind('.');
  return dot != std::string::npos && dot + 2 == name.size() &&
         (name[dot + 1] == 'd' || name[dot + 1] == 'D');
}

std::vector<std::string> list(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

void walk(const std::string& dir, std::vector<std::string>& sources) {
  const std::vector<std::string> names = list(dir);
  for (const auto& name : names) {
    const std::string path = dir + '/' + name;
    if (!isDirectory(path) && isSourceName(name)) sources.push_back('"' + path + '"');
  }
  for (const auto& name : names) {
    const std::string path = dir + '/' + name;
    if (isDirectory(path)) walk(path, sources);
  }
}

void walkOnce(const std::string& dir, std::vector<std::string>& sources) {
  std::vector<std::string> folders;
  for (const auto& name : list(dir)) {
    std::string path = dir + '/' + name;
    if (isDirectory(path)) {
      folders.push_back(std::move(path));
    } else if (isSourceName(name)) {
      sources.push_back('"' + path + '"');
    }
  }
  for (const auto& folder : folders) walkOnce(folder, sources);
}

}  // namespace

int main(int argc, char** argv) {
  const bool once = argc == 3 && std::string(argv[1]) == "--once";
  if (argc != 2 && !once) {
    std::fputs("usage: walk_floor [--once] DIR\n", stderr);
    return 2;
  }
  std::vector<std::string> sources;
  if (once) {
    walkOnce(argv[2], sources);
  } else {
    walk(argv[1], sources);
  }
  std::printf("%zu\n", sources.size());
  return 0;
}
