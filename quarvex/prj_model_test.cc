/*
 * Tests PrjModel from the configuration text up to the finished compiler run, in the order a build
 * uses those steps. Text goes through readConfig into the model's fields, the source walk fills
 * sourceFiles, commandLine joins the fields into one string, and run ties the stages together. The
 * models are made with the NoRun tag, so a test calls just the step it is about. Tests up to the
 * fixture PrjModelFsTest work on strings and fields; those on the fixture use a temporary folder
 * and change process-wide state, namely the current directory, LIB and PATH, which it puts back.
 * Console output is part of the contract and is compared as exact text in most stages, so a
 * changed message breaks tests here.
 */
#include "prj_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "command_line.h"
#include "console.h"
#include "error.h"
#include "platform.h"
#include "test_folder.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using Strings = std::vector<std::string>;

constexpr char kSep = platform::kPathSeparator;

// The console's own buffer is emptied first, so that a capture holds only
// what the test printed.
void captureStdout() {
  console::flush();
  testing::internal::CaptureStdout();
}

// Captured console text with the Windows text-mode "\r\n" read as "\n".
std::string capturedStdout() {
  // Flushes while the capture is still active; text left in the console's own buffer would miss
  // this capture and turn up in later output.
  console::flush();
  std::string out = testing::internal::GetCapturedStdout();
  out.erase(std::remove(out.begin(), out.end(), '\r'), out.end());
  return out;
}

// Hands the text to readConfig in pieces of at most chunk bytes, as the file
// t.ini.
bool readText(PrjModel& model, std::string_view text, std::size_t chunk = SIZE_MAX) {
  // Lives outside the lambda and is held by reference, so each call continues where the last one
  // stopped. Once the text is used up, the lambda returns 0, which ends the input.
  std::size_t pos = 0;
  return model.readConfig(
      [&](char* buffer, std::size_t size) {
        // The smallest of three limits: the reader's buffer, the piece size asked for and what is
        // left. Five bytes with a chunk of 2 arrive as 2, 2, 1 and then 0.
        const std::size_t n = std::min({size, chunk, text.size() - pos});
        std::copy_n(text.data() + pos, n, buffer);
        pos += n;
        return n;
      },
      "t.ini");
}

// Leaves the second argument of quoteSourcePath at its default, so expected paths follow the
// platform's choice on escaping. Tests of the escaping itself pass that argument explicitly.
std::string quoted(const std::string& path) { return quoteSourcePath(path); }

// Takes a copy, so the caller's list keeps its order. It is used where entries come from a
// directory listing, whose order the file system decides.
Strings sorted(Strings v) {
  std::sort(v.begin(), v.end());
  return v;
}

// ---------------------------------------------------------------------------
// Configuration text

struct LineCase {
  // An empty setting means the line must yield nothing at all, which differs from a setting with
  // an empty value.
  std::string line;
  std::optional<std::pair<std::string, std::string>> setting;
};

// The line is trimmed at its two ends only, so blanks next to the equals sign survive: " \tkey =
// value \r" gives "key " and " value". Trimming comes before the check for a missing side, which
// is why "debug = \t" counts as having no value. The bytes 0x85 and 0xA0 are no blanks here,
// whatever a locale may say about them.
TEST(ConfigLineTest, SplitsAtFirstEqualsAndSkipsBlankCommentAndOneSidedLines) {
  using P = std::pair<std::string, std::string>;
  const std::vector<LineCase> cases = {
      {"debug=1", P{"debug", "1"}},
      {" \tkey = value \r", P{"key ", " value"}},
      {"a=b=c", P{"a", "b=c"}},
      {"compileflag=-w # note", P{"compileflag", "-w # note"}},
      {"x=#y", P{"x", "#y"}},
      {"\x85key=\xA0", P{"\x85key", "\xA0"}},
      {"k\0ey=v\0"s, P{"k\0ey"s, "v\0"s}},
      {"", std::nullopt},
      {" \t\v\f ", std::nullopt},
      {"#debug=0", std::nullopt},
      {"  \t# debug=0", std::nullopt},
      {"debug=", std::nullopt},
      {"debug = \t", std::nullopt},
      {"=1", std::nullopt},
      {"  =1", std::nullopt},
      {"debug", std::nullopt},
  };
  for (const LineCase& c : cases) {
    const auto setting = parseConfigLine(c.line);
    // ASSERT leaves the test on a mismatch, so the expected pair read below is known to exist
    // whenever the parsed one does.
    ASSERT_EQ(setting.has_value(), c.setting.has_value()) << c.line;
    if (setting) {
      EXPECT_EQ(setting->first, c.setting->first) << c.line;
      EXPECT_EQ(setting->second, c.setting->second) << c.line;
    }
  }
}

struct FieldCase {
  // The member pointer names the field to inspect, which lets one table cover several fields of
  // the model.
  std::string text;
  std::string PrjModel::*field;
  std::string expected;
};

// Keys match in any letter case once trimmed, but a blank inside a key or an extra letter makes it
// a different key. Both spellings "ouputfile" and "outputfile" set outputFile and must keep
// working. A carriage return alone ends a line too, as the libfiles and extraobjs pair shows, and
// the last of two equal keys wins.
TEST(ConfigTextTest, AppliesKeysToTheirFields) {
  // 1,048,576 characters, used once as a value and once as a line without an equals sign. The
  // value must arrive whole, and in both cases the line after it must still be read properly.
  const std::string longValue(1 << 20, 'x');
  const std::vector<FieldCase> cases = {
      {"extraobjs=res\\calc.res", &PrjModel::extraObjs, "res\\calc.res"},
      {"LIBFILES = a.lib  b.lib \t", &PrjModel::libFiles, "a.lib  b.lib"},
      {"compileflag=-w # note", &PrjModel::compileFlag, "-w # note"},
      {"DmdCmd=c:\\d\\dmd.exe", &PrjModel::dmdCmd, "c:\\d\\dmd.exe"},
      {"ouputfile=calc.exe", &PrjModel::outputFile, "calc.exe"},
      {"outputfile=calc.exe", &PrjModel::outputFile, "calc.exe"},
      {"linkflag=/SUBSYSTEM:WINDOWS /MAP", &PrjModel::linkFlag, "/SUBSYSTEM:WINDOWS /MAP"},
      {"compile flag=x", &PrjModel::compileFlag, ""},
      {"compileflags=x", &PrjModel::compileFlag, ""},
      {"a=b=c\ncompileflag=x=y", &PrjModel::compileFlag, "x=y"},
      {"compileflag=-a\ncompileflag=-b", &PrjModel::compileFlag, "-b"},
      {"libfiles=x\rextraobjs=y\r", &PrjModel::libFiles, "x"},
      {"libfiles=x\rextraobjs=y\r", &PrjModel::extraObjs, "y"},
      {"compileflag=-w\r\n\r\n# c\r\n", &PrjModel::compileFlag, "-w"},
      {"libfiles=no line end", &PrjModel::libFiles, "no line end"},
      // A byte-order mark starts the file, not the first key; anywhere else
      // it is text like any other.
      {"\xEF\xBB\xBF"
       "compileflag=-w",
       &PrjModel::compileFlag, "-w"},
      {"\xEF\xBB\xBF\ncompileflag=-w", &PrjModel::compileFlag, "-w"},
      {"debug=1\n\xEF\xBB\xBF"
       "compileflag=-w",
       &PrjModel::compileFlag, ""},
      {"\xEF\xBB\xBF\xEF\xBB\xBF"
       "compileflag=-w",
       &PrjModel::compileFlag, ""},
      // Bytes the reader must take as they are.
      {"compileflag=-a\0b"s, &PrjModel::compileFlag, "-a\0b"s},
      {"compileflag\0=x"s, &PrjModel::compileFlag, ""},
      {"compileflag=\xFF\xFE\x85", &PrjModel::compileFlag, "\xFF\xFE\x85"},
      {"\xA0"
       "compileflag=x",
       &PrjModel::compileFlag, ""},
      {"compileflag=" + longValue + "\nlibfiles=z", &PrjModel::compileFlag, longValue},
      {longValue + "\nlibfiles=after a long line", &PrjModel::libFiles, "after a long line"},
  };
  for (const FieldCase& c : cases) {
    // A fresh model for each case makes an expected empty string mean that the key was not
    // applied, not that an earlier case was undone.
    PrjModel model(PrjModel::NoRun{});
    EXPECT_TRUE(readText(model, c.text)) << c.text.substr(0, 60);
    EXPECT_EQ(model.*c.field, c.expected) << c.text.substr(0, 60);
  }
}

struct DebugCase {
  std::string text;
  bool isDebug;
};

// The value must be exactly 1 or true in any letter case; "10" and "yes" switch debug off. A line
// with one side missing is no setting, so "debug=0" followed by "debug=" stays off instead of
// going back to the default, which is on.
TEST(ConfigTextTest, DebugTakesOneOrTrueAndSetsBuildType) {
  const std::vector<DebugCase> cases = {
      {"", true},
      {"# only\n   # comments\n", true},
      {"DEBUG = True", true},
      {"debug=TRUE", true},
      {"debug=1", true},
      {"debug=0", false},
      {"debug=false", false},
      {"debug=yes", false},
      {"debug=10", false},
      {"debug=0\ndebug\t=\t1", true},
      {"debug=0\ndebug=", false},
      {"debug=0\n=1", false},
      {"   # debug=0", true},
      {"debug=1\ndebug=0", false},
      {"debug=0\rdebug=1", true},
      {"\xEF\xBB\xBF"
       "debug=0",
       false},
  };
  for (const DebugCase& c : cases) {
    PrjModel model(PrjModel::NoRun{});
    ASSERT_TRUE(readText(model, c.text)) << c.text;
    EXPECT_EQ(model.isDebug, c.isDebug) << c.text;
    // buildType is a separate field that ends up in folder names and switches, so it has to agree
    // with isDebug after every successful read, also when the text is empty.
    EXPECT_EQ(model.buildType, c.isDebug ? "debug" : "release") << c.text;
  }
}

TEST(ConfigTextTest, ExclusionListsAreReplacedByLaterLines) {
  PrjModel model(PrjModel::NoRun{});
  ASSERT_TRUE(readText(model, "excludedfiles=main util. old.txt Foo.D\nexcludeddir=tests tools\\gen"));
  // The names come out of readConfig already normalized: "util." gains a "d", while "Foo.D" gains
  // ".d" because the test for an existing extension is case-sensitive. Folder items stay as
  // written until resolveExcludedDirs joins them to the work folder.
  EXPECT_EQ(model.excludedFiles, (Strings{"main.d", "util.d", "old.txt.d", "Foo.D.d"}));
  EXPECT_EQ(model.excludedDirItems, (Strings{"tests", "tools\\gen"}));

  // A second read on the same model shows replacement: if the new items were appended, the four
  // names from the first read would still be in the list.
  ASSERT_TRUE(readText(model, "excludedfiles=\tc \nexcludeddir=x"));
  EXPECT_EQ(model.excludedFiles, (Strings{"c.d"}));
  EXPECT_EQ(model.excludedDirItems, (Strings{"x"}));
}

TEST(ConfigTextTest, NeedsListIsSplitAsWrittenAndReplacedByALaterLine) {
  PrjModel model(PrjModel::NoRun{});
  captureStdout();
  // Double quotes hold a path with a blank together and are dropped from the item. Slashes of
  // either kind are left as they are.
  ASSERT_TRUE(readText(model, "Needs = ../mathx/lib.ini \"../my lib/lib.ini\"\n"));
  EXPECT_EQ(model.needs, (Strings{"../mathx/lib.ini", "../my lib/lib.ini"}));
  ASSERT_TRUE(readText(model, "needs=..\\geometry\\lib.ini"));
  EXPECT_EQ(model.needs, (Strings{"..\\geometry\\lib.ini"}));
  // A known key: no notice.
  EXPECT_EQ(capturedStdout(), "");
}

// A carriage return and its line feed may land in different reads, so the reader has to remember
// the first when it meets the second. One-byte pieces cut every such pair, and larger ones move
// the cuts to other places. The final "debug=0\r" also needs its line applied without any byte
// after it.
TEST(ConfigTextTest, GivesSameResultWhateverTheReadSize) {
  const std::string text = "compileflag=-w\r\nlibfiles=a\rextraobjs=b\r\r\ndebug=0\r";
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, SIZE_MAX}) {
    PrjModel model(PrjModel::NoRun{});
    ASSERT_TRUE(readText(model, text, chunk));
    EXPECT_EQ(model.compileFlag, "-w") << chunk;
    EXPECT_EQ(model.libFiles, "a") << chunk;
    EXPECT_EQ(model.extraObjs, "b") << chunk;
    EXPECT_EQ(model.buildType, "release") << chunk;
  }
}

struct NoticeCase {
  std::string text;
  std::string printed;
  // These defaults equal those of a new model, so a case names the flags only when its text
  // changes them.
  bool isDebug = true;
  bool incremental = false;
};

TEST(ConfigTextTest, NamesTheLineOfAnUnknownKeyAndOfAnOnOffValueThatIsNeither) {
  const std::vector<NoticeCase> cases = {
      // A byte-order mark, with and without a first setting after it.
      {"\xEF\xBB\xBF"
       "debug=0\r\nincremental=true\r\n",
       "", false, true},
      {"\xEF\xBB\xBF\r\ncompilflag=-w", "t.ini: line 2: unknown key 'compilflag', line ignored\n"},
      // Anywhere else, or cut short, the mark is text.
      {"debug=0\n\xEF\xBB\xBF"
       "debug=1",
       "t.ini: line 2: unknown key '\xEF\xBB\xBF"
       "debug', line ignored\n",
       false},
      {"\xEF\xBB"
       "debug=0",
       "t.ini: line 1: unknown key '\xEF\xBB"
       "debug', line ignored\n"},
      // Unknown keys, as written but trimmed; every line counts, whatever ends
      // it, blank and comment lines too.
      {"outputfile=app\ncompilflag=-w\r\n# c\n\n \tCompile Flag = x \ra=b=c\nno setting\n=x\n",
       "t.ini: line 2: unknown key 'compilflag', line ignored\n"
       "t.ini: line 5: unknown key 'Compile Flag', line ignored\n"
       "t.ini: line 6: unknown key 'a', line ignored\n"},
      // On/off values: 1, true, 0 and false in any case say nothing.
      {"debug=TRUE\nincremental=1", "", true, true},
      {"DEBUG=0\nincremental=False", "", false, false},
      {"debug=yes", "t.ini: line 1: 'yes' is neither 1 nor true, so debug is off\n", false},
      {"Incremental = 1   # skip when unchanged",
       "t.ini: line 1: '1   # skip when unchanged' is neither 1 nor true, so incremental is off\n"},
      {"incremental=1\ndebug=on\nincremental=10",
       "t.ini: line 2: 'on' is neither 1 nor true, so debug is off\n"
       "t.ini: line 3: '10' is neither 1 nor true, so incremental is off\n",
       false},
  };
  for (const NoticeCase& c : cases) {
    // The mark, cut across reads, is still found.
    for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, SIZE_MAX}) {
      PrjModel model(PrjModel::NoRun{});
      captureStdout();
      // The result is kept and checked after the capture has ended, because a failure message
      // printed during the capture would become part of the text under test.
      const bool ok = readText(model, c.text, chunk);
      EXPECT_EQ(capturedStdout(), c.printed) << c.text << " in pieces of " << chunk;
      EXPECT_TRUE(ok);
      EXPECT_EQ(model.isDebug, c.isDebug) << c.text;
      EXPECT_EQ(model.incremental, c.incremental) << c.text;
    }
  }
}

// Calls applySetting directly, without a file name or line number, so the notices lose their
// "t.ini: line N: " prefix. The key is still trimmed before it is matched and named.
TEST(ConfigTextTest, SettingWithoutAPlacePrintsTheBareNotice) {
  PrjModel model(PrjModel::NoRun{});
  captureStdout();
  model.applySetting(" compilflag ", "-w");
  model.applySetting("debug", "yes");
  model.applySetting("outputfile", "app");
  EXPECT_EQ(capturedStdout(), "unknown key 'compilflag', line ignored\n'yes' is neither 1 nor true, so debug is off\n");
  EXPECT_EQ(model.outputFile, "app");
}

TEST(ConfigTextTest, ReadErrorPrintsItsMessageAndKeepsEarlierSettings) {
  PrjModel model(PrjModel::NoRun{});
  int calls = 0;
  captureStdout();
  // The first call hands over everything and the second throws, so the error strikes after two
  // complete lines and one open line. The size goes unused: the text takes 35 bytes, and the
  // reader's buffer must hold at least that many.
  const bool ok = model.readConfig([&](char* buffer, std::size_t) -> std::size_t {
    if (++calls > 1) throw Error("read: access denied");
    const std::string_view text = "debug=0\ncompileflag=-w\nlibfiles=cut";
    std::copy(text.begin(), text.end(), buffer);
    return text.size();
  });
  EXPECT_EQ(capturedStdout(), "read: access denied\n");
  EXPECT_FALSE(ok);
  // Settings take effect line by line as they are read, while buildType is settled only after a
  // successful read. After a failure the two can therefore differ, here with isDebug off and
  // buildType still "debug".
  EXPECT_FALSE(model.isDebug);
  EXPECT_EQ(model.compileFlag, "-w");
  // The unfinished last line is not applied, and the build type stays.
  EXPECT_EQ(model.libFiles, "");
  EXPECT_EQ(model.buildType, "debug");
}

struct NormalizeCase {
  std::string entry;
  std::string normalized;
};

// Only a dot in the last path part counts, and both a backslash and a colon end a part: in
// "dir.d\\x" the dot belongs to the folder, so the result is "dir.d\\x.d". An entry ending in ".d"
// stays, one ending in a dot gains "d", and the others gain ".d". "Foo.D" becomes "Foo.D.d", as
// the letter case has to match.
TEST(NormalizeExcludedFilesTest, GivesEveryEntryTheExtensionD) {
  const std::vector<NormalizeCase> cases = {
      {"main", "main.d"},         {"main.d", "main.d"}, {"util.", "util.d"},
      {"old.txt", "old.txt.d"},   {"Foo.D", "Foo.D.d"}, {".d", ".d"},
      {"a.dd", "a.dd.d"},         {"x.D.d", "x.D.d"},   {"dir\\x", "dir\\x.d"},
      {"dir.d\\x", "dir.d\\x.d"}, {"c:x", "c:x.d"},     {"a.b\\", "a.b\\.d"},
      {"a\\.", "a\\.d"},          {"c:.d", "c:.d"},     {"\xE0.d", "\xE0.d"},
  };
  PrjModel model(PrjModel::NoRun{});
  for (const NormalizeCase& c : cases) model.excludedFiles.push_back(c.entry);
  model.normalizeExcludedFiles();
  // Entries are changed in place, one for one and in order. The size is asserted first because the
  // loop below indexes both lists with the same number.
  ASSERT_EQ(model.excludedFiles.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(model.excludedFiles[i], cases[i].normalized) << cases[i].entry;
}

// ---------------------------------------------------------------------------
// Source rules

TEST(SourceRulesTest, ExtensionIsOneLetterDAfterTheLastDot) {
  // Here the letter may be in either case, unlike in the normalizing of exclusions. The text after
  // the last dot must be that letter alone, so "a.d " with its blank fails, and ".d" passes
  // without any stem.
  for (const char* name : {"main.d", "main.D", ".d", "a.b.d", "x..d"}) EXPECT_TRUE(isSourceFileName(name)) << name;
  for (const char* name : {"notes.d.txt", "README", "x.", "main.dd", "d", "maind", "a.d ", ""}) {
    EXPECT_FALSE(isSourceFileName(name)) << name;
  }
}

// These entries are compared as plain text: letter case, a trailing slash and a doubled slash all
// matter, even for Windows paths. Callers must therefore pass folder paths in the same spelling
// that resolveExcludedDirs produces. With empty lists nothing is excluded.
TEST(SourceRulesTest, ExclusionsCompareExactly) {
  PrjModel model(PrjModel::NoRun{});
  EXPECT_FALSE(model.isExcludedFile("main.d"));
  EXPECT_FALSE(model.isExcludedDir("/p/tests"));

  model.excludedFiles = {"main.d", "dir\\x.d"};
  model.excludedDirs = {"/p/tests", "C:\\p\\gen"};
  EXPECT_TRUE(model.isExcludedFile("main.d"));
  EXPECT_FALSE(model.isExcludedFile("Main.d"));
  EXPECT_FALSE(model.isExcludedFile("main.D"));
  EXPECT_FALSE(model.isExcludedFile("main.d "));
  EXPECT_FALSE(model.isExcludedFile("x.d"));
  EXPECT_TRUE(model.isExcludedDir("/p/tests"));
  EXPECT_TRUE(model.isExcludedDir("C:\\p\\gen"));
  EXPECT_FALSE(model.isExcludedDir("/p/tests/"));
  EXPECT_FALSE(model.isExcludedDir("/p//tests"));
  EXPECT_FALSE(model.isExcludedDir("c:\\p\\gen"));
  EXPECT_FALSE(model.isExcludedDir("tests"));
}

// With escaping on, a backslash is doubled only where a double quote follows. The x\y path stays
// as it is, a backslash before a quote becomes two plus one more for the quote itself, and a
// backslash at the end is doubled because the closing quote comes next.
TEST(SourceRulesTest, QuotesSourcePathAndEscapesOnlyWhenAsked) {
  EXPECT_EQ(quoteSourcePath("C:\\work\\calc\\main.d", false), "\"C:\\work\\calc\\main.d\"");
  EXPECT_EQ(quoteSourcePath("/p/x\\y.d", true), "\"/p/x\\y.d\"");
  EXPECT_EQ(quoteSourcePath("/p/a\"b.d", true), "\"/p/a\\\"b.d\"");
  EXPECT_EQ(quoteSourcePath("/p/a\\\"b.d", true), "\"/p/a\\\\\\\"b.d\"");
  EXPECT_EQ(quoteSourcePath("/p/odd.d\\", true), "\"/p/odd.d\\\\\"");
}

// ---------------------------------------------------------------------------
// Command line

PrjModel& calcExample(PrjModel& model) {
  model.workDir = "C:\\work\\calc";
  model.dmdCmd = "c:\\dmd\\bin\\dmd.exe";
  model.compileFlag = "-w";
  model.outputFile = "calc.exe";
  // Sources are stored with their quotes already on, as the walk leaves them, so commandLine can
  // join them unchanged.
  model.sourceFiles = {"\"C:\\work\\calc\\main.d\"", "\"C:\\work\\calc\\ui\\panel.d\""};
  model.libFiles = "comctl32.lib";
  model.extraObjs = "res\\calc.res";
  return model;
}

// Fixes the whole order: compiler, build type switches, compileFlag, output switch, sources,
// libraries, extra objects. The two blanks after the compiler are part of the expected text, and
// "-oddebug" is "-od" with buildType appended.
TEST(CommandLineAssemblyTest, MatchesTheDebugExampleByteForByte) {
  PrjModel model(PrjModel::NoRun{});
  calcExample(model);
  EXPECT_EQ(model.commandLine('\\'),
            "c:\\dmd\\bin\\dmd.exe  -g -debug -oddebug -w -of.\\debug\\calc.exe \"C:\\work\\calc\\main.d\" "
            "\"C:\\work\\calc\\ui\\panel.d\" comctl32.lib res\\calc.res");
}

// Empty fields must leave neither a switch nor an extra blank behind; with no outputFile there is
// no "-of" piece at all. isDebug and buildType are set together by hand, since only readConfig
// keeps them in step.
TEST(CommandLineAssemblyTest, MatchesTheReleaseExampleWithNothingOptional) {
  PrjModel model(PrjModel::NoRun{});
  model.dmdCmd = "c:\\dmd\\bin\\dmd.exe";
  model.isDebug = false;
  model.buildType = "release";
  model.sourceFiles = {"\"C:\\work\\calc\\main.d\""};
  EXPECT_EQ(model.commandLine('\\'), "c:\\dmd\\bin\\dmd.exe  -release -O -odrelease \"C:\\work\\calc\\main.d\"");
}

// linkFlag is cut at runs of blanks and tabs, and each item gets its own "-L". compileFlag and
// libFiles are pasted in as written, which is why their inner double blanks survive in the
// expected line.
TEST(CommandLineAssemblyTest, PutsEachLinkFlagItemAfterCompileFlagBeforeOutputSwitch) {
  PrjModel model(PrjModel::NoRun{});
  calcExample(model);
  model.compileFlag = "-w  -v";
  model.linkFlag = "/SUBSYSTEM:WINDOWS \t/MAP";
  model.libFiles = "a.lib  b.lib";
  model.extraObjs.clear();
  model.sourceFiles.resize(1);
  EXPECT_EQ(model.commandLine('\\'),
            "c:\\dmd\\bin\\dmd.exe  -g -debug -oddebug -w  -v -L/SUBSYSTEM:WINDOWS -L/MAP -of.\\debug\\calc.exe "
            "\"C:\\work\\calc\\main.d\" a.lib  b.lib");
}

// The separator is an argument instead of a platform constant, so both path styles can be tested
// on every system.
TEST(CommandLineAssemblyTest, UsesTheSeparatorInTheOutputSwitch) {
  PrjModel model(PrjModel::NoRun{});
  model.dmdCmd = "/usr/bin/dmd";
  model.outputFile = "calc";
  model.sourceFiles = {"\"/w/a.d\""};
  EXPECT_EQ(model.commandLine('/'), "/usr/bin/dmd  -g -debug -oddebug -of./debug/calc \"/w/a.d\"");
}

// A tab counts as a blank here. Without the quotes, a compiler under "C:\\Program Files" would
// split into two arguments and the program to start would be "C:\\Program".
TEST(CommandLineAssemblyTest, QuotesCompilerPathOnlyWhenItHoldsABlank) {
  PrjModel model(PrjModel::NoRun{});
  model.sourceFiles = {"\"a.d\""};
  model.dmdCmd = "C:\\Program Files\\D\\dmd.exe";
  EXPECT_EQ(model.commandLine('\\'), "\"C:\\Program Files\\D\\dmd.exe\"  -g -debug -oddebug \"a.d\"");
  model.dmdCmd = "/opt/d\tx/dmd";
  EXPECT_EQ(model.commandLine('/'), "\"/opt/d\tx/dmd\"  -g -debug -oddebug \"a.d\"");
  model.dmdCmd = "dmd.exe";
  EXPECT_EQ(model.commandLine('\\'), "dmd.exe  -g -debug -oddebug \"a.d\"");
}

struct LibraryCase {
  std::string compileFlag;
  bool library;
};

// The flag counts only as a whole word between blanks and in lower case. "-lib=x", "-libfoo" and
// even a quoted "-lib" are other words, so they leave the output switch in its relative form.
TEST(CommandLineAssemblyTest, LibraryBuildIsAskedForByTheWordMinusLibAlone) {
  const std::vector<LibraryCase> cases = {
      {"-lib", true},     {"-w -lib", true},  {"-lib -w", true},  {"\t-lib\r", true}, {"", false},
      {"-libfoo", false}, {"-lib=x", false},  {"--lib", false},   {"-Lib", false},    {"-w-lib", false},
      {"-L-lib", false},  {"\"-lib\"", false}, {"-of-lib", false}, {"lib", false},
  };
  for (const LibraryCase& c : cases) EXPECT_EQ(isLibraryBuild(c.compileFlag), c.library) << c.compileFlag;
}

// A library's path is built from workDir, buildType and outputFile, giving
// "C:\\work\\calc\\debug\\calc.lib", where other builds start with a dot instead of workDir.
TEST(CommandLineAssemblyTest, LibraryBuildNamesItsOutputByTheFullPath) {
  PrjModel model(PrjModel::NoRun{});
  calcExample(model);
  model.compileFlag = "-w -lib";
  model.outputFile = "calc.lib";
  model.libFiles.clear();
  model.extraObjs.clear();
  EXPECT_EQ(model.commandLine('\\'),
            "c:\\dmd\\bin\\dmd.exe  -g -debug -oddebug -w -lib -ofC:\\work\\calc\\debug\\calc.lib "
            "\"C:\\work\\calc\\main.d\" \"C:\\work\\calc\\ui\\panel.d\"");

  // Quoted as the compiler path is, when it holds a blank.
  model.workDir = "C:\\my work\\calc";
  // The quotes open after "-of", not before it. The splitter joins the two parts, so this is still
  // one argument.
  EXPECT_EQ(model.outputSwitch('\\'), "-of\"C:\\my work\\calc\\debug\\calc.lib\"");
  model.isDebug = false;
  model.buildType = "release";
  model.workDir = "/w/calc";
  model.outputFile = "libcalc.a";
  EXPECT_EQ(model.outputSwitch('/'), "-of/w/calc/release/libcalc.a");

  // Without -lib the piece stays relative.
  model.compileFlag = "-libfoo";
  EXPECT_EQ(model.outputSwitch('/'), "-of./release/libcalc.a");
}

// Checks the quoting by its effect: the line is split again and must give back the exact list,
// whatever the folder name holds. Comparing the complete list also catches a path that spills over
// into the neighbouring arguments.
TEST(CommandLineAssemblyTest, LibraryOutputPathReachesTheCompilerAsOneArgument) {
  PrjModel model(PrjModel::NoRun{});
  model.dmdCmd = "dmd";
  model.compileFlag = "-lib";
  model.outputFile = "libx.a";
  model.sourceFiles = {"\"a.d\""};
  Strings workDirs = {"/w/my proj", "/w/tab\tin", "/w/back\\slash"};
  // A POSIX folder may hold a double quote, which the split would drop.
  if (!platform::kWindowsPathRules) workDirs.push_back("/w/say \"hi\"");
  // This name has no blank, so it shows that a double quote alone must also lead to quoting and
  // escaping.
  if (!platform::kWindowsPathRules) workDirs.push_back("/w/quote\"only");
  for (const std::string& workDir : workDirs) {
    model.workDir = workDir;
    EXPECT_EQ(splitCommandLine(model.commandLine('/')),
              (Strings{"dmd", "-g", "-debug", "-oddebug", "-lib", "-of" + workDir + "/debug/libx.a", "a.d"}))
        << workDir;
  }
}

struct OutputSwitchCase {
  std::string outputFile;
  std::string compileFlag;
  std::string piece;
};

// One model serves all the cases, because outputSwitch works from the fields as they are at the
// time of the call. Changing compileFlag alone moves the piece between the relative and the full
// path form.
TEST(CommandLineAssemblyTest, OutputNameWithABlankIsQuotedWithOrWithoutMinusLib) {
  const std::vector<OutputSwitchCase> cases = {
      {"app.exe", "", "-of.\\debug\\app.exe"},
      {"my app.exe", "-w", "-of\".\\debug\\my app.exe\""},
      {"tab\tin", "", "-of\".\\debug\\tab\tin\""},
      {"mathx.lib", "-lib", "-ofC:\\work\\debug\\mathx.lib"},
      {"my lib.lib", "-w -lib", "-of\"C:\\work\\debug\\my lib.lib\""},
  };
  PrjModel model(PrjModel::NoRun{});
  model.workDir = "C:\\work";
  for (const OutputSwitchCase& c : cases) {
    model.outputFile = c.outputFile;
    model.compileFlag = c.compileFlag;
    EXPECT_EQ(model.outputSwitch('\\'), c.piece) << c.outputFile;
  }
}

// The counterpart of the library round trip for relative output names. "two  blanks" shows that a
// run of blanks inside the name is kept and not folded into one.
TEST(CommandLineAssemblyTest, OutputNameReachesTheCompilerAsOneArgument) {
  PrjModel model(PrjModel::NoRun{});
  model.dmdCmd = "dmd";
  model.workDir = "/w";
  model.sourceFiles = {"\"a.d\""};
  Strings names = {"app", "my app", "two  blanks", "back\\slash"};
  if (!platform::kWindowsPathRules) names.push_back("say \"hi\"");
  for (const std::string& name : names) {
    model.outputFile = name;
    EXPECT_EQ(splitCommandLine(model.commandLine('/')), (Strings{"dmd", "-g", "-debug", "-oddebug", "-of./debug/" + name, "a.d"}))
        << name;
  }
}

TEST(CommandLineAssemblyTest, EscapedSourcePathsSplitBackIntoOneArgumentEach) {
  PrjModel model(PrjModel::NoRun{});
  model.dmdCmd = "/opt/my d/dmd";
  // The path ending in a backslash is the sharpest case: left single, that backslash would escape
  // the closing quote, and the next path would run into the same argument.
  const Strings paths = {"/p/say \"hi\".d", "/p/back\\slash.d", "/p/end\\", "/p/plain.d"};
  // Escaping is asked for explicitly, so the round trip is the same on every platform.
  for (const std::string& path : paths) model.sourceFiles.push_back(quoteSourcePath(path, true));
  Strings expected = {"/opt/my d/dmd", "-g", "-debug", "-oddebug"};
  expected.insert(expected.end(), paths.begin(), paths.end());
  EXPECT_EQ(splitCommandLine(model.commandLine('/')), expected);
}

// ---------------------------------------------------------------------------
// Stages that touch the file system and the environment

// A fresh folder that is also the current directory; the current directory,
// LIB and PATH are restored afterwards.
class PrjModelFsTest : public testing::Test {
 protected:
  void SetUp() override {
    // Everything to be restored is read before the first change. A variable that is not set gives
    // an empty optional, kept apart here from one that is set to nothing.
    startDir_ = platform::currentDirectory();
    lib_ = platform::getEnv("LIB");
    path_ = platform::getEnv("PATH");
    platform::changeDirectory(tmp_.path().string());
    // As the operating system spells it, so that paths compare exactly.
    root_ = platform::currentDirectory();
  }
  void TearDown() override {
    // Leaves the temporary folder before tmp_ is destroyed, which happens after TearDown; Windows
    // refuses to delete a folder that is some process's current directory.
    platform::changeDirectory(startDir_);
    platform::setEnv("LIB", lib_.value_or(""));
    platform::setEnv("PATH", path_.value_or(""));
  }

  // A path below the folder, written with '/' and joined with the build's
  // separator.
  std::string at(const std::string& relative) const {
    // With the root "/t/x", at("src/gen") gives "/t/x/src/gen", or the same with backslashes on
    // Windows. Expected paths can so be compared as text with the ones the model builds.
    std::string path = root_;
    path.push_back(kSep);
    for (const char c : relative) path.push_back(c == '/' ? kSep : c);
    return path;
  }
  // Makes missing parents as well and accepts folders that exist already. writeFile makes none, so
  // the folder has to be there before a file is written into it.
  void makeDirs(const std::string& relative) const { fs::create_directories(at(relative)); }
  void writeFile(const std::string& relative, const std::string& content = "") const {
    // Binary mode keeps "\r\n" and "\n" as given on Windows. The stream is a temporary that closes
    // at the end of the statement, so the file is complete when the method returns.
    std::ofstream(at(relative), std::ios::binary) << content;
  }
  void writeProgram(const std::string& relative) const {
    writeFile(relative);
    // The execute right is added to the existing rights, because on POSIX systems a file without
    // it cannot be run as a program.
    fs::permissions(at(relative), fs::perms::owner_all, fs::perm_options::add);
  }

  std::string startDir_;
  std::optional<std::string> lib_;
  std::optional<std::string> path_;
  TestFolder tmp_{"qx-h3-"};
  std::string root_;
};

TEST_F(PrjModelFsTest, LoadConfigReadsRealFileAndReportsAnyOpenFailureAsNotFound) {
  writeFile("release.ini", "# release build\r\ndebug=0\r\nouputfile=calc.exe");
  makeDirs("folder.ini");
  PrjModel model(PrjModel::NoRun{});

  captureStdout();
  // An empty path means that there is no configuration to read, which is a success without a
  // message. The two failures further down leave in place what release.ini has set.
  EXPECT_TRUE(model.loadConfig(""));
  EXPECT_TRUE(model.loadConfig(at("release.ini")));
  EXPECT_FALSE(model.loadConfig(at("missing.ini")));
  EXPECT_FALSE(model.loadConfig(at("folder.ini")));
  EXPECT_EQ(capturedStdout(),
            "file '" + at("missing.ini") + "' not found\nfile '" + at("folder.ini") + "' not found\n");
  EXPECT_EQ(model.buildType, "release");
  EXPECT_EQ(model.outputFile, "calc.exe");
}

TEST_F(PrjModelFsTest, SubdirAccumulatesAndEntersEachDirectoryAtOnce) {
  makeDirs("src/gen");
  PrjModel model(PrjModel::NoRun{});
  // An empty workDir starts from the current directory.
  ASSERT_TRUE(readText(model, "subdir=src\nsubdir = gen\nexcludeddir=tests"));
  EXPECT_EQ(model.workDir, at("src/gen"));
  EXPECT_EQ(platform::currentDirectory(), at("src/gen"));

  // excludeddir items sit below the final workDir, whatever the line order.
  model.resolveExcludedDirs();
  EXPECT_EQ(model.excludedDirs, (Strings{at("src/gen/tests")}));
}

TEST_F(PrjModelFsTest, SubdirThatCannotBeEnteredStopsTheConfiguration) {
  PrjModel model(PrjModel::NoRun{});
  model.workDir = root_;
  captureStdout();
  // A folder that cannot be entered ends the read at that line: debug=0 before it has been
  // applied, compileflag after it has not. The step that sets buildType is not reached either, and
  // the current directory is unchanged.
  EXPECT_FALSE(readText(model, "debug=0\nsubdir=nope\ncompileflag=-w"));
  EXPECT_EQ(capturedStdout(), at("nope") + ": file not found\n");
  EXPECT_EQ(model.compileFlag, "");
  EXPECT_FALSE(model.isDebug);
  EXPECT_EQ(model.buildType, "debug");
  EXPECT_EQ(platform::currentDirectory(), root_);
}

TEST_F(PrjModelFsTest, WalkCollectsQuotedSourcesFilesFirstThenEachSubtree) {
  // Two names are chosen to mislead: "lib.d" looks like a source but is a folder to walk, and
  // "s/tests" shares its last part with the excluded folder but not its path.
  for (const char* dir : {"lib.d", "tests", ".hidden", "s/deep", "s/tests"}) makeDirs(dir);
  for (const char* file : {"a.d", "b.D", ".d", "main.d", "notes.d.txt", "README", "lib.d/y.d", "lib.d/main.d",
                           "tests/z.d", ".hidden/h.d", "s/x.d", "s/Main.d", "s/deep/w.d", "s/tests/t.d"}) {
    writeFile(file);
  }
  PrjModel model(PrjModel::NoRun{});
  model.workDir = root_;
  // "main" drops main.d in the root and in lib.d, but not s/Main.d, because of the letter case.
  // "tests" means only the folder directly below workDir, so s/tests is walked. With notes.d.txt
  // and README left out too, 9 of the 14 files remain.
  ASSERT_TRUE(readText(model, "excludedfiles=main\nexcludeddir=tests"));
  model.resolveExcludedDirs();
  model.collectSources(root_);

  const Strings& found = model.sourceFiles;
  Strings top = {quoted(at("a.d")), quoted(at("b.D")), quoted(at(".d"))};
  // Stops here on a wrong count, since the iterators below step three entries into the list.
  ASSERT_EQ(found.size(), 9u);
  // Files of one folder may come in any order, so the group is sorted before comparing. What is
  // fixed is that the root's own files come before those of its subfolders.
  Strings firstThree(found.begin(), found.begin() + 3);
  std::sort(firstThree.begin(), firstThree.end());
  std::sort(top.begin(), top.end());
  EXPECT_EQ(firstThree, top);

  Strings all = found;
  std::sort(all.begin(), all.end());
  Strings expected = {quoted(at("a.d")),       quoted(at("b.D")),         quoted(at(".d")),
                      quoted(at("lib.d/y.d")), quoted(at(".hidden/h.d")), quoted(at("s/x.d")),
                      quoted(at("s/Main.d")),  quoted(at("s/deep/w.d")),  quoted(at("s/tests/t.d"))};
  std::sort(expected.begin(), expected.end());
  EXPECT_EQ(all, expected);

  // The subtree of s is one run: its own files, then its subdirectories.
  const std::string sPrefix = "\"" + at("s/");
  const auto inS = [&](const std::string& entry) { return entry.rfind(sPrefix, 0) == 0; };
  const auto first = std::find_if(found.begin(), found.end(), inS);
  ASSERT_NE(first, found.end());
  // Four entries lie below s: x.d, Main.d, deep/w.d and tests/t.d. The bound is checked before the
  // range is used, and all four must sit next to each other.
  ASSERT_LE(first + 4, found.end());
  EXPECT_TRUE(std::all_of(first, first + 4, inS));
  Strings sFiles(first, first + 2);
  std::sort(sFiles.begin(), sFiles.end());
  EXPECT_EQ(sFiles, (Strings{quoted(at("s/Main.d")), quoted(at("s/x.d"))}));
}

TEST_F(PrjModelFsTest, WalkEntersNoFolderItIsAlreadyInsideButWalksOtherLinks) {
  for (const char* file : {"proj/a.d", "proj/sub/b.d", "proj/sub/inner/i.d", "proj/other/o.d", "outside/c.d"}) {
    makeDirs(fs::path(file).parent_path().string());
    writeFile(file);
  }
  std::error_code ec;
  bool linked = true;
  // Targets are relative to the folder that holds the link, so "../../outside" from proj/sub leads
  // out of proj. One failed link is enough to skip the test, as the expectations need the full
  // set.
  const auto link = [&](const char* target, const char* where) {
    fs::create_directory_symlink(target, at(where), ec);
    linked = linked && !ec;
  };
  link("..", "proj/sub/up");             // the root
  link(".", "proj/sub/self");            // the folder itself
  link("..", "proj/sub/inner/up");       // a folder between
  link("../../outside", "proj/sub/out");  // outside the tree: walked
  link("other", "proj/sib");             // a sibling: walked again
  if (!linked) GTEST_SKIP() << "no symbolic links here (the end-to-end tests make them for wine): " << ec.message();

  PrjModel model(PrjModel::NoRun{});
  model.workDir = at("proj");
  captureStdout();
  model.collectSources(model.workDir);
  const std::string out = capturedStdout();

  Strings notices;
  // Cuts the captured text into lines, each ending at its newline. They are compared sorted,
  // because the order of the notices depends on the directory order.
  for (std::size_t pos = 0, end; (end = out.find('\n', pos)) != std::string::npos; pos = end + 1) {
    notices.push_back(out.substr(pos, end - pos));
  }
  EXPECT_EQ(sorted(notices), sorted({at("proj/sub/up") + ": link loop, not walked",
                                     at("proj/sub/self") + ": link loop, not walked",
                                     at("proj/sub/inner/up") + ": link loop, not walked"}));
  // Files reached through a link are listed under the link's path. o.d therefore appears twice, as
  // other/o.d and sib/o.d: only a link back to a folder the walk is currently inside is refused,
  // not a second visit to the same folder.
  EXPECT_EQ(sorted(model.sourceFiles),
            sorted({quoted(at("proj/a.d")), quoted(at("proj/sub/b.d")), quoted(at("proj/sub/inner/i.d")),
                    quoted(at("proj/sub/out/c.d")), quoted(at("proj/other/o.d")), quoted(at("proj/sib/o.d"))}));
}

TEST_F(PrjModelFsTest, WalkLeavesOutASourceThatIsALinkToNothingAndNamesIt) {
  for (const char* file : {"a.d", "b.d", "sub/c.d"}) {
    makeDirs(fs::path(file).parent_path().string());
    writeFile(file);
  }
  std::error_code ec;
  bool linked = true;
  const auto link = [&](const char* target, const char* where) {
    fs::create_symlink(target, at(where), ec);
    linked = linked && !ec;
  };
  link("user@host.12345:1700000000", ".#b.d");  // Emacs' lock of b.d
  link("../b.d", "sub/to-b.d");                 // a link to a source is one
  // The target runs through a.d, which is a file, so the lookup fails for another reason than a
  // missing name. It has to be reported as a link to nothing all the same.
  link("../a.d/below", "sub/through-a-file.d");
  link("gone", "notes.txt");  // no source name: nothing to say
  link("gone", "sub/.#c.d");  // excluded by name
  if (!linked) GTEST_SKIP() << "no symbolic links here: " << ec.message();

  PrjModel model(PrjModel::NoRun{});
  model.workDir = root_;
  // The hash stands inside the value, so it starts no comment. The item becomes ".#c.d", and
  // sub/.#c.d is dropped by name before its missing target could cause a notice.
  ASSERT_TRUE(readText(model, "excludedfiles=.#c"));
  captureStdout();
  model.collectSources(root_);
  // Runs inside the same capture on purpose: the item ".#c" did match the broken link, so this
  // call must add no line to the two notices.
  model.reportUnusedExclusions();
  const std::string out = capturedStdout();
  Strings notices;
  for (std::size_t pos = 0, end; (end = out.find('\n', pos)) != std::string::npos; pos = end + 1) {
    notices.push_back(out.substr(pos, end - pos));
  }
  EXPECT_EQ(sorted(notices), sorted({at(".#b.d") + ": link to nothing, left out",
                                     at("sub/through-a-file.d") + ": link to nothing, left out"}));
  EXPECT_EQ(sorted(model.sourceFiles),
            sorted({quoted(at("a.d")), quoted(at("b.d")), quoted(at("sub/c.d")), quoted(at("sub/to-b.d"))}));
}

TEST_F(PrjModelFsTest, ReportsEveryExclusionItemThatExcludedNothing) {
  for (const char* file : {"keep.d", "build.d", "gen/build.d", "gen/x_test.d", "tests/t.d", "tools/deep/y.d"}) {
    makeDirs(fs::path(file).parent_path().string());
    writeFile(file);
  }
  PrjModel model(PrjModel::NoRun{});
  model.workDir = root_;
  // Every item that matches counts, also when an earlier one matched the
  // same file; an item below an excluded folder is never reached.
  ASSERT_TRUE(readText(model,
                       "excludedfiles=./build *_test nothing gen/build.d build\n"
                       "excludeddir=./tests/ Tests tools tools/deep\n"));
  model.resolveExcludedDirs();
  model.collectSources(root_);
  // build.d and gen/build.d fall to several items, gen/x_test.d to the wildcard, and the rest to
  // the excluded folders.
  EXPECT_EQ(model.sourceFiles, (Strings{quoted(at("keep.d"))}));
  captureStdout();
  model.reportUnusedExclusions();
  // Folder items are reported before file items, each in the spelling of the configuration and not
  // in its normalized form. "Tests" fails on letter case, and "tools/deep" is never compared
  // because the walk does not enter tools.
  EXPECT_EQ(capturedStdout(),
            "excludeddir item 'Tests' matched nothing\n"
            "excludeddir item 'tools/deep' matched nothing\n"
            "excludedfiles item 'nothing' matched nothing\n");

  // The next walk starts afresh.
  model.excludedFiles = {"keep.d"};
  model.excludedFileItems = {"keep"};
  model.excludedDirItems.clear();
  model.resolveExcludedDirs();
  model.collectSources(root_);
  captureStdout();
  model.reportUnusedExclusions();
  EXPECT_EQ(capturedStdout(), "");
}

TEST_F(PrjModelFsTest, PrepareEnvironmentPutsProjectLibrariesBeforeInheritedOnes) {
  makeDirs("compiler");
  // The inherited value ends in a separator, which shows that it is appended unchanged.
  const std::string inherited = "/v/lib"s + platform::kPathListSeparator;
  // The empty value checks that no separator is left dangling after the default path when there is
  // nothing to inherit.
  for (const std::string& lib : {""s, inherited}) {
    platform::setEnv("LIB", lib);
    PrjModel model(PrjModel::NoRun{});
    model.dmdCmd = at("compiler");  // anything that exists will do
    captureStdout();
    EXPECT_TRUE(model.prepareEnvironment());
    EXPECT_EQ(capturedStdout(), "");
    const std::string expected =
        std::string(platform::kDefaultLibPath) + (lib.empty() ? "" : platform::kPathListSeparator + inherited);
    // The result must reach both the model and the process environment, as a compiler started
    // later inherits only the latter.
    EXPECT_EQ(model.libPath, expected);
    EXPECT_EQ(platform::getEnv("LIB"), expected);
    EXPECT_EQ(model.dmdCmd, at("compiler"));
  }
}

TEST_F(PrjModelFsTest, CompilerSearchTriesCurrentDirectoryThenPathEntries) {
  const std::string name(platform::kCompilerName);
  makeDirs("nobin/" + name);  // a directory of that name is no compiler
  makeDirs("bin");
  writeProgram("bin/" + name);
  // The folder with the misleading entry comes first, so the search has to pass over it and go on
  // instead of stopping at the first name that exists.
  platform::setEnv("PATH", at("nobin") + platform::kPathListSeparator + at("bin"));

  PrjModel model(PrjModel::NoRun{});
  model.dmdCmd = at("missing");
  captureStdout();
  EXPECT_TRUE(model.prepareEnvironment());
  EXPECT_EQ(capturedStdout(), "The dmd.exe you specified not exists\ndmdcmd=" + at("missing") +
                                 " names nothing: searching for a compiler instead\nDmd.exe Path : \"" +
                                 at("bin/" + name) + "\"\n");
  EXPECT_EQ(model.dmdCmd, at("bin/" + name));

  // With a program now in the current directory, that one wins over the PATH entry and is kept as
  // a bare name without a folder. Calling locateCompiler directly leaves out the notices about a
  // configured path.
  writeProgram(name);
  PrjModel preferred(PrjModel::NoRun{});
  captureStdout();
  EXPECT_TRUE(preferred.locateCompiler());
  EXPECT_EQ(capturedStdout(), "Dmd.exe Path : \"" + name + "\"\n");
  EXPECT_EQ(preferred.dmdCmd, name);
}

TEST_F(PrjModelFsTest, CompilerSearchFailsWhenNothingIsFound) {
  // The fallback is a fixed path outside the test folder, so its absence cannot be arranged here,
  // only checked.
  if (platform::exists(std::string(platform::kFallbackCompiler))) GTEST_SKIP() << "a compiler sits at the fallback";
  // Names a folder that was not created in this test, so the PATH search has nothing to look into.
  // dmdCmd is empty, which is why no message about a specified compiler comes first.
  platform::setEnv("PATH", at("nobin"));
  PrjModel model(PrjModel::NoRun{});
  captureStdout();
  EXPECT_FALSE(model.prepareEnvironment());
  EXPECT_EQ(capturedStdout(), "can't locate dmd.exe in your system\n" + std::string(platform::kNoCompilerHint) + "\n");
  EXPECT_EQ(model.dmdCmd, "");
}

TEST_F(PrjModelFsTest, ConfiguredProgramNameIsLookedUpAlongPathBeforeTheSearch) {
  // The search would find this one first.
  writeProgram(std::string(platform::kCompilerName));
  // The configuration says "ldmd2" in both cases; under Windows rules the lookup has to add ".exe"
  // to find the file.
  const std::string file = platform::kWindowsPathRules ? "ldmd2.exe" : "ldmd2";
  makeDirs("nobin/" + file);
  makeDirs("bin");
  writeProgram("bin/" + file);
  platform::setEnv("PATH", at("nobin") + platform::kPathListSeparator + at("bin"));
  struct Case {
    std::string configured;
    std::string printed;
    std::string dmdCmd;
  };
  // A decoy compiler lies in the current directory, so this line appears in just the cases where
  // the lookup gave up and the general search took over.
  const std::string searchLine = "Dmd.exe Path : \"" + std::string(platform::kCompilerName) + "\"\n";
  const std::vector<Case> cases = {
      {"ldmd2", "Dmd.exe Path : \"" + at("bin/" + file) + "\"\n", at("bin/" + file)},
      // A path is taken as written, and so is a name that exists in the
      // current directory; a path is never looked up along PATH.
      {"bin" + std::string(1, kSep) + file, "", "bin" + std::string(1, kSep) + file},
      {"bin", "", "bin"},
      {"tools" + std::string(1, kSep) + "ldmd2",
       "The dmd.exe you specified not exists\ndmdcmd=tools" + std::string(1, kSep) +
           "ldmd2 names nothing: searching for a compiler instead\n" + searchLine,
       std::string(platform::kCompilerName)},
      {"gdc2", "The dmd.exe you specified not exists\ndmdcmd=gdc2 names nothing: searching for a compiler instead\n" +
                   searchLine,
       std::string(platform::kCompilerName)},
  };
  for (const Case& c : cases) {
    // prepareEnvironment overwrites dmdCmd with what it finds, so each case needs a model of its
    // own.
    PrjModel model(PrjModel::NoRun{});
    model.dmdCmd = c.configured;
    captureStdout();
    EXPECT_TRUE(model.prepareEnvironment()) << c.configured;
    EXPECT_EQ(capturedStdout(), c.printed) << c.configured;
    EXPECT_EQ(model.dmdCmd, c.dmdCmd) << c.configured;
  }
}

// The run sequence with the compiler call replaced.
class FakeBuildModel : public PrjModel {
 public:
  explicit FakeBuildModel(bool result) : PrjModel(NoRun{}), result_(result) {}
  using PrjModel::run;
  bool build() override {
    // Goes through the console like the model's own lines, so the marker shows where in the output
    // the build took place, or that it did not.
    console::printLine("<build>");
    return result_;
  }

 private:
  bool result_;
};

TEST_F(PrjModelFsTest, RunStopsAfterTheCountWhenNoSourceIsFound) {
  // The temporary folder stands in for the compiler: the check on dmdcmd is content with a path
  // that exists, so no search lines mix into the output.
  writeFile("q.ini", "dmdcmd=" + root_);
  FakeBuildModel model(true);
  captureStdout();
  model.run("q.ini");
  const std::string out = capturedStdout();
  // The executable's own path differs from machine to machine, so only the text before and after
  // it is compared.
  EXPECT_EQ(out.rfind("Execute Path : \"", 0), 0u) << out;
  EXPECT_NE(out.find("\"\nCurrent Path : \"" + root_ +
                     "\"\nBuild debug version\nTotal source files 0\nNo D source file found. Quit now\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("<build>"), std::string::npos);
  EXPECT_EQ(model.exitStatus(), exit_status::kStoppedEarly);
}

TEST_F(PrjModelFsTest, RunBuildsInTheMovedWorkDirAndNamesItInTheClosingLines) {
  makeDirs("src");
  writeFile("src/a.d");
  writeFile("q.ini", "subdir=src\ndebug=0\ndmdcmd=" + root_);
  for (const bool result : {true, false}) {
    // The first pass ends inside src, as the subdir line moved the current directory. Without
    // going back, the relative name "q.ini" would not be found in the second pass.
    platform::changeDirectory(root_);
    FakeBuildModel model(result);
    captureStdout();
    model.run("q.ini");
    const std::string out = capturedStdout();
    const std::string tail =
        "\"\nCurrent Path : \"" + root_ +
        "\"\nBuild release version\nTotal source files 1\n<build>\n\nQuit now, files are generated in " +
        at("src/release") + "\nSince you didn't specify an output file name,\nThe output file is generated in " +
        at("src") + "\n";
    // Guards the subtraction below: with output shorter than the tail it would wrap around, and
    // substr would throw instead of showing a readable failure.
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    EXPECT_EQ(model.sourceFiles, (Strings{quoted(at("src/a.d"))}));
    EXPECT_EQ(model.exitStatus(), result ? exit_status::kBuilt : exit_status::kBuildFailed);
  }
}

TEST_F(PrjModelFsTest, RunStopsAfterThePathLinesWhenTheConfigurationFails) {
  FakeBuildModel model(true);
  captureStdout();
  // A folder given as the configuration file fails to open as a file. Nothing after the two path
  // lines and the notice may be printed, neither the build type nor the source count.
  model.run(root_);
  const std::string out = capturedStdout();
  const std::string tail = "\"\nCurrent Path : \"" + root_ + "\"\nfile '" + root_ + "' not found\n";
  ASSERT_GE(out.size(), tail.size());
  EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
  EXPECT_EQ(model.exitStatus(), exit_status::kStoppedEarly);
}

// ---------------------------------------------------------------------------
// The real build against the fake compiler

std::string fakedmdPath() {
  // The path comes from a macro set by the build, which ties the test to the fake compiler built
  // along with it.
  std::string program = QX_FAKEDMD_PATH;
#ifdef _WIN32
  // The cross build names the program by its Unix path; wine shows / as Z:.
  if (!program.empty() && program[0] == '/') {
    std::replace(program.begin(), program.end(), '/', '\\');
    program = "Z:" + program;
  }
#endif
  return program;
}

TEST_F(PrjModelFsTest, BuildCreatesOutputDirRunsInWorkDirAndMapsCompilerStatus) {
  makeDirs("proj");
  writeFile("proj/a.d");
  platform::setEnv("FAKEDMD_SCRIPT", at("script"));
  platform::setEnv("FAKEDMD_RECORD", at("record"));
  for (const int compilerStatus : {0, 3}) {
    // The script tells the fake compiler what to print and which status to return; the doubled
    // backslash writes a literal "\n" into it. The line "using link.exe" is missing from the
    // expected output because build filters it out.
    writeFile("script", "out compiling\\n\nout using link.exe\\n\nexit " + std::to_string(compilerStatus) + "\n");
    PrjModel model(PrjModel::NoRun{});
    model.workDir = at("proj");
    model.dmdCmd = fakedmdPath();
    model.sourceFiles = {quoted(at("proj/a.d"))};
    captureStdout();
    // build reports true even when the compiler exits with 3: the return value says that the
    // compiler was run, while its verdict shows in the message and in exitStatus.
    EXPECT_TRUE(model.build());
    EXPECT_EQ(capturedStdout(), compilerStatus == 0 ? "compiling\n" : "compiling\nBuild failed: the compiler exited with status 3\n");
    EXPECT_TRUE(fs::is_directory(at("proj/debug")));
    EXPECT_EQ(platform::currentDirectory(), at("proj"));
    std::ifstream recordFile(at("record"), std::ios::binary);
    const std::string record((std::istreambuf_iterator<char>(recordFile)), std::istreambuf_iterator<char>());
    // The source was quoted in sourceFiles but arrives without quotes, so the line was split
    // properly on the way. The recorded folder shows that the compiler ran in workDir.
    EXPECT_NE(record.find("arg=" + at("proj/a.d") + "\n"), std::string::npos) << record;
    EXPECT_NE(record.find("cwd=" + at("proj") + "\n"), std::string::npos) << record;
    EXPECT_EQ(model.exitStatus(), compilerStatus == 0 ? exit_status::kBuilt : exit_status::kBuildFailed);
    // build has left the current directory at proj, so the next pass starts from the root again
    // and has to make the move itself.
    platform::changeDirectory(root_);
  }
}

}  // namespace
