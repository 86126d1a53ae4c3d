#pragma once

#include <optional>
#include <string>
#include <string_view>

// A line as dmd writes it into its -deps=FILE list of imports: the module
// that imports and its file, its visibility, the module imported and its
// file, or "???" when it found none; in a file's name '(', ')' and '\' get a
// backslash. Written apart from quarvex's reader, so that the two can
// disagree.
inline std::string escapeDepsPath(std::string_view name) {
  std::string out;
  for (const char c : name) {
    if (c == '(' || c == ')' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

inline std::string depsImportLine(std::string_view importer, std::string_view importerFile, std::string_view module,
                                  const std::optional<std::string>& file, std::string_view eol) {
  std::string line(importer);
  line += " (" + escapeDepsPath(importerFile) + ") : private : ";
  line += module;
  line += " (" + (file ? escapeDepsPath(*file) : std::string("?\?\?")) + ")";
  line += eol;
  return line;
}

inline std::string depsStringLine(std::string_view importer, std::string_view importerFile, std::string_view name,
                                  std::string_view file, std::string_view eol) {
  std::string line(importer);
  line += " (" + escapeDepsPath(importerFile) + ") : string : ";
  line += name;
  line += " (" + escapeDepsPath(file) + ")";
  line += eol;
  return line;
}
