/*
 * Works on the path's text alone, without looking at the disk: it cuts off the program name, then
 * the folder name, and appends the documentation path to the prefix that is left.
 */
#include "install_layout.h"

#include "text.h"

std::optional<std::string> installedReadme(std::string_view programPath, bool windows) {
  const std::string_view separators = windows ? "\\/" : "/";
  const std::size_t nameStart = programPath.find_last_of(separators);
  if (nameStart == std::string_view::npos || nameStart == 0) return std::nullopt;
  const std::string_view folder = programPath.substr(0, nameStart);
  const std::size_t folderStart = folder.find_last_of(separators);
  if (folderStart == std::string_view::npos) return std::nullopt;
  const std::string_view folderName = folder.substr(folderStart + 1);
  if (windows ? !text::equalsIgnoreAsciiCase(folderName, "bin") : folderName != "bin") return std::nullopt;
  const char sep = windows ? '\\' : '/';
  // For /bin/quarvex the prefix is empty, and the separator pushed before each part still gives
  // /share/doc/quarvex/README.md.
  std::string readme(folder.substr(0, folderStart));
  for (const std::string_view part : {"share", "doc", "quarvex", "README.md"}) {
    readme.push_back(sep);
    readme.append(part);
  }
  return readme;
}
