#include "text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using namespace std::string_literals;
using Lines = std::vector<std::string>;

TEST(TextTest, TrimStripsAllSixBlankBytesAndNothingElse) {
  EXPECT_EQ(text::trim(" \t\n\v\f\rkey = v \t\n\v\f\r"), "key = v");
  EXPECT_EQ(text::trim("\t\n\v\f\r "), "");
  EXPECT_EQ(text::trim(""), "");
  // Bytes next to the blank range, and bytes of 128 and above (0xA0 is a
  // no-break space in Latin-1, 0x85 a next-line in some code pages).
  EXPECT_EQ(text::trim("\x08x\x0e"), "\x08x\x0e");
  EXPECT_EQ(text::trim("\xa0x\x85"), "\xa0x\x85");
  EXPECT_EQ(text::trim(" \xa0 "), "\xa0");
  EXPECT_EQ(text::trim(" a\0b "s), "a\0b"s);
}

TEST(TextTest, SplitItemsSeparatesAtRunsOfAnyBlank) {
  EXPECT_EQ(text::splitItems("a b\tc\nd\ve\ff\rg"), (Lines{"a", "b", "c", "d", "e", "f", "g"}));
  EXPECT_EQ(text::splitItems(" \t one \r\n two  "), (Lines{"one", "two"}));
  EXPECT_EQ(text::splitItems(""), Lines{});
  EXPECT_EQ(text::splitItems(" \t\n\v\f\r"), Lines{});
  EXPECT_EQ(text::splitItems("\xa0x\xa0 y\x85"), (Lines{"\xa0x\xa0", "y\x85"}));
  EXPECT_EQ(text::splitItems("single"), Lines{"single"});
}

TEST(TextTest, EqualsIgnoreAsciiCaseFoldsOnlyAsciiLetters) {
  EXPECT_TRUE(text::equalsIgnoreAsciiCase("CompileFlag", "compileflag"));
  EXPECT_TRUE(text::equalsIgnoreAsciiCase("AZaz", "azAZ"));
  EXPECT_TRUE(text::equalsIgnoreAsciiCase("", ""));
  EXPECT_TRUE(text::equalsIgnoreAsciiCase("/q", "/Q"));
  // Neighbours of the letter ranges differ by 32 too, but are no letters.
  EXPECT_FALSE(text::equalsIgnoreAsciiCase("@", "`"));
  EXPECT_FALSE(text::equalsIgnoreAsciiCase("[", "{"));
  EXPECT_FALSE(text::equalsIgnoreAsciiCase("^", "~"));
  // Latin-1 capital and small A with diaeresis.
  EXPECT_FALSE(text::equalsIgnoreAsciiCase("\xc4", "\xe4"));
  EXPECT_FALSE(text::equalsIgnoreAsciiCase("debug", "debu"));
  EXPECT_FALSE(text::equalsIgnoreAsciiCase("debug", "debug "));
}

struct SplitCase {
  std::string input;
  Lines lines;
};

const std::vector<SplitCase> kSplitCases = {
    {"", {}},
    {"a", {"a"}},
    {"a\n", {"a"}},
    {"a\nb\n", {"a", "b"}},
    {"a\r\nb\n", {"a", "b"}},
    {"a\rb", {"a", "b"}},
    {"a\r", {"a"}},
    {"a\r\r\n", {"a", ""}},
    {"a\r\rb", {"a", "", "b"}},
    {"\n", {""}},
    {"\r\n", {""}},
    {"\r", {""}},
    {"\n\n", {"", ""}},
    {"\r\r", {"", ""}},
    {"\n\r", {"", ""}},
    {"\r\n\r\n", {"", ""}},
    {"a\n\nb", {"a", "", "b"}},
    {"x\n\r\ny", {"x", "", "y"}},
    {"o\r\nt\rth\nf", {"o", "t", "th", "f"}},
    {"a\0b\xff\x80\n\0"s, {"a\0b\xff\x80"s, "\0"s}},
    {"100% %s %n\r\n", {"100% %s %n"}},
};

Lines splitWhole(const std::string& input) {
  Lines lines;
  text::LineSplitter splitter;
  const auto collect = [&lines](std::string_view line) { lines.emplace_back(line); };
  splitter.feed(input, collect);
  splitter.finish(collect);
  return lines;
}

// Feeds the input in the pieces that the set bits of cuts mark (bit i: a chunk
// ends after byte i), optionally with empty chunks between them.
Lines splitInPieces(const std::string& input, unsigned long cuts, bool emptyChunks) {
  Lines lines;
  text::LineSplitter splitter;
  const auto collect = [&lines](std::string_view line) { lines.emplace_back(line); };
  std::size_t start = 0;
  for (std::size_t i = 0; i < input.size(); ++i) {
    if (i + 1 == input.size() || (cuts >> i & 1u) != 0) {
      splitter.feed(std::string_view(input).substr(start, i + 1 - start), collect);
      if (emptyChunks) splitter.feed("", collect);
      start = i + 1;
    }
  }
  splitter.finish(collect);
  return lines;
}

TEST(LineSplitterTest, SplitsWholeInput) {
  for (const SplitCase& c : kSplitCases) {
    EXPECT_EQ(splitWhole(c.input), c.lines) << testing::PrintToString(c.input);
  }
}

TEST(LineSplitterTest, GivesTheSameLinesWhereverTheChunksEnd) {
  for (const SplitCase& c : kSplitCases) {
    if (c.input.empty()) continue;
    ASSERT_LE(c.input.size(), 16u) << "every partition of a long input is too many";
    const unsigned long partitions = 1ul << (c.input.size() - 1);
    for (unsigned long cuts = 0; cuts < partitions; ++cuts) {
      ASSERT_EQ(splitInPieces(c.input, cuts, false), c.lines) << testing::PrintToString(c.input) << " cuts " << cuts;
      ASSERT_EQ(splitInPieces(c.input, cuts, true), c.lines) << testing::PrintToString(c.input) << " cuts " << cuts;
    }
  }
}

TEST(LineSplitterTest, HandsOnEachLineAsSoonAsItIsComplete) {
  Lines lines;
  text::LineSplitter splitter;
  const auto collect = [&lines](std::string_view line) { lines.emplace_back(line); };
  splitter.feed("ab", collect);
  EXPECT_EQ(lines, Lines{});
  splitter.feed("c\nd", collect);
  EXPECT_EQ(lines, Lines{"abc"});
  // A CR at a chunk's end waits for the next byte ...
  splitter.feed("\r", collect);
  EXPECT_EQ(lines, Lines{"abc"});
  // ... which, when it is no LF, completes the line and starts the next one.
  splitter.feed("e", collect);
  EXPECT_EQ(lines, (Lines{"abc", "d"}));
  splitter.feed("\r\n", collect);
  EXPECT_EQ(lines, (Lines{"abc", "d", "e"}));
  splitter.finish(collect);
  EXPECT_EQ(lines, (Lines{"abc", "d", "e"}));
}

TEST(LineSplitterTest, KeepsALongLineWhole) {
  const std::string longLine(200000, 'y');
  Lines lines;
  text::LineSplitter splitter;
  const auto collect = [&lines](std::string_view line) { lines.emplace_back(line); };
  for (std::size_t i = 0; i < longLine.size(); i += 4096) splitter.feed(std::string_view(longLine).substr(i, 4096), collect);
  splitter.feed("\nz", collect);
  splitter.finish(collect);
  EXPECT_EQ(lines, (Lines{longLine, "z"}));
}

}  // namespace
