/*
 * Checks the response file by taking the same pieces along two paths and comparing the results:
 * splitCommandLine applied to the joined command line, and response_reader::parse applied to what
 * write produced. Both must give the same arguments, so a change to the quoting, the writer or the
 * reader shows up as a difference. Because parse serves as the measure, tests with literal input
 * and output hold its splitting rules down, and a last one does so for the expansion of nested
 * files. The files in that test live in a map, so nothing touches the disk.
 */
#include "response_file.h"

#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "command_line.h"
#include "response_file_reader.h"
#include "source_walk.h"

namespace {

using source_walk::quoteSourcePath;

using namespace std::string_literals;
using Strings = std::vector<std::string>;

// The arguments after the program that the command line of the pieces gives.
Strings splitAfterProgram(const Strings& pieces) {
  // The program's name only fills the first place, which the split treats as the program; it is
  // dropped again below. Each piece follows one blank, as startLine joins them.
  std::string line = "dmd";
  for (const std::string& piece : pieces) line += " " + piece;
  Strings args = splitCommandLine(line);
  args.erase(args.begin());
  return args;
}

// Pieces go out untouched: the first keeps its leading blank and its three flags on one line,
// because write neither trims nor splits.
TEST(ResponseFileTest, WritesEachPieceOnALineOfItsOwn) {
  const Strings pieces = {" -g -debug -oddebug", "-w", "-L/MAP", "-of.\\debug\\calc.exe", "\"C:\\work\\calc\\main.d\"",
                          "comctl32.lib", "res\\calc.res"};
  EXPECT_EQ(response_file::write(pieces),
            " -g -debug -oddebug\n-w\n-L/MAP\n-of.\\debug\\calc.exe\n\"C:\\work\\calc\\main.d\"\ncomctl32.lib\n"
            "res\\calc.res\n");
  // No pieces give no bytes at all, not a lone line end.
  EXPECT_EQ(response_file::write({}), "");
  // The program comes with its own quotes and is copied as it stands. The path holds no blank or
  // double quote, so it follows the '@' bare.
  EXPECT_EQ(response_file::call("\"C:\\Program Files\\D\\dmd.exe\"", "debug\\quarvex.rsp"),
            "\"C:\\Program Files\\D\\dmd.exe\" @debug\\quarvex.rsp");
}

// A group's response file lies in the output's own folder, named after the
// output, whose name may hold a blank or, on POSIX, a double quote.
TEST(ResponseFileTest, TheCallHandsTheFileOverAsOneArgument) {
  for (const std::string path : {"debug/quarvex/app/0123456789abcdef.rsp", "debug/quarvex/my app/link.rsp",
                                 "debug/quarvex/my\"app/link.rsp", "debug/quarvex/say \"hi\"/link.rsp",
                                 "debug/quarvex/dir\\\"x/link.rsp", "debug\\quarvex\\my app\\link.rsp"}) {
    SCOPED_TRACE(path);
    // Exactly two arguments must come back, the second with '@' in front and the path's own quotes
    // and backslashes intact, whether or not call had to quote it.
    EXPECT_EQ(splitCommandLine(response_file::call("dmd", path)), (Strings{"dmd", "@" + path}));
  }
}

// Source names of every kind the file has to carry, as the POSIX build
// quotes them (with escapes) and as the Windows build does (quotes around a
// name that cannot hold one).
TEST(ResponseFileTest, ReadsBackTheArgumentsOfTheCommandLine) {
  const Strings names = {
      "/p/plain.d",
      "/p/with blank.d",
      "/p/tab\there.d",
      "/p/#hash.d",
      "#at-start.d",
      "@at-start.d",
      "/p/@sign.d",
      "/p/say \"hi\".d",
      "/p/back\\slash.d",
      "/p/two\\\\\"x.d",
      "/p/dir\\",
      "/p/\\\\\\",
      "/p/\"",
      "/p/vt\v and ff\f.d",
      "/p/Zo\xC3\xAB \xE6\x97\xA5\xF0\x9F\x98\x80.d",
      "/p/" + std::string(4000, 'n') + ".d",
      "C:\\work\\calc\\main.d",
      "C:\\Users\\Zo\xC3\xAB\\my app\\#1 @home.d",
  };
  // Several pieces hold more than one argument, some with doubled blanks between them. These four
  // give 3 + 2 + 1 + 1 = 7 arguments.
  Strings posix = {" -g -debug -oddebug", "-w  -v", "-L/MAP", "-of./debug/app"};
  for (const std::string& name : names) posix.push_back(quoteSourcePath(name, true));
  posix.insert(posix.end(), {"a.lib  b.lib", "res/app.res"});
  Strings windows = {" -release -O -odrelease", "-of.\\release\\app.exe"};
  for (const std::string& name : names) {
    // Names with a double quote have no plain quoted form. One ending in a backslash would put it
    // right before the closing quote, and the split would read the two as a literal quote.
    if (name.find('"') == std::string::npos && name.back() != '\\') windows.push_back(quoteSourcePath(name, false));
  }
  for (const Strings& pieces : {posix, windows}) {
    const Strings expected = splitAfterProgram(pieces);
    EXPECT_EQ(response_reader::parse(response_file::write(pieces)), expected);
  }
  // Each name comes back whole, and @ at its start expands nothing.
  const Strings back = response_reader::parse(response_file::write(posix));
  // The 7 arguments of the leading pieces and the 3 of the trailing ones (two libraries and a
  // resource) are cut off. Adding a flag or library above means changing these numbers.
  EXPECT_EQ(Strings(back.begin() + 7, back.end() - 3), names);
}

TEST(ResponseFileTest, CarriesEveryByteButLineEndsNulAndEndOfFile) {
  for (const char c : {'\n', '\r', '\0', '\x1A'}) {
    SCOPED_TRACE(static_cast<int>(c));
    // The byte is added as a char to a std::string, so that NUL becomes part of the piece instead
    // of ending it.
    EXPECT_FALSE(response_file::canCarry("\"/p/a"s + c + "b.d\""));
  }
  std::string others;
  // The counter is an int, since an unsigned char could not reach 256 and the loop would not end.
  // It starts at 1 because NUL is among the refused bytes, which leaves 252 bytes to carry.
  for (int c = 1; c < 256; ++c) {
    if (c != '\n' && c != '\r' && c != 0x1A) others.push_back(static_cast<char>(c));
  }
  EXPECT_TRUE(response_file::canCarry(others));
  EXPECT_TRUE(response_file::canCarry(""));
}

// The reader is what the writer is checked against, so its own rules are
// pinned here, as the D compilers apply them.
TEST(ResponseReaderTest, SplitsByTheCompilersRules) {
  struct Case {
    const char* name;
    std::string text;
    Strings args;
  };
  // For backslashes before a quote, each pair gives one and an odd one makes the quote text: two
  // and a quote give one backslash and open a quoted part, three and a quote give a backslash and
  // a literal quote. An empty pair of quotes standing alone is an empty argument, while inside a
  // word it adds nothing.
  const Case cases[] = {
      {"blanks, tabs and line ends separate", " a \tb\r\nc\rd\n\ne ", {"a", "b", "c", "d", "e"}},
      {"quotes group and vanish", "\"a b\"c \"\" x\"\"y", {"a bc", "", "xy"}},
      {"a line end ends a quoted argument", "\"a b\nc d\"", {"a b", "c", "d"}},
      {"backslashes before a quote", "a\\\\\"b c\" d\\\"e f\\\\\\\"g", {"a\\b c", "d\"e", "f\\\"g"}},
      {"other backslashes are literal", "a\\b\\\\c d\\", {"a\\b\\\\c", "d\\"}},
      {"a comment runs to the line end", "# x y\na #b c\n#\rd", {"a", "d"}},
      {"a hash inside an argument is text", "a#b \"#c\"", {"a#b", "#c"}},
      {"0x1A ends the file", "a \"b\x1A c\" d\n# e\x1A f", {"a", "b"}},
      {"NUL separates", std::string("a\0b", 3), {"a", "b"}},
      {"an @ argument is kept for expanding", "@x.rsp \"@y\"", {"@x.rsp", "@y"}},
      {"other blanks are text", "a\vb\fc", {"a\vb\fc"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(response_reader::parse(c.text), c.args);
  }
}

TEST(ResponseReaderTest, ExpandsNestedFilesInPlace) {
  const std::map<std::string, std::string> files = {
      {"debug/quarvex.rsp", "-g\n@more.rsp\n\"/p/a.d\"\n"},
      {"more.rsp", "-w @deep.rsp -v"},
      {"deep.rsp", "-L/MAP"},
      {"self.rsp", "x @self.rsp"},
  };
  // Nothing returned stands for a file that cannot be read, which expand has to report by name.
  const auto read = [&files](const std::string& name) -> std::optional<std::string> {
    const auto it = files.find(name);
    if (it == files.end()) return std::nullopt;
    return it->second;
  };
  const response_reader::Expansion e = response_reader::expand({"first", "@debug/quarvex.rsp", "last"}, read);
  EXPECT_EQ(e.args, (Strings{"first", "-g", "-w", "-L/MAP", "-v", "/p/a.d", "last"}));
  // The files are listed in the order they are opened, each nested one after the file that names
  // it.
  EXPECT_EQ(e.files, (Strings{"debug/quarvex.rsp", "more.rsp", "deep.rsp"}));
  EXPECT_EQ(e.failed, "");
  EXPECT_EQ(response_reader::expand({"@missing.rsp", "x"}, read).failed, "missing.rsp");
  // A file that names itself must end as a failure carrying its name, not in endless expansion.
  EXPECT_EQ(response_reader::expand({"@self.rsp"}, read).failed, "self.rsp");
}

}  // namespace
