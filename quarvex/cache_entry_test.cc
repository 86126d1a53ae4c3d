#include "cache_entry.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using cache_entry::Entry;

Entry sample() {
  Entry e;
  e.objects = {{"0123456789abcdef.o", "\x7f" "ELF\0\0\x01\x02"s + std::string(5000, '\xff')}};
  e.dependencyList = "/w/debug/quarvex/app/0123456789abcdef.o: \\\n  /w/src/a.d \\\n  /w/src/b.d\n";
  e.lines = {"src/a.d(3): Deprecation: use b instead", ""};
  return e;
}

TEST(CacheEntryTest, ReadGivesBackWhatWriteWrote) {
  std::vector<std::pair<const char*, Entry>> cases;
  cases.emplace_back("a group's object", sample());
  cases.emplace_back("nothing at all", Entry{});
  Entry library;
  library.objects = {{"src/a.o", "a"}, {"src/sub/b.o", ""}, {"c.o", std::string("\0\n12:x", 6)}};
  library.lines = {"1:2", std::string("\0\r", 2)};
  cases.emplace_back("a library group's objects, one per module", library);
  for (const auto& [name, entry] : cases) {
    SCOPED_TRACE(name);
    const std::optional<Entry> back = cache_entry::read(cache_entry::write(entry));
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, entry);
  }
}

TEST(CacheEntryTest, AnEntryCutShortOrAlteredReadsAsNothing) {
  Entry small = sample();
  small.objects[0].bytes = "obj";
  const std::string whole = cache_entry::write(small);
  for (std::size_t n = 0; n < whole.size(); ++n) EXPECT_FALSE(cache_entry::read(whole.substr(0, n))) << n;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    std::string damaged = whole;
    damaged[i] = static_cast<char>(damaged[i] ^ 0x40);
    EXPECT_FALSE(cache_entry::read(damaged)) << "byte " << i;
  }
  EXPECT_FALSE(cache_entry::read(std::string(whole.size(), '\0')));
  EXPECT_FALSE(cache_entry::read(whole + "\n"));
}

TEST(CacheEntryTest, OnlyNamesBelowTheGroupsFolderAreRead) {
  const std::pair<std::string, bool> names[] = {
      {"0123.o", true},           {"src/a.o", true},     {"a..b.o", true},  {".hidden.o", true},
      {"", false},                {"/etc/passwd", false}, {"../a.o", false}, {"src/../../a.o", false},
      {"src//a.o", false},        {"src/", false},       {"./a.o", false},  {"src\\a.o", false},
      {"C:a.o", false},           {"c:/a.o", false},     {"a\0.o"s, false}, {"..", false},
  };
  for (const auto& [name, valid] : names) {
    SCOPED_TRACE(name);
    EXPECT_EQ(cache_entry::validName(name), valid);
    Entry e;
    e.objects = {{"ok.o", "x"}, {name, "y"}};
    EXPECT_EQ(cache_entry::read(cache_entry::write(e)).has_value(), valid);
  }
}

}  // namespace
