#include "object_file.h"

#include <cstdint>

namespace object_file {
namespace {

constexpr std::uint32_t kDependentLibraries = 0x6fff4c04;

// No object of ours has a section table or a list of libraries this large: a
// damaged one is not read on at its word.
constexpr std::uint64_t kMostTableBytes = std::uint64_t{16} << 20;
constexpr std::uint64_t kMostListBytes = std::uint64_t{16} << 20;

// Fixed-size fields of some bytes of the file, read in its own byte order;
// every read is checked against their size, so that a damaged file gives
// nothing.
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

// The bytes at offset, exactly size of them, or nothing.
std::optional<std::string> exactly(const ReadAt& readAt, std::uint64_t offset, std::uint64_t size) {
  std::string bytes = readAt(offset, static_cast<std::size_t>(size));
  if (bytes.size() != size) return std::nullopt;
  return bytes;
}

}  // namespace

std::vector<std::string> dependentLibraries(const ReadAt& readAt) {
  std::vector<std::string> names;
  const std::string header = readAt(0, 64);
  if (header.size() < 16 || header.compare(0, 4, "\x7f" "ELF") != 0) return names;
  const bool wide = header[4] == 2;
  if ((header[4] != 1 && !wide) || (header[5] != 1 && header[5] != 2)) return names;
  const bool little = header[5] == 1;
  const Reader h(header, little);
  // The header's section table fields, and a section header's type, offset
  // and size, for 32- and 64-bit files.
  const unsigned word = wide ? 8 : 4;
  const std::uint64_t tableAt = wide ? 0x28 : 0x20;
  const std::uint64_t entrySizeAt = wide ? 0x3A : 0x2E;
  if (!h.has(0, entrySizeAt + 4)) return names;
  const std::uint64_t table = h.read(tableAt, word);
  const std::uint64_t entrySize = h.read(entrySizeAt, 2);
  std::uint64_t count = h.read(entrySizeAt + 2, 2);
  const std::uint64_t offsetAt = wide ? 0x18 : 0x10;
  if (table == 0 || entrySize < offsetAt + 2 * word) return names;
  if (count == 0) {
    // Past 65,279 sections the count stands in the size of the first one.
    const std::optional<std::string> first = exactly(readAt, table, entrySize);
    if (!first) return names;
    count = Reader(*first, little).read(offsetAt + word, word);
  }
  if (count == 0 || count > kMostTableBytes / entrySize) return names;
  const std::optional<std::string> entries = exactly(readAt, table, entrySize * count);
  if (!entries) return names;
  const Reader t(*entries, little);
  for (std::uint64_t i = 0; i < count; ++i) {
    const std::uint64_t entry = i * entrySize;
    if (t.read(entry + 4, 4) != kDependentLibraries) continue;
    const std::uint64_t at = t.read(entry + offsetAt, word);
    const std::uint64_t size = t.read(entry + offsetAt + word, word);
    if (size > kMostListBytes) continue;
    const std::optional<std::string> list = exactly(readAt, at, size);
    if (!list) continue;
    std::string_view text = *list;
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

std::vector<std::string> dependentLibraries(std::string_view bytes) {
  return dependentLibraries([bytes](std::uint64_t offset, std::size_t size) {
    if (offset >= bytes.size()) return std::string();
    return std::string(bytes.substr(static_cast<std::size_t>(offset), size));
  });
}

}  // namespace object_file
