#include "object_file.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

namespace {

using Strings = std::vector<std::string>;

// A relocatable ELF file of a section table alone: a null section, then one
// section of the given type holding text.
std::string elf(bool wide, bool little, std::uint32_t type, const std::string& text) {
  const auto put = [little](std::string& out, std::size_t at, std::uint64_t value, unsigned size) {
    for (unsigned i = 0; i < size; ++i) {
      out[at + (little ? i : size - 1 - i)] = static_cast<char>(value >> (8 * i) & 0xff);
    }
  };
  const std::size_t headerSize = wide ? 64 : 52;
  const std::size_t entrySize = wide ? 64 : 40;
  const unsigned word = wide ? 8 : 4;
  const std::size_t textAt = headerSize;
  const std::size_t tableAt = textAt + text.size();
  std::string out(tableAt + 2 * entrySize, '\0');
  out.replace(0, 4, "\x7f" "ELF");
  out[4] = wide ? 2 : 1;
  out[5] = little ? 1 : 2;
  out[6] = 1;
  out.replace(textAt, text.size(), text);
  put(out, wide ? 0x28 : 0x20, tableAt, word);
  put(out, wide ? 0x3A : 0x2E, entrySize, 2);
  put(out, wide ? 0x3C : 0x30, 2, 2);
  const std::size_t section = tableAt + entrySize;
  put(out, section + 4, type, 4);
  put(out, section + (wide ? 0x18 : 0x10), textAt, word);
  put(out, section + (wide ? 0x20 : 0x14), text.size(), word);
  return out;
}

constexpr std::uint32_t kDependentLibraries = 0x6fff4c04;
constexpr std::uint32_t kStrings = 3;

TEST(ObjectFileTest, ReadsTheLibrariesAnObjectAsksFor) {
  const std::string names("z\0ssl\0:libfoo.a\0", 16);
  for (const bool wide : {true, false}) {
    for (const bool little : {true, false}) {
      EXPECT_EQ(object_file::dependentLibraries(elf(wide, little, kDependentLibraries, names)),
                (Strings{"z", "ssl", ":libfoo.a"}))
          << wide << little;
    }
  }
  // Another kind of section, another kind of file, and damaged ones.
  EXPECT_TRUE(object_file::dependentLibraries(elf(true, true, kStrings, names)).empty());
  EXPECT_TRUE(object_file::dependentLibraries("MZ\x90").empty());
  const std::string whole = elf(true, true, kDependentLibraries, names);
  for (const std::size_t cut : {std::size_t{10}, std::size_t{70}, whole.size() - 1}) {
    EXPECT_TRUE(object_file::dependentLibraries(whole.substr(0, cut)).empty()) << cut;
  }
}

TEST(ObjectFileTest, ReadsOnlyTheHeaderTheSectionTableAndTheListOfABigObject) {
  const std::string names("z\0m\0", 4);
  // Megabytes of code before the list and the table, as a debug build's
  // objects hold.
  std::string object = elf(true, true, kDependentLibraries, names);
  const std::size_t code = std::size_t{8} << 20;
  object.insert(64, code, '\x90');
  const auto put = [&object](std::size_t at, std::uint64_t value) {
    for (unsigned i = 0; i < 8; ++i) object[at + i] = static_cast<char>(value >> (8 * i) & 0xff);
  };
  const std::size_t table = 64 + code + names.size();
  put(0x28, table);
  put(table + 64 + 0x18, 64 + code);
  std::size_t read = 0;
  const object_file::ReadAt readAt = [&](std::uint64_t offset, std::size_t size) {
    const std::string bytes = object.substr(static_cast<std::size_t>(offset), size);
    read += bytes.size();
    return bytes;
  };
  EXPECT_EQ(object_file::dependentLibraries(readAt), (Strings{"z", "m"}));
  EXPECT_LT(read, std::size_t{1024});
}

}  // namespace
