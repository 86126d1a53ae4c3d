#include "dub_plan.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "groups.h"

namespace dub_plan {
namespace {

using dub_description::Description;
using dub_description::Package;
using dub_description::TargetType;

bool isSeparator(char c, char separator) { return c == separator || c == '/'; }

std::string withoutTrailingSeparator(std::string path, char separator) {
  while (path.size() > 1 && isSeparator(path.back(), separator)) path.pop_back();
  return path;
}

// The path relative to folder when it lies below it (folder given without
// its trailing separator); nothing otherwise.
std::optional<std::string> below(const std::string& path, const std::string& folder, char separator) {
  if (path.size() <= folder.size() + 1 || path.compare(0, folder.size(), folder) != 0 ||
      !isSeparator(path[folder.size()], separator)) {
    return std::nullopt;
  }
  return path.substr(folder.size() + 1);
}

std::string join(std::string folder, std::string_view name, char separator) {
  if (!folder.empty() && !isSeparator(folder.back(), separator)) folder.push_back(separator);
  folder.append(name);
  return folder;
}

bool contains(const std::vector<std::string>& list, std::string_view item) {
  return std::find(list.begin(), list.end(), item) != list.end();
}

// The package of the description whose folder holds the path (the
// innermost), and the path relative to it: a sourceLibrary's source folded
// into its dependent's list is its own.
std::optional<std::pair<std::string, std::string>> owner(const Description& d, const std::string& path, char separator) {
  std::optional<std::pair<std::string, std::string>> found;
  std::size_t longest = 0;
  for (const auto& [name, folder] : d.allPackages) {
    const std::string bare = withoutTrailingSeparator(folder, separator);
    if (bare.size() < longest) continue;
    if (std::optional<std::string> rest = below(path, bare, separator)) {
      found.emplace(name, std::move(*rest));
      longest = bare.size();
    }
  }
  return found;
}

// dub passes -m64 to dmd on 64-bit Windows, whose dmd would build 32-bit
// code otherwise.
bool needsM64(const Description& d) {
  return d.windows && d.compiler == "dmd" && contains(d.architecture, "x86_64");
}

}  // namespace

std::optional<std::string> unbuildable(const Description& d) {
  const Package& root = d.root();
  switch (root.targetType) {
    case TargetType::none:
    case TargetType::sourceLibrary:
    case TargetType::object:
      return "the root package " + root.name + " is of target type " +
             std::string(dub_description::targetTypeName(root.targetType)) +
             ", which links nothing: quarvex builds programs and libraries";
    default:
      return std::nullopt;
  }
}

bool isLinkerFlag(std::string_view compiler, std::string_view flag) {
  if (compiler == "ldc") {
    // LDC takes --x for -x.
    if (flag.size() > 2 && flag.starts_with("--")) flag.remove_prefix(1);
    for (const std::string_view exact :
         {"-g", "-gc", "-m32", "-m64", "-shared", "-lib", "-betterC", "-disable-linker-strip-dead", "-static"}) {
      if (flag == exact) return true;
    }
    for (const std::string_view prefix :
         {"-L", "-Xcc=", "-defaultlib=", "-platformlib=", "-flto", "-fsanitize=", "-gcc=", "-link-", "-linker=",
          "-march=", "-mscrtlib=", "-mtriple="}) {
      if (flag.starts_with(prefix)) return true;
    }
    return false;
  }
  for (const std::string_view exact : {"-g", "-gc", "-m32", "-m64", "-shared", "-lib", "-m32omf", "-m32mscoff", "-betterC"}) {
    if (flag == exact) return true;
  }
  return flag.starts_with("-L") || flag.starts_with("-Xcc=") || flag.starts_with("-defaultlib=");
}

Layout layout(const Description& d, const Settings& s, const std::function<std::string(const std::string&)>& quote) {
  const char sep = s.separator;
  const Package& root = d.root();
  Layout l;
  l.separator = sep;
  l.folder = withoutTrailingSeparator(root.folder, sep);
  l.stateDirRelative = join(join(".dub", "quarvex", sep), root.configuration + "-" + s.buildType, sep);
  l.stateDir = join(l.folder, l.stateDirRelative, sep);
  l.targetFolder = withoutTrailingSeparator(root.targetPath, sep);
  l.target = join(l.targetFolder, root.targetFileName, sep);
  l.targetLabel = below(l.target, l.folder, sep).value_or(l.target);
  l.library = root.targetType == TargetType::library || root.targetType == TargetType::staticLibrary;

  const bool m64 = needsM64(d);
  for (std::size_t p = 0; p < d.packages.size(); ++p) {
    const Package& package = d.packages[p];
    const std::string packageFolder = withoutTrailingSeparator(package.folder, sep);
    l.packageNames.push_back(package.name);
    for (const std::string& source : package.sources) {
      l.sources.push_back(source);
      l.packageOf.push_back(p);
      const std::optional<std::pair<std::string, std::string>> own = owner(d, source, sep);
      if (const std::optional<std::string> inPackage = below(source, packageFolder, sep)) {
        l.relative.push_back(*inPackage);
      } else {
        l.relative.push_back(own ? own->first + sep + own->second : source);
      }
      if (const std::optional<std::string> inRoot = below(source, l.folder, sep)) {
        l.labels.push_back(*inRoot);
      } else {
        l.labels.push_back(own ? own->first + ": " + own->second : source);
      }
    }
    std::vector<std::string>& switches = l.switches.emplace_back();
    for (const std::string& flag : dub_description::compileSwitches(d, package)) switches.push_back(quote(flag));
    if (m64) switches.emplace_back("-m64");
    // dub's own: messages name the column too.
    switches.emplace_back("-vcolumns");
    for (const std::string& file : package.extraDependencyFiles) l.extraDependencyFiles.push_back(file);
  }

  // The final call: the linker's flags among the root's switches, as dub
  // hands them on; a library's archive takes none of the linker's files.
  std::vector<std::string>& before = l.link.switches;
  if (l.library) before.emplace_back("-lib");
  for (const std::string& flag : dub_description::compileSwitches(d, root)) {
    if (isLinkerFlag(d.compiler, flag) && !contains(before, flag)) before.push_back(quote(flag));
  }
  if (root.targetType == TargetType::dynamicLibrary && !contains(before, "-shared")) before.emplace_back("-shared");
  if (m64 && !contains(before, "-m64")) before.emplace_back("-m64");
  if (!l.library) {
    std::vector<std::string>& after = l.link.after;
    for (const std::string& file : root.linkerFiles) {
      l.linkerFiles.push_back(file);
      after.push_back(quote(file));
    }
    const bool darwin = contains(d.platform, "darwin") || contains(d.platform, "osx");
    // dub links every library named, used or not, as the recipes expect.
    if (d.posix && !darwin && d.compiler != "gdc") after.emplace_back("-L--no-as-needed");
    for (const std::string& flag : root.lflags) after.push_back(quote("-L" + flag));
    for (const std::string& lib : root.libs) after.push_back(quote(d.windows ? lib + ".lib" : "-L-l" + lib));
  }
  return l;
}

std::vector<build_plan::Package> packages(const Layout& l, bool onePerPackage) {
  std::vector<build_plan::Package> result(l.switches.size());
  for (std::size_t p = 0; p < result.size(); ++p) result[p].switches = l.switches[p];
  // Each package's sources, in the byte order of their relative paths, under
  // a name of the package's own, so that the same paths in two packages make
  // two groups.
  std::vector<std::vector<std::size_t>> members(result.size());
  for (std::size_t i = 0; i < l.sources.size(); ++i) members[l.packageOf[i]].push_back(i);
  for (std::size_t p = 0; p < result.size(); ++p) {
    std::vector<std::size_t>& order = members[p];
    if (order.empty()) continue;
    std::sort(order.begin(), order.end(),
              [&l](std::size_t a, std::size_t b) { return l.relative[a] < l.relative[b]; });
    // Below a folder of the package's name, which splits as the package's
    // own folder does and names its groups apart from another's.
    const std::string prefix = l.packageNames[p] + l.separator;
    std::vector<std::string> named;
    named.reserve(order.size());
    for (const std::size_t i : order) named.push_back(prefix + l.relative[i]);
    std::vector<std::string_view> views(named.begin(), named.end());
    std::vector<groups::Group> split = groups::split(
        views, l.separator, onePerPackage ? std::numeric_limits<std::size_t>::max() : groups::kMaxGroupSize);
    // Each member given back as its place in the layout, a group's in the
    // byte order of their paths.
    for (groups::Group& group : split) {
      for (std::size_t& member : group.members) member = order[member];
    }
    result[p].groups = std::move(split);
  }
  return result;
}

}  // namespace dub_plan
