/*
 * Pins the splitting and quoting rules with tables of input and expected output, then checks the
 * functions against each other. Each item of a list split with its quotes kept goes through
 * splitCommandLine and must come back as one argument, and quoted arguments must split back into
 * themselves, both alone and joined on one line.
 */
#include "command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using Args = std::vector<std::string>;

struct SplitCase {
  std::string commandLine;
  Args args;
};

TEST(CommandLineTest, SplitsByTheWindowsRules) {
  // Blanks alone give no argument, while a pair of quotes with nothing between them gives an empty
  // one. In the row with three backslashes before a quote, n is 1: one backslash stays and the
  // quote is a character, so the text after it is still outside quotes.
  const std::vector<SplitCase> cases = {
      {"", {}},
      {" \t\n\v\f\r", {}},
      {"a b  c", {"a", "b", "c"}},
      {"  lead trail  ", {"lead", "trail"}},
      {"a\tb\nc\vd\fe\rf", {"a", "b", "c", "d", "e", "f"}},
      {"\"a b\" c", {"a b", "c"}},
      {"\"a\tb\nc\"", {"a\tb\nc"}},
      {"ab\"c d\"ef", {"abc def"}},
      {"\"\"", {""}},
      {"a \"\" b", {"a", "", "b"}},
      {"\"unterminated arg", {"unterminated arg"}},
      // Backslashes are literal unless a quote follows them.
      {"c:\\dir\\file.d", {"c:\\dir\\file.d"}},
      {"a\\\\b", {"a\\\\b"}},
      {"trailing\\", {"trailing\\"}},
      {"trailing\\\\ x", {"trailing\\\\", "x"}},
      // 2n+1 backslashes and a quote: n backslashes and a literal quote.
      {"a\\\"b", {"a\"b"}},
      {"\"a\\\"b c\"", {"a\"b c"}},
      {"a\\\\\\\"b", {"a\\\"b"}},
      // 2n backslashes and a quote: n backslashes, and the quote toggles.
      {"a\\\\\"b c\"", {"a\\b c"}},
      {"\"c:\\dir\\\\\" x", {"c:\\dir\\", "x"}},
      {"\"a\\\\\\\\\"", {"a\\\\"}},
      {"%PATH% 100%", {"%PATH%", "100%"}},
      {"\xe4\xa0x\x85 y", {"\xe4\xa0x\x85", "y"}},
      {"\"/usr/bin/my dmd\" -g -of./debug/a \"/p/a.d\"", {"/usr/bin/my dmd", "-g", "-of./debug/a", "/p/a.d"}},
  };
  for (const SplitCase& c : cases) {
    // Printed through PrintToString so that tabs, line ends and bytes outside ASCII show as
    // escapes when a row fails.
    EXPECT_EQ(splitCommandLine(c.commandLine), c.args) << testing::PrintToString(c.commandLine);
  }
}

TEST(CommandLineTest, SplitsAListIntoItemsAsWrittenThatAreOneArgumentEach) {
  struct Case {
    std::string list;
    Args items;
    Args args;  // what the split gives each item
  };
  // The rows for C:\Lib differ by one backslash. With two before the second quote, that quote
  // closes and /MAP is an item of its own; with one, the quote is a character, the first quote
  // stays open and /MAP ends up inside the same item, which is then closed at its end.
  const std::vector<Case> cases = {
      {"", {}, {}},
      {"/SUBSYSTEM:WINDOWS \t/MAP ", {"/SUBSYSTEM:WINDOWS", "/MAP"}, {"/SUBSYSTEM:WINDOWS", "/MAP"}},
      {"/LIBPATH:\"C:\\Program Files\\Lib\" /MAP",
       {"/LIBPATH:\"C:\\Program Files\\Lib\"", "/MAP"},
       {"/LIBPATH:C:\\Program Files\\Lib", "/MAP"}},
      {"a\" \tb\"c d \"\"", {"a\" \tb\"c", "d", "\"\""}, {"a \tbc", "d", ""}},
      // Never closed: closed at the end, its backslashes kept as they were.
      {"/MAP /LIBPATH:\"C:\\My Lib", {"/MAP", "/LIBPATH:\"C:\\My Lib\""}, {"/MAP", "/LIBPATH:C:\\My Lib"}},
      {"\"C:\\My Lib\\", {"\"C:\\My Lib\\\\\""}, {"C:\\My Lib\\"}},
      // 2n+1 backslashes make the quote a character; 2n leave it a delimiter.
      {"\\\"a b", {"\\\"a", "b"}, {"\"a", "b"}},
      {"\\\\\"a b\"", {"\\\\\"a b\""}, {"\\a b"}},
      {"\"C:\\Lib\\\\\" /MAP", {"\"C:\\Lib\\\\\"", "/MAP"}, {"C:\\Lib\\", "/MAP"}},
      {"\"C:\\Lib\\\" /MAP", {"\"C:\\Lib\\\" /MAP\""}, {"C:\\Lib\" /MAP"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.list));
    const Args items = splitKeepingQuotes(c.list);
    EXPECT_EQ(items, c.items);
    Args args;
    for (const std::string& item : items) {
      const Args split = splitCommandLine(item);
      // The flat list compared after the loop has lost the borders between items: one item giving
      // two arguments and another giving none could still add up to the right list. Hence the
      // count per item, which also demands one empty argument, not zero, from a bare pair of
      // quotes.
      EXPECT_EQ(split.size(), 1u) << item;
      args.insert(args.end(), split.begin(), split.end());
    }
    EXPECT_EQ(args, c.args);
  }
}

TEST(CommandLineTest, QuotesAndEscapesOnlyWhatTheSplitWouldChange) {
  // The empty argument shows why quotes are put even where nothing needs escaping: without them it
  // would vanish from the command line.
  EXPECT_EQ(quoteArgument(""), "\"\"");
  EXPECT_EQ(quoteArgument("/p/a b.d"), "\"/p/a b.d\"");
  EXPECT_EQ(quoteArgument("a\\b"), "\"a\\b\"");
  EXPECT_EQ(quoteArgument("a\"b"), "\"a\\\"b\"");
  // One backslash before a quote becomes three: two that stand for the backslash and one that
  // escapes the quote.
  EXPECT_EQ(quoteArgument("a\\\"b"), "\"a\\\\\\\"b\"");
  EXPECT_EQ(quoteArgument("dir\\"), "\"dir\\\\\"");
  // The closing quote follows the last backslashes, so two become four; the backslash in a\b above
  // has no quote after it and stays single.
  EXPECT_EQ(quoteArgument("dir\\\\"), "\"dir\\\\\\\\\"");
  EXPECT_EQ(quoteArgument("100%"), "\"100%\"");
}

TEST(CommandLineTest, QuotedArgumentsSplitBackIntoThemselves) {
  // The s suffix on the last entry keeps the bytes after the NUL; a plain literal would end the
  // string there.
  const Args awkward = {
      "",
      " ",
      "plain",
      "with blank",
      "\t\n\v\f\r",
      "\"",
      "\"\"",
      "a\"b",
      "\"quoted\"",
      "\\",
      "\\\\",
      "\\\"",
      "\\\\\"",
      "end\\",
      "end\\\\",
      "\\start",
      "mid\\dle",
      "c:\\Program Files\\dmd\\",
      "/p/dir with \"quote\\\"/x\\.d",
      "%PATH%",
      "%",
      "\xe4\xf6\xfc \xa0",
      "nul\0inside"s,
  };
  std::string joined;
  for (const std::string& arg : awkward) {
    EXPECT_EQ(splitCommandLine(quoteArgument(arg)), Args{arg}) << testing::PrintToString(arg);
    joined += quoteArgument(arg) + " ";
  }
  // One argument whose quotes were left unbalanced would swallow its neighbours here, though it
  // might pass alone. The blank after the last argument must not add an empty one.
  EXPECT_EQ(splitCommandLine(joined), awkward);
}

}  // namespace
