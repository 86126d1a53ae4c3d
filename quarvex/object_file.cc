#include "object_file.h"

#include <cstdint>

namespace object_file {
namespace {

constexpr std::uint32_t kDependentLibraries = 0x6fff4c04;

// Fixed-size fields of the file, read in its own byte order; every read is
// checked against the size, so that a damaged file gives nothing.
class Reader {
 public:
  Reader(std::string_view bytes, bool littleEndian) : bytes_(bytes), little_(littleEndian) {}

  bool has(std::uint64_t offset, std::uint64_t size) const {
    return offset <= bytes_.size() && size <= bytes_.size() - offset;
  }

  std::uint64_t read(std::uint64_t offset, unsigned size) const {
    std::uint64_t value = 0;
    for (unsigned i = 0; i < size; ++i) {
      const auto byte = static_cast<unsigned char>(bytes_[static_cast<std::size_t>(offset + (little_ ? size - 1 - i : i))]);
      value = value << 8 | byte;
    }
    return value;
  }

 private:
  std::string_view bytes_;
  bool little_;
};

}  // namespace

std::vector<std::string> dependentLibraries(std::string_view bytes) {
  std::vector<std::string> names;
  if (bytes.size() < 16 || bytes.substr(0, 4) != "\x7f" "ELF") return names;
  const bool wide = bytes[4] == 2;
  if ((bytes[4] != 1 && !wide) || (bytes[5] != 1 && bytes[5] != 2)) return names;
  const Reader r(bytes, bytes[5] == 1);
  // The header's section table fields, and a section header's type, offset
  // and size, for 32- and 64-bit files.
  const unsigned word = wide ? 8 : 4;
  const std::uint64_t tableAt = wide ? 0x28 : 0x20;
  const std::uint64_t entrySizeAt = wide ? 0x3A : 0x2E;
  if (!r.has(0, entrySizeAt + 4)) return names;
  const std::uint64_t table = r.read(tableAt, word);
  const std::uint64_t entrySize = r.read(entrySizeAt, 2);
  std::uint64_t count = r.read(entrySizeAt + 2, 2);
  const std::uint64_t offsetAt = wide ? 0x18 : 0x10;
  if (table == 0 || entrySize < offsetAt + 2 * word || !r.has(table, entrySize)) return names;
  // Past 65,279 sections the count stands in the size of the first one.
  if (count == 0) count = r.read(table + offsetAt + word, word);
  if (count > bytes.size() / entrySize || !r.has(table, entrySize * count)) return names;
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t header = table + i * entrySize;
    if (r.read(header + 4, 4) != kDependentLibraries) continue;
    const std::uint64_t at = r.read(header + offsetAt, word);
    const std::uint64_t size = r.read(header + offsetAt + word, word);
    if (!r.has(at, size)) continue;
    std::string_view text = bytes.substr(static_cast<std::size_t>(at), static_cast<std::size_t>(size));
    while (!text.empty()) {
      const std::size_t end = text.find('\0');
      const std::string_view name = text.substr(0, end);
      if (!name.empty()) names.emplace_back(name);
      if (end == std::string_view::npos) break;
      text.remove_prefix(end + 1);
    }
  }
  return names;
}

}  // namespace object_file
