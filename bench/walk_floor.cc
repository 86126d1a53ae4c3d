// The least a source walk can do, as a yardstick for quarvex's own: list every
// directory once, query every entry twice (once to pick out the sources, once
// to pick out the subdirectories), recurse, and keep each source as a quoted
// path. Prints the number of sources found.
//
//   walk_floor DIR

#include <dirent.h>
#include <sys/stat.h>

#include <cstdio>
#include <string>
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

void walk(const std::string& dir, std::vector<std::string>& sources) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (const dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  for (const auto& name : names) {
    const std::string path = dir + '/' + name;
    if (!isDirectory(path) && isSourceName(name)) sources.push_back('"' + path + '"');
  }
  for (const auto& name : names) {
    const std::string path = dir + '/' + name;
    if (isDirectory(path)) walk(path, sources);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: walk_floor DIR\n", stderr);
    return 2;
  }
  std::vector<std::string> sources;
  walk(argv[1], sources);
  std::printf("%zu\n", sources.size());
  return 0;
}
