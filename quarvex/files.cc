#include "files.h"

#include <memory>

#include "platform_files.h"

namespace files {

std::string read(const std::string& path) {
  platform::InputFile file(path);
  constexpr std::size_t kChunk = 64 * 1024;
  const std::unique_ptr<char[]> buffer(new char[kChunk]);
  std::string bytes;
  while (const std::size_t n = file.read(buffer.get(), kChunk)) bytes.append(buffer.get(), n);
  return bytes;
}

}  // namespace files
