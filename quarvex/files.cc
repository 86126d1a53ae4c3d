#include "files.h"

#include <memory>

#include "error.h"
#include "platform_files.h"
#include "platform_system.h"
#include "platform_types.h"

namespace files {

std::string read(const std::string& path) {
  platform::InputFile file(path);
  constexpr std::size_t kChunk = 64 * 1024;
  const std::unique_ptr<char[]> buffer(new char[kChunk]);
  std::string bytes;
  while (const std::size_t n = file.read(buffer.get(), kChunk)) bytes.append(buffer.get(), n);
  return bytes;
}

void replace(const std::string& path, std::string_view bytes) {
  const std::string temporary = path + "." + platform::processTag() + ".tmp";
  try {
    platform::writeFile(temporary, bytes);
    platform::renameFile(temporary, path);
  } catch (const Error&) {
    removeIfPossible(temporary);
    throw;
  }
}

bool isFolder(const std::string& path) {
  const std::optional<platform::FileInfo> info = platform::fileInfo(path);
  return info && info->kind == platform::FileInfo::Kind::directory;
}

void makeFolders(const std::string& path) {
  if (path.empty() || isFolder(path)) return;
  const std::size_t sep = path.find_last_of(platform::kWindowsPathRules ? "\\/" : "/");
  if (sep != std::string::npos && sep > 0) makeFolders(path.substr(0, sep));
  try {
    platform::createDirectory(path);
  } catch (const Error&) {
  }
}

void removeIfPossible(const std::string& path) {
  try {
    platform::removeFile(path);
  } catch (const Error&) {
  }
}

}  // namespace files
