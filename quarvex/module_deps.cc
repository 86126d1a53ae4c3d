#include "module_deps.h"

#include <cstddef>
#include <unordered_set>

namespace module_deps {
namespace {

constexpr std::string_view kNotFound = "???";

// A module's name as the compilers print it: no blank, no parenthesis.
bool isModuleName(std::string_view name) {
  return !name.empty() && name.find_first_of(" \t()") == std::string_view::npos;
}

// Reads an escaped file name up to its closing parenthesis, which it takes
// too; false when the name breaks the writer's form.
bool readPath(std::string_view& s, std::string& path) {
  path.clear();
  for (std::size_t i = 0; i < s.size(); ++i) {
    const char c = s[i];
    if (c == ')') {
      s.remove_prefix(i + 1);
      return !path.empty();
    }
    if (c == '(') return false;
    if (c == '\\') {
      if (i + 1 == s.size()) return false;
      const char next = s[++i];
      if (next != '(' && next != ')' && next != '\\') return false;
      path.push_back(next);
      continue;
    }
    path.push_back(c);
  }
  return false;
}

// "<module> (<file>)" at the start of s, taken off it.
bool readModule(std::string_view& s, std::string& module, std::string& file) {
  const std::size_t open = s.find(" (");
  if (open == std::string_view::npos) return false;
  module.assign(s.substr(0, open));
  s.remove_prefix(open + 2);
  return isModuleName(module) && readPath(s, file);
}

// What a string import's line has after its kind: the name as written in
// the source (any bytes), then its file, ending the line.
bool isStringImport(std::string_view s) {
  const std::size_t open = s.rfind(" (");
  if (open == std::string_view::npos) return false;
  std::string_view rest = s.substr(open + 2);
  std::string path;
  return readPath(rest, path) && rest.empty();
}

// What may follow an import's file: the names a selective import takes
// (":a,b=c") and the name of a renamed import (" -> x").
bool isImportTail(std::string_view s) {
  if (!s.empty() && s.front() == ':') {
    const std::size_t arrow = s.find(" -> ");
    const std::string_view names = s.substr(1, arrow == std::string_view::npos ? s.size() - 1 : arrow - 1);
    if (names.empty() || names.find_first_of(" ()") != std::string_view::npos) return false;
    s.remove_prefix(arrow == std::string_view::npos ? s.size() : arrow);
  }
  if (s.empty()) return true;
  return s.starts_with(" -> ") && isModuleName(s.substr(4)) && s.find('.') == std::string_view::npos;
}

enum class Kind { imports, other, bad };

struct Line {
  Kind kind = Kind::bad;
  Import import;
};

Line parseLine(std::string_view s) {
  Line line;
  // The console's form names the kind of each line in front.
  bool stringImport = false;
  bool prefixed = false;
  for (const std::string_view other : {"depsVersion ", "depsDebug ", "depsLib "}) {
    if (s.starts_with(other)) {
      line.kind = Kind::other;
      return line;
    }
  }
  if (s.starts_with("depsImport ")) {
    s.remove_prefix(11);
    prefixed = true;
  } else if (s.starts_with("depsFile ")) {
    s.remove_prefix(9);
    prefixed = true;
    stringImport = true;
  }
  std::string importer;
  std::string importerFile;
  if (!readModule(s, importer, importerFile) || !s.starts_with(" : ")) return line;
  s.remove_prefix(3);
  if (!stringImport) {
    const std::size_t end = s.find(" : ");
    if (end == std::string_view::npos || end == 0) return line;
    const std::string_view kind = s.substr(0, end);
    s.remove_prefix(end + 3);
    stringImport = !prefixed && kind == "string";
  }
  if (stringImport) {
    line.kind = isStringImport(s) ? Kind::other : Kind::bad;
    return line;
  }
  const std::size_t open = s.find(" (");
  if (open == std::string_view::npos) return line;
  line.import.module.assign(s.substr(0, open));
  if (!isModuleName(line.import.module)) return line;
  s.remove_prefix(open + 2);
  if (s.starts_with(kNotFound) && s.substr(kNotFound.size()).starts_with(")")) {
    s.remove_prefix(kNotFound.size() + 1);
  } else if (!readPath(s, line.import.file.emplace())) {
    return line;
  }
  if (isImportTail(s)) line.kind = Kind::imports;
  return line;
}

}  // namespace

std::optional<std::vector<Import>> parse(std::string_view text) {
  std::vector<Import> imports;
  if (text.empty()) return imports;
  // A module is imported by many: each line of it but the first adds nothing.
  std::unordered_set<std::string> seen;
  if (text.back() != '\n') return std::nullopt;
  while (!text.empty()) {
    const std::size_t end = text.find('\n');
    std::string_view s = text.substr(0, end);
    text.remove_prefix(end + 1);
    if (!s.empty() && s.back() == '\r') s.remove_suffix(1);
    Line line = parseLine(s);
    if (line.kind == Kind::bad) return std::nullopt;
    if (line.kind == Kind::other) continue;
    std::string key = line.import.module;
    key.push_back('\0');
    key.append(line.import.file ? *line.import.file : std::string(1, '\0'));
    if (seen.insert(std::move(key)).second) imports.push_back(std::move(line.import));
  }
  return imports;
}

}  // namespace module_deps
