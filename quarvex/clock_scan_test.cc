/*
 * Checks the scanners by the macro they report for short inputs, and that the answer does not
 * depend on where the bytes are cut. One helper runs a fresh scanner over a list of pieces; a
 * second calls it with the whole input, with every cut in two and with single bytes. Tables of
 * inputs and expected macros go through the second helper, or through loops of their own where a
 * test needs other cuts. An encoder turns one text into the bytes of each encoding, so that a
 * single expected answer serves them all.
 */
#include "clock_scan.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>
#include <vector>

namespace {

using clock_scan::Macro;

// Builds a new scanner for each call, because a scanner carries its state from one feed to the
// next. Scan must be default constructible, which rules out FileScan. The pieces are views, so the
// bytes behind them must live until the call returns.
template <typename Scan>
Macro scanned(const std::vector<std::string_view>& pieces) {
  Scan scan;
  for (const std::string_view piece : pieces) scan.feed(piece);
  return scan.first();
}

// The answer for the bytes whole; and the same for every cut into two
// pieces, and for byte after byte, or a message that names the cut.
template <typename Scan>
void expectEveryCutGives(std::string_view bytes, Macro expected) {
  EXPECT_EQ(scanned<Scan>({bytes}), expected);
  // Both ends are included: a cut at 0 feeds an empty piece first and a cut at size() feeds one
  // last, so an empty piece must change nothing. The 8 bytes of __TIME__ give 9 cuts.
  for (std::size_t cut = 0; cut <= bytes.size(); ++cut) {
    EXPECT_EQ(scanned<Scan>({bytes.substr(0, cut), bytes.substr(cut)}), expected) << "cut at " << cut;
  }
  // For empty input this list stays empty, so the scanner is asked for its answer without ever
  // being fed.
  std::vector<std::string_view> bytewise;
  for (std::size_t i = 0; i < bytes.size(); ++i) bytewise.push_back(bytes.substr(i, 1));
  EXPECT_EQ(scanned<Scan>(bytewise), expected) << "byte after byte";
}

TEST(ClockScanTest, TextScanFindsTheClocksMacrosHoweverTheBytesAreCut) {
  // The flag tells only whether some macro is found. ___DATE__ counts here, since the search
  // matches from its second underscore, while the token reading takes the same bytes as a longer
  // identifier. In the row of near misses the first four words each lack one or two underscores.
  const std::pair<std::string, bool> cases[] = {
      {"enum built = __DATE__;", true},
      {"auto t = __TIME__;", true},
      {"string s = __TIMESTAMP__;", true},
      {"___DATE__", true},
      {"__DATE_ __TIME _TIMESTAMP__ __TIMESTAMP_ __FILE__ __LINE__ __VENDOR__", false},
      {"", false},
  };
  for (const auto& [text, found] : cases) {
    SCOPED_TRACE(text);
    for (std::size_t cut = 0; cut <= text.size(); ++cut) {
      clock_scan::TextScan scan;
      scan.feed(std::string_view(text).substr(0, cut));
      scan.feed(std::string_view(text).substr(cut));
      EXPECT_EQ(scan.first() != Macro::none, found) << "cut at " << cut;
    }
    clock_scan::TextScan bytewise;
    // Each view covers a loop variable that is gone after its iteration, so the scanner has to
    // copy whatever it still needs of a piece.
    for (const char c : text) bytewise.feed(std::string_view(&c, 1));
    EXPECT_EQ(bytewise.first() != Macro::none, found);
  }
  // Far apart, the halves of one macro are no macro.
  clock_scan::TextScan apart;
  // The kept tail must not be joined to a later piece as if nothing lay between: __DA and TE__
  // would make __DATE__ if the 100 spaces were dropped.
  apart.feed("__DA");
  apart.feed(std::string(100, ' '));
  apart.feed("TE__");
  EXPECT_EQ(apart.first(), Macro::none);
  // In a string or a comment, a text names the macro all the same.
  expectEveryCutGives<clock_scan::TextScan>("/* __TIME__ */ \"__DATE__\" __TIMESTAMP__", Macro::time);
  // The two macros share two underscores: __DATE__ starts at byte 0 and __TIME__ at byte 6. The
  // one that starts first is the answer.
  expectEveryCutGives<clock_scan::TextScan>("__DATE__TIME__", Macro::date);
}

// The view takes its length from a literal up to the first zero byte, so a source here cannot hold
// one. UTF-16 and UTF-32 inputs are built as std::string instead.
struct SourceCase {
  const char* what;
  std::string_view source;
  Macro expected;
};

TEST(ClockScanTest, SourceScanFindsTheMacrosThatAreTokensOfTheirOwn) {
  // Many rows put one macro where it must not count and a different one after it, so the answer
  // shows both that the first was skipped and that the literal or comment ended in the right
  // place. In "after a heredoc", the indented EOS, the longer EOSX and the shorter EO must not
  // close the string; if one did, or if the text were read as code, the result could change. One
  // literal is split before EOS because a C++ hex escape would otherwise take the E as a further
  // digit.
  const SourceCase cases[] = {
      {"code", "enum t = __TIME__;", Macro::time},
      {"the first of two", "enum a = __TIMESTAMP__, b = __DATE__;", Macro::timestamp},
      {"the very last bytes", "__TIMESTAMP__", Macro::timestamp},
      {"after a dot or a slice", "a.__DATE__; b[1..__TIME__.length];", Macro::date},
      {"parts of longer identifiers", "x__DATE__ __DATE__x ___DATE__ __DATE_ __TIMESTAMP", Macro::none},
      {"in a number", "1__DATE__", Macro::none},
      {"beside a letter outside ASCII", "__DATE__\xC3\xA9 \xC3\xA9__TIME__", Macro::none},
      {"after a line separator", "a;\xE2\x80\xA8__TIME__", Macro::time},
      {"after a paragraph separator", "a;\xE2\x80\xA9__DATE__", Macro::date},
      {"nothing", "", Macro::none},

      {"a line comment", "// __DATE__\n", Macro::none},
      {"after a line comment", "// x\n__DATE__", Macro::date},
      {"a line comment ended by CR", "// x\r__DATE__", Macro::date},
      {"a line comment ended by a line separator", "// x\xE2\x80\xA8__TIME__", Macro::time},
      {"a block comment", "/* __DATE__ */", Macro::none},
      {"after a block comment", "/* x **/__TIME__", Macro::time},
      {"an empty block comment", "/**/__TIME__", Macro::time},
      {"a block comment that its own star does not end", "/*/ __DATE__ */", Macro::none},
      {"block comments do not nest", "/* /* */ __TIME__ */", Macro::time},
      {"a nesting comment", "/+ /+ __DATE__ +/ __TIME__ +/", Macro::none},
      {"after a nesting comment", "/+ /+ +/ +/ __TIME__", Macro::time},
      {"a nesting comment that its own plus does not end", "/+/ __DATE__ +/", Macro::none},
      {"an empty nesting comment", "/++/__TIME__", Macro::time},
      {"a comment opener in a line comment", "// /* /+\n__TIME__ */", Macro::time},
      {"a line comment in a block comment", "/* // */ __TIME__", Macro::time},

      {"a string", "\"__DATE__\"", Macro::none},
      {"an escaped quote", "\"\\\" __DATE__\"", Macro::none},
      {"an escaped backslash", "\"\\\\\" __TIME__", Macro::time},
      {"a string over lines", "\"a\n__DATE__\n\"", Macro::none},
      {"a wysiwyg string", "r\"\\\" __TIME__ \"__DATE__\"", Macro::time},
      {"a backquoted string", "`__DATE__` `\\` __TIME__", Macro::time},
      {"a hex string", "x\"__DATE__\" x\"0A\" __TIME__", Macro::time},
      {"an r that ends an identifier", "bar\"\\\" __DATE__\"", Macro::none},
      {"a postfix", "\"a\"c__DATE__ r\"a\"w__TIME__", Macro::date},
      {"no postfix", "\"a\"x__DATE__", Macro::none},
      {"nesting delimiters", "q\"(a(__DATE__)b)\" q\"[__DATE__]\" q\"{__DATE__}\" q\"<a<b>c>\"__TIME__", Macro::time},
      {"a delimiter", "q\"/__DATE__/\" q\"!x!\"__TIME__", Macro::time},
      {"a delimiter outside ASCII", "q\"\xE2\x86\x92__DATE__\xE2\x86\x92\" __TIME__", Macro::time},
      {"a heredoc", "q\"EOS\n__DATE__\nEOS\"", Macro::none},
      {"after a heredoc", "q\"EOS\n__DATE__\n EOS\"\nEOSX\"\nEO\"\nEOS\" __TIME__", Macro::time},
      {"a heredoc with CR LF", "q\"EOS\r\n__DATE__\r\nEOS\";__TIME__", Macro::time},
      {"a heredoc with CR", "q\"EOS\r__DATE__\rEOS\";__TIME__", Macro::time},
      {"a heredoc's line ended by a paragraph separator", "q\"EOS\n__DATE__;\xE2\x80\xA9" "EOS\"__TIME__", Macro::time},
      {"a heredoc with a digit", "q\"E1\nE12\"__DATE__\nE1\"__TIME__", Macro::time},
      {"a string literal's text in a heredoc", "q\"EOS\n\"\nEOS\"__TIME__\"", Macro::time},

      {"a token string", "enum s = q{ __TIME__ };", Macro::time},
      {"after a token string", "q{ } __TIME__", Macro::time},
      {"braces in a token string", "q{ { } __DATE__ }", Macro::date},
      {"a brace in a token string's string", "q{ \"}\" __DATE__ }", Macro::date},
      {"a brace in a token string's character", "q{ '}' __DATE__ }", Macro::date},
      {"a brace in a token string's comment", "q{ /* } */ __TIME__ }", Macro::time},
      {"a token string in a token string", "q{ q{ } __DATE__ }", Macro::date},
      {"a token string's postfix", "q{}c__TIME__", Macro::time},
      {"a string in a token string", "q{ \"__DATE__\" } \"}\" __TIME__", Macro::time},
      {"an interpolated token string", "iq{ __TIME__ }", Macro::time},
      {"an interpolated expression", "i\"__DATE__ $(__TIME__)\"", Macro::time},
      {"an interpolated expression's string", "i\"$(f(\")\")) __DATE__\" __TIME__", Macro::time},
      {"an interpolated expression's parentheses", "i\"$((a)) __DATE__\" __TIME__", Macro::time},
      {"an interpolated wysiwyg string", "i`$(__DATE__)` i`$ __TIME__`", Macro::date},
      {"an escaped dollar", "i\"\\$(__DATE__)\" i\"$ (__DATE__)\"", Macro::none},
      {"a dollar in a string", "\"$(__DATE__)\" `$(__DATE__)`", Macro::none},

      {"a quote in a character literal", "'\"' __TIME__ '\"'", Macro::time},
      {"an escaped quote in a character literal", "'\\'' __TIME__", Macro::time},
      {"an escaped backslash in a character literal", "'\\\\' __TIME__", Macro::time},
      {"escapes of many characters", "'\\u00e9' '\\x41' '\\&amp;' __TIME__", Macro::time},
      {"a character outside ASCII", "'\xC3\xA9' __TIME__", Macro::time},
      {"comment openers in character literals", "'/' '*' '+' __TIME__", Macro::time},
      {"an apostrophe in a comment", "// don't\n__TIME__", Macro::time},

      {"a #! line", "#!/usr/bin/env rdmd \"x __DATE__\nenum t = __TIME__;", Macro::time},
      {"#! after the first line", "\n#!x __DATE__", Macro::date},
      {"a #line", "#line 5 \"__DATE__\"\n__TIME__", Macro::time},
  };
  for (const SourceCase& c : cases) {
    // A failure is reported at a line of the shared helper, so the trace is what names the row.
    SCOPED_TRACE(c.what);
    expectEveryCutGives<clock_scan::SourceScan>(c.source, c.expected);
  }
}

// The scanner's own Encoding is private, so the tests have one of their own, without an undecided
// value.
enum class Encoding { utf8, utf16le, utf16be, utf32le, utf32be };

// The text's bytes in the encoding, with the byte-order mark or without.
std::string encoded(std::u32string_view text, Encoding encoding, bool mark) {
  std::string bytes;
  // Appends one code unit of 2 or 4 bytes, the cast keeping the low 8 bits of each shift.
  // Big-endian shifts the highest byte down first: 0x2028 in UTF-16 gives 20 28, and little-endian
  // gives 28 20. The UTF-8 branch does not use it.
  const auto unit = [&bytes, encoding](std::uint32_t u) {
    const bool big = encoding == Encoding::utf16be || encoding == Encoding::utf32be;
    const int width = encoding == Encoding::utf16le || encoding == Encoding::utf16be ? 2 : 4;
    for (int i = 0; i < width; ++i) bytes.push_back(static_cast<char>(u >> (8 * (big ? width - 1 - i : i))));
  };
  const auto put = [&](char32_t c) {
    const auto u = static_cast<std::uint32_t>(c);
    switch (encoding) {
      case Encoding::utf8:
        // The first range that fits gives the shortest form. U+00E9 becomes C3 A9 and U+2192
        // becomes E2 86 92, the same bytes that the table of sources spells out by hand.
        if (u < 0x80) {
          bytes.push_back(static_cast<char>(u));
        } else if (u < 0x800) {
          bytes.push_back(static_cast<char>(0xC0 | (u >> 6)));
          bytes.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        } else if (u < 0x10000) {
          bytes.push_back(static_cast<char>(0xE0 | (u >> 12)));
          bytes.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
          bytes.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        } else {
          bytes.push_back(static_cast<char>(0xF0 | (u >> 18)));
          bytes.push_back(static_cast<char>(0x80 | ((u >> 12) & 0x3F)));
          bytes.push_back(static_cast<char>(0x80 | ((u >> 6) & 0x3F)));
          bytes.push_back(static_cast<char>(0x80 | (u & 0x3F)));
        }
        break;
      case Encoding::utf16le:
      case Encoding::utf16be:
        // Characters above 0xFFFF take two units, the high surrogate first in either byte order.
        // U+1F600 less 0x10000 is 0xF600; its upper bits 0x3D give D83D and its low ten bits 0x200
        // give DE00.
        if (u >= 0x10000) {
          unit(0xD800 + ((u - 0x10000) >> 10));
          unit(0xDC00 + ((u - 0x10000) & 0x3FF));
        } else {
          unit(u);
        }
        break;
      case Encoding::utf32le:
      case Encoding::utf32be: unit(u); break;
    }
  };
  // The mark is encoded like any other character, which yields its right bytes in each encoding.
  // In UTF-32 LE it is FF FE 00 00, whose first two bytes are the whole UTF-16 LE mark, so a cut
  // after them leaves the encoding open.
  if (mark) put(U'\uFEFF');
  for (const char32_t c : text) put(c);
  return bytes;
}

TEST(ClockScanTest, SourceScanReadsEachOfDsEncodingsWithOrWithoutAMark) {
  struct EncodingCase {
    const char* what;
    Encoding encoding;
    bool mark;
  };
  const EncodingCase encodings[] = {
      {"UTF-8", Encoding::utf8, false},           {"UTF-8 with a mark", Encoding::utf8, true},
      {"UTF-16 LE", Encoding::utf16le, false},    {"UTF-16 LE with a mark", Encoding::utf16le, true},
      {"UTF-16 BE", Encoding::utf16be, false},    {"UTF-16 BE with a mark", Encoding::utf16be, true},
      {"UTF-32 LE", Encoding::utf32le, false},    {"UTF-32 LE with a mark", Encoding::utf32le, true},
      {"UTF-32 BE", Encoding::utf32be, false},    {"UTF-32 BE with a mark", Encoding::utf32be, true},
  };
  // Texts are held as code points, so one row serves all ten encodings. Each begins with an ASCII
  // character, which the scanner relies on when there is no mark. The second row needs a surrogate
  // pair in UTF-16 and uses a character outside ASCII as a delimiter; the last must see #! as the
  // first characters even after a mark.
  const std::pair<std::u32string_view, Macro> sources[] = {
      {U"/* __DATE__ */ enum t = __TIME__;", Macro::time},
      {U"// caf\u00E9 \U0001F600 \u2192\nenum s = q\"\u2192__DATE__\u2192\"; enum t = __TIMESTAMP__;",
       Macro::timestamp},
      {U"a;\u2028__DATE__", Macro::date},
      {U"enum s = \"__TIME__\"; // __DATE__", Macro::none},
      {U"#!rdmd __DATE__\n", Macro::none},
  };
  for (const EncodingCase& e : encodings) {
    SCOPED_TRACE(e.what);
    for (const auto& [text, expected] : sources) {
      expectEveryCutGives<clock_scan::SourceScan>(encoded(text, e.encoding, e.mark), expected);
    }
  }
  // The text search sees nothing in UTF-16: the reason sources are read by
  // tokens.
  EXPECT_EQ(scanned<clock_scan::TextScan>({encoded(U"enum t = __TIME__;", Encoding::utf16le, false)}), Macro::none);
  // Shorter than four bytes: nothing to decide the encoding by, and no room
  // for a macro in any.
  EXPECT_EQ(scanned<clock_scan::SourceScan>({"a", "b"}), Macro::none);
}

TEST(ClockScanTest, EveryCutIntoThreePiecesGivesTheAnswerOfTheWhole) {
  // The first input chains constructs whose state must survive two cuts: a nested comment, a
  // heredoc with mixed line ends, and a token string with braces in literals and a postfix. Its
  // __DATE__ is in the comment and x__TIME__ is a longer identifier, so __TIMESTAMP__ is the first
  // that counts.
  const std::pair<std::string, Macro> inputs[] = {
      {"/+ a /+ b +/ \" __DATE__ +/ q\"EOS\nx\r\nEOS\" q{ '}' { } \"}\" }c x__TIME__ a;\xE2\x80\xA8__TIMESTAMP__",
       Macro::timestamp},
      {"#!x\n// y\xE2\x80\xA9__DATE__ i\"$(\")\"(__TIME__)\" q\"\xE2\x86\x92 __TIME__\xE2\x86\x92\"", Macro::date},
      {encoded(U"/* \u00E9 */ q{ __TIME__ }", Encoding::utf16be, true), Macro::time},
      {encoded(U"`__DATE__` __TIME__", Encoding::utf32le, false), Macro::time},
  };
  for (const auto& [bytes, expected] : inputs) {
    const std::string_view all(bytes);
    for (std::size_t first = 0; first <= all.size(); ++first) {
      // Starting at the first cut keeps the middle length from wrapping below zero and allows an
      // empty middle piece. An input of n bytes has (n+1)(n+2)/2 such pairs: 3003 for the 76 bytes
      // of the last row.
      for (std::size_t second = first; second <= all.size(); ++second) {
        // ASSERT leaves the test at the first wrong answer, since one mistake could otherwise be
        // reported for thousands of cuts.
        ASSERT_EQ(scanned<clock_scan::SourceScan>(
                      {all.substr(0, first), all.substr(first, second - first), all.substr(second)}),
                  expected)
            << all << " cut at " << first << " and " << second;
      }
    }
  }
}

TEST(ClockScanTest, DSourcesAreReadByTokensAndOtherFilesAsText) {
  // Only the end of the path decides, in either case of letters: a.d/readme has its .d in a
  // directory name, and doc.dd ends in d but not in .d.
  const std::pair<const char*, bool> paths[] = {
      {"a.d", true},          {"src/app.di", true},       {"C:\\SRC\\APP.D", true},
      {"views/when.txt", false}, {"doc.dd", false},       {"a.c", false},
      {"README", false},      {"a.d/readme", false},      {"a.d\\b", false},
  };
  for (const auto& [path, source] : paths) EXPECT_EQ(clock_scan::isSource(path), source) << path;

  // The macro stands inside a string literal, so the same bytes give different answers: none by
  // tokens, date as text. This shows which reading each path selected.
  const std::string_view bytes = "enum s = \"__DATE__\";";
  clock_scan::FileScan source("a.d");
  clock_scan::FileScan text("views/a.txt");
  source.feed(bytes);
  text.feed(bytes);
  EXPECT_EQ(source.first(), Macro::none);
  EXPECT_EQ(text.first(), Macro::date);
  EXPECT_EQ(clock_scan::spelling(Macro::timestamp), "__TIMESTAMP__");
  EXPECT_EQ(clock_scan::spelling(Macro::none), "");
}

}  // namespace
