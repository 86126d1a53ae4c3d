#include "search_path.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using Entries = std::vector<std::string>;

// Shift-JIS lead bytes: their second byte may be ';', '"' or '\'.
bool shiftJisLead(unsigned char c) { return (c >= 0x81 && c <= 0x9F) || (c >= 0xE0 && c <= 0xFC); }

const search_path::Rules kWindows = search_path::windowsRules(shiftJisLead);
const search_path::Rules kPosix = search_path::posixRules();

struct SplitCase {
  std::string value;
  Entries entries;
};

TEST(SearchPathTest, SplitsWindowsValueAtUnquotedSemicolonsAndDropsQuotes) {
  const std::vector<SplitCase> cases = {
      {"", {}},
      {"c:\\dmd\\bin", {"c:\\dmd\\bin"}},
      {"c:\\a;c:\\b", {"c:\\a", "c:\\b"}},
      {"\"c:\\Program Files\\D\";c:\\x", {"c:\\Program Files\\D", "c:\\x"}},
      {"\"c:\\a;b\";c", {"c:\\a;b", "c"}},
      {"c:\\a\"b\"c", {"c:\\abc"}},
      {"\"unterminated;still quoted", {"unterminated;still quoted"}},
      {"\"\"", {""}},
      {";c:\\a", {"", "c:\\a"}},
      {"a;;b", {"a", "", "b"}},
      {"a;", {"a"}},
      {";", {""}},
      // The second byte of a double-byte character is never a separator or a
      // quote; a lead byte at the very end stands alone.
      {"\x81;x;y", {"\x81;x", "y"}},
      {"\x81\"a;b", {"\x81\"a", "b"}},
      {"ab\x81", {"ab\x81"}},
      {"\x81\x81;", {"\x81\x81"}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(search_path::splitEntries(c.value, kWindows), c.entries) << c.value;
  }
}

TEST(SearchPathTest, SplitsPosixValueAtColonsWithoutQuoteProcessing) {
  const std::vector<SplitCase> cases = {
      {"", {}},
      {"/usr/bin:/opt/d/bin", {"/usr/bin", "/opt/d/bin"}},
      {"\"/a b\":c", {"\"/a b\"", "c"}},
      {"\"/a:b\"", {"\"/a", "b\""}},
      {"/a;b", {"/a;b"}},
      {":/a::b:", {"", "/a", "", "b"}},
      {"\x81:x", {"\x81", "x"}},
  };
  for (const SplitCase& c : cases) {
    EXPECT_EQ(search_path::splitEntries(c.value, kPosix), c.entries) << c.value;
  }
}

struct CandidateCase {
  std::string entry;
  std::string candidate;
};

TEST(SearchPathTest, BuildsWindowsCandidateWithOneBackslash) {
  const std::vector<CandidateCase> cases = {
      {"c:\\dmd\\bin", "c:\\dmd\\bin\\dmd.exe"},
      {"c:\\dmd\\bin\\", "c:\\dmd\\bin\\dmd.exe"},
      {"", "dmd.exe"},
      {"tools", "tools\\dmd.exe"},
      {"c:/dmd/bin/", "c:/dmd/bin/\\dmd.exe"},
      // A backslash that is the second half of a double-byte character does
      // not end the entry in a separator.
      {"c:\\\x81\\", "c:\\\x81\\\\dmd.exe"},
      {"c:\\\x81\\\\", "c:\\\x81\\\\dmd.exe"},
  };
  for (const CandidateCase& c : cases) {
    EXPECT_EQ(search_path::candidate(c.entry, "dmd.exe", kWindows), c.candidate) << c.entry;
  }
}

TEST(SearchPathTest, BuildsPosixCandidateWithOneSlash) {
  const std::vector<CandidateCase> cases = {
      {"/usr/bin", "/usr/bin/dmd"}, {"/usr/bin/", "/usr/bin/dmd"}, {"", "dmd"},
      {"bin", "bin/dmd"},           {"/odd\\", "/odd\\/dmd"},      {"/x\x81/", "/x\x81/dmd"},
  };
  for (const CandidateCase& c : cases) {
    EXPECT_EQ(search_path::candidate(c.entry, "dmd", kPosix), c.candidate) << c.entry;
  }
}

TEST(SearchPathTest, KeepsCandidatesLongerThanTheOldPathLimit) {
  const std::string entry = "c:\\" + std::string(300, 'x');
  const std::string built = search_path::candidate(entry, "dmd.exe", kWindows);
  EXPECT_EQ(built, entry + "\\dmd.exe");
  const auto found = search_path::find(entry, "dmd.exe", kWindows, [](const std::string&) { return true; });
  EXPECT_EQ(found, built);
}

TEST(SearchPathTest, FindsFirstAcceptedCandidateInPathOrder) {
  std::vector<std::string> tried;
  const auto found = search_path::find("c:\\a;\"c:\\b c\";c:\\d\\", "dmd.exe", kWindows, [&](const std::string& path) {
    tried.push_back(path);
    return path != "c:\\a\\dmd.exe";
  });
  EXPECT_EQ(found, "c:\\b c\\dmd.exe"s);
  EXPECT_EQ(tried, (Entries{"c:\\a\\dmd.exe", "c:\\b c\\dmd.exe"}));

  tried.clear();
  EXPECT_EQ(search_path::find("/a:/b/", "dmd", kPosix,
                              [&](const std::string& path) {
                                tried.push_back(path);
                                return false;
                              }),
            std::nullopt);
  EXPECT_EQ(tried, (Entries{"/a/dmd", "/b/dmd"}));
}

}  // namespace
