/*
 * Checks how the text of a configuration becomes a filled Settings, from splitting one line to
 * loading a real file. Most tests run a table of texts through readText, which feeds
 * settings::read in pieces of a chosen size, and then compare fields with what the row expects.
 * Where notices matter, standard output is captured before the reading starts and fetched after
 * it, so the order of those two calls counts. The tests at the end work on real files and folders,
 * because subdir changes the current directory of the process.
 */
#include "settings.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "console_capture.h"
#include "entered_folder.h"
#include "error.h"
#include "platform_files.h"
#include "source_walk.h"

namespace {

using namespace std::string_literals;
using Strings = std::vector<std::string>;

// Hands the text to the reader in pieces of at most chunk bytes, as the file
// t.ini.
bool readText(Settings& s, std::string_view text, std::size_t chunk = SIZE_MAX) {
  // Kept outside the lambda and captured by reference, so that a call goes on where the one before
  // stopped.
  std::size_t pos = 0;
  return settings::read(
      s,
      [&](char* buffer, std::size_t size) {
        // The smallest of the room in the buffer, the piece size and what is left. A text of 5
        // bytes with chunk 2 gives 2, 2, 1 and then 0, and that 0 is what tells the reader that
        // the input has ended.
        const std::size_t n = std::min({size, chunk, text.size() - pos});
        std::copy_n(text.data() + pos, n, buffer);
        pos += n;
        return n;
      },
      "t.ini");
}

// ---------------------------------------------------------------------------
// Configuration text

struct LineCase {
  std::string line;
  // Holds strings of its own to compare with the views that parseLine returns; nothing stands for
  // a line that is no setting.
  std::optional<std::pair<std::string, std::string>> setting;
};

TEST(ConfigLineTest, SplitsAtFirstEqualsAndSkipsBlankCommentAndOneSidedLines) {
  using P = std::pair<std::string, std::string>;
  // White space goes from the two ends of the line but stays around the '=': " \tkey = value \r"
  // gives "key " and " value". A '#' starts a comment only as the first text of a line, and the
  // bytes 85 and A0 do not count as white space. The s suffix keeps the NUL bytes, at which a
  // plain literal would end when turned into a string.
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
    const auto setting = settings::parseLine(c.line);
    // Ends the test on a mismatch, so that past this point c.setting holds a value whenever
    // setting does, and both can be dereferenced.
    ASSERT_EQ(setting.has_value(), c.setting.has_value()) << c.line;
    if (setting) {
      EXPECT_EQ(setting->first, c.setting->first) << c.line;
      EXPECT_EQ(setting->second, c.setting->second) << c.line;
    }
  }
}

struct FieldCase {
  std::string text;
  // A pointer to the member to look at, so that one table can cover several fields, and one text
  // can be checked for two of them in two rows.
  std::string Settings::*field;
  std::string expected;
};

TEST(ConfigTextTest, AppliesKeysToTheirFields) {
  // 1 << 20 is 1,048,576 characters. One row uses it as a value, which must arrive whole; another
  // as a line without '=', which must be skipped without losing the line after it.
  const std::string longValue(1 << 20, 'x');
  // Some literals are cut in two after a hex escape: the escape takes in as many hex digits as
  // follow, so the 'c' of compileflag would become part of the byte before it. Rows that expect an
  // empty string hold a key that is not known, such as "compile flag", which must leave the field
  // alone.
  const std::vector<FieldCase> cases = {
      {"extraobjs=res\\calc.res", &Settings::extraObjs, "res\\calc.res"},
      {"LIBFILES = a.lib  b.lib \t", &Settings::libFiles, "a.lib  b.lib"},
      {"compileflag=-w # note", &Settings::compileFlag, "-w # note"},
      {"DmdCmd=c:\\d\\dmd.exe", &Settings::dmdCmd, "c:\\d\\dmd.exe"},
      {"ouputfile=calc.exe", &Settings::outputFile, "calc.exe"},
      {"outputfile=calc.exe", &Settings::outputFile, "calc.exe"},
      {"linkflag=/SUBSYSTEM:WINDOWS /MAP", &Settings::linkFlag, "/SUBSYSTEM:WINDOWS /MAP"},
      {"compile flag=x", &Settings::compileFlag, ""},
      {"compileflags=x", &Settings::compileFlag, ""},
      {"a=b=c\ncompileflag=x=y", &Settings::compileFlag, "x=y"},
      {"compileflag=-a\ncompileflag=-b", &Settings::compileFlag, "-b"},
      {"libfiles=x\rextraobjs=y\r", &Settings::libFiles, "x"},
      {"libfiles=x\rextraobjs=y\r", &Settings::extraObjs, "y"},
      {"compileflag=-w\r\n\r\n# c\r\n", &Settings::compileFlag, "-w"},
      {"libfiles=no line end", &Settings::libFiles, "no line end"},
      // A byte-order mark starts the file, not the first key; anywhere else
      // it is text like any other.
      {"\xEF\xBB\xBF"
       "compileflag=-w",
       &Settings::compileFlag, "-w"},
      {"\xEF\xBB\xBF\ncompileflag=-w", &Settings::compileFlag, "-w"},
      {"debug=1\n\xEF\xBB\xBF"
       "compileflag=-w",
       &Settings::compileFlag, ""},
      {"\xEF\xBB\xBF\xEF\xBB\xBF"
       "compileflag=-w",
       &Settings::compileFlag, ""},
      // Bytes the reader must take as they are.
      {"compileflag=-a\0b"s, &Settings::compileFlag, "-a\0b"s},
      {"compileflag\0=x"s, &Settings::compileFlag, ""},
      {"compileflag=\xFF\xFE\x85", &Settings::compileFlag, "\xFF\xFE\x85"},
      {"\xA0"
       "compileflag=x",
       &Settings::compileFlag, ""},
      {"compileflag=" + longValue + "\nlibfiles=z", &Settings::compileFlag, longValue},
      {longValue + "\nlibfiles=after a long line", &Settings::libFiles, "after a long line"},
  };
  for (const FieldCase& c : cases) {
    Settings s;
    // An unknown key is no failure, so true is expected for those rows too. The label is cut to 60
    // characters because two of the texts are over a million long.
    EXPECT_TRUE(readText(s, c.text)) << c.text.substr(0, 60);
    EXPECT_EQ(s.*c.field, c.expected) << c.text.substr(0, 60);
  }
}

struct DebugCase {
  std::string text;
  bool isDebug;
};

TEST(ConfigTextTest, MemoryTakesASizeAndKeepsAnyOtherValueAsWritten) {
  struct Case {
    std::string text;
    // Nothing both without a memory line and for a value that is not a size; only the kept text
    // tells the two apart.
    std::optional<std::uint64_t> memory;
    std::string value;
  };
  // The unit letter is required and may be in either case: 512m is 512 << 20, or 536,870,912,
  // while a bare 8 is refused. The shifts start from a 64-bit value because 8 << 30 does not fit
  // in 32 bits. With two lines the later one decides both the size and the kept text.
  const std::vector<Case> cases = {
      {"", std::nullopt, ""},
      {"memory=8G", std::uint64_t{8} << 30, "8G"},
      {"Memory = 512m", std::uint64_t{512} << 20, "512m"},
      {"memory=1G\nmemory=64K", std::uint64_t{64} << 10, "64K"},
      {"memory=8 GB", std::nullopt, "8 GB"},
      {"memory=8", std::nullopt, "8"},
      {"memory=lots\nmemory=2G", std::uint64_t{2} << 30, "2G"},
  };
  for (const Case& c : cases) {
    Settings s;
    EXPECT_TRUE(readText(s, c.text)) << c.text;
    EXPECT_EQ(s.memory, c.memory) << c.text;
    EXPECT_EQ(s.memoryValue, c.value) << c.text;
  }
}

TEST(ConfigTextTest, DebugTakesOneOrTrueAndSetsBuildType) {
  // A value that is neither on nor off, such as "yes" or "10", turns debug off instead of leaving
  // the default of true. "debug=" has nothing after its '=' and so is no setting: after "debug=0"
  // it leaves debug off.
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
    Settings s;
    ASSERT_TRUE(readText(s, c.text)) << c.text;
    EXPECT_EQ(s.isDebug, c.isDebug) << c.text;
    // Follows from the final isDebug, so in "debug=1\ndebug=0" the last line decides the build
    // type as well.
    EXPECT_EQ(s.buildType, c.isDebug ? "debug" : "release") << c.text;
  }
}

TEST(ConfigTextTest, ExclusionListsAreReplacedByLaterLines) {
  Settings s;
  ASSERT_TRUE(readText(s, "excludedfiles=main util. old.txt Foo.D\nexcludeddir=tests tools\\gen"));
  // "util." gets only the missing d, while "old.txt" gets a whole new extension. The comparison
  // minds case, so "Foo.D" does not count as having .d and becomes "Foo.D.d".
  EXPECT_EQ(s.excludedFiles, (Strings{"main.d", "util.d", "old.txt.d", "Foo.D.d"}));
  EXPECT_EQ(s.excludedDirItems, (Strings{"tests", "tools\\gen"}));

  // Reads into the same Settings on purpose: if the lists were appended to, excludedFiles would
  // now have five entries instead of one.
  ASSERT_TRUE(readText(s, "excludedfiles=\tc \nexcludeddir=x"));
  EXPECT_EQ(s.excludedFiles, (Strings{"c.d"}));
  EXPECT_EQ(s.excludedDirItems, (Strings{"x"}));
}

TEST(ConfigTextTest, NeedsListIsSplitAsWrittenAndReplacedByALaterLine) {
  Settings s;
  captureStdout();
  ASSERT_TRUE(readText(s, "Needs = ../mathx/lib.ini \"../my lib/lib.ini\"\n"));
  // The quotes hold an item with a space together and are not part of it.
  EXPECT_EQ(s.needs, (Strings{"../mathx/lib.ini", "../my lib/lib.ini"}));
  ASSERT_TRUE(readText(s, "needs=..\\geometry\\lib.ini"));
  EXPECT_EQ(s.needs, (Strings{"..\\geometry\\lib.ini"}));
  // A known key: no notice.
  EXPECT_EQ(capturedStdout(), "");
}

TEST(ConfigTextTest, GivesSameResultWhateverTheReadSize) {
  // Mixes the line ends CR LF, CR alone and CR at the end of the text. The first CR LF is at
  // offsets 14 and 15, cut by pieces of 1 and 3 bytes; the second is at 39 and 40, cut by pieces
  // of 1 and 2. The reader therefore has to recognise a pair across two reads.
  const std::string text = "compileflag=-w\r\nlibfiles=a\rextraobjs=b\r\r\ndebug=0\r";
  for (const std::size_t chunk : {std::size_t{1}, std::size_t{2}, std::size_t{3}, SIZE_MAX}) {
    Settings s;
    ASSERT_TRUE(readText(s, text, chunk));
    EXPECT_EQ(s.compileFlag, "-w") << chunk;
    EXPECT_EQ(s.libFiles, "a") << chunk;
    EXPECT_EQ(s.extraObjs, "b") << chunk;
    EXPECT_EQ(s.buildType, "release") << chunk;
  }
}

struct NoticeCase {
  std::string text;
  std::string printed;
  // These defaults match those of Settings, so a row names only what its text changes.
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
      Settings s;
      captureStdout();
      // The result is stored and checked only after the capture has been fetched, as a failure
      // message of the test framework also goes to standard output and would mix with the notices.
      const bool ok = readText(s, c.text, chunk);
      EXPECT_EQ(capturedStdout(), c.printed) << c.text << " in pieces of " << chunk;
      EXPECT_TRUE(ok);
      EXPECT_EQ(s.isDebug, c.isDebug) << c.text;
      EXPECT_EQ(s.incremental, c.incremental) << c.text;
    }
  }
}

TEST(ConfigTextTest, SettingWithoutAPlacePrintsTheBareNotice) {
  Settings s;
  captureStdout();
  // apply trims the key itself, since parseLine leaves white space next to the '='. With no place
  // given the line is 0, and the notice starts without a file or number.
  settings::apply(s, " compilflag ", "-w");
  settings::apply(s, "debug", "yes");
  settings::apply(s, "outputfile", "app");
  EXPECT_EQ(capturedStdout(), "unknown key 'compilflag', line ignored\n'yes' is neither 1 nor true, so debug is off\n");
  EXPECT_EQ(s.outputFile, "app");
}

TEST(ConfigTextTest, ReadErrorPrintsItsMessageAndKeepsEarlierSettings) {
  Settings s;
  int calls = 0;
  captureStdout();
  const bool ok = settings::read(s, [&](char* buffer, std::size_t) -> std::size_t {
    // The first call delivers two finished lines and the start of a third. The second throws
    // instead of returning 0, so "libfiles=cut" is closed neither by a line end nor by the end of
    // the input.
    if (++calls > 1) throw Error("read: access denied");
    const std::string_view text = "debug=0\ncompileflag=-w\nlibfiles=cut";
    std::copy(text.begin(), text.end(), buffer);
    return text.size();
  });
  EXPECT_EQ(capturedStdout(), "read: access denied\n");
  EXPECT_FALSE(ok);
  EXPECT_FALSE(s.isDebug);
  EXPECT_EQ(s.compileFlag, "-w");
  // The unfinished last line is not applied, and the build type stays.
  EXPECT_EQ(s.libFiles, "");
  EXPECT_EQ(s.buildType, "debug");
}

TEST(ConfigTextTest, WithDubTheKeysTheRecipeDecidesAreLeftOutWhereverTheyStand) {
  Settings s;
  captureStdout();
  // subdir names no folder: left out, it is never entered.
  const bool ok = readText(s,
                           "subdir=nowhere\nOuputFile=x\nexcludedfiles=a\ndub=.\ncompilflag=-w\nneeds=lib.ini\n"
                           "dubconfig=cli\nlibfiles=z.a\nextraobjs=r.res\nexcludeddir=t\noutputfile=y\n"
                           "compileflag=-g\ndub=app\n");
  EXPECT_EQ(capturedStdout(),
            "t.ini: line 1: subdir comes from the dub recipe, line ignored\n"
            "t.ini: line 2: OuputFile comes from the dub recipe, line ignored\n"
            "t.ini: line 3: excludedfiles comes from the dub recipe, line ignored\n"
            "t.ini: line 5: unknown key 'compilflag', line ignored\n"
            "t.ini: line 6: needs comes from the dub recipe, line ignored\n"
            "t.ini: line 8: libfiles comes from the dub recipe, line ignored\n"
            "t.ini: line 9: extraobjs comes from the dub recipe, line ignored\n"
            "t.ini: line 10: excludeddir comes from the dub recipe, line ignored\n"
            "t.ini: line 11: outputfile comes from the dub recipe, line ignored\n");
  EXPECT_TRUE(ok);
  EXPECT_EQ(s.dub, "app");
  EXPECT_EQ(s.dubConfig, "cli");
  EXPECT_EQ(s.compileFlag, "-g");
  EXPECT_TRUE(s.outputFile.empty());
  EXPECT_TRUE(s.libFiles.empty());
  EXPECT_TRUE(s.extraObjs.empty());
  EXPECT_TRUE(s.needs.empty());
  EXPECT_TRUE(s.excludedFileItems.empty());
  EXPECT_TRUE(s.excludedDirItems.empty());
  EXPECT_TRUE(s.workDir.empty());
}

struct NormalizeCase {
  std::string entry;
  std::string normalized;
};

TEST(NormalizeExcludedFilesTest, GivesEveryEntryTheExtensionD) {
  // A dot counts only in the last part of the path: in "dir.d\\x" it belongs to the folder, so the
  // result is "dir.d\\x.d". An entry that is just ".d" already has the extension and stays, and
  // one that ends in a separator gets ".d" after it.
  const std::vector<NormalizeCase> cases = {
      {"main", "main.d"},         {"main.d", "main.d"}, {"util.", "util.d"},
      {"old.txt", "old.txt.d"},   {"Foo.D", "Foo.D.d"}, {".d", ".d"},
      {"a.dd", "a.dd.d"},         {"x.D.d", "x.D.d"},   {"dir\\x", "dir\\x.d"},
      {"dir.d\\x", "dir.d\\x.d"}, {"c:x", "c:x.d"},     {"a.b\\", "a.b\\.d"},
      {"a\\.", "a\\.d"},          {"c:.d", "c:.d"},     {"\xE0.d", "\xE0.d"},
  };
  Settings s;
  for (const NormalizeCase& c : cases) s.excludedFiles.push_back(c.entry);
  settings::normalizeExcludedFiles(s.excludedFiles);
  // Must hold before the loop, which uses one index for both lists.
  ASSERT_EQ(s.excludedFiles.size(), cases.size());
  for (std::size_t i = 0; i < cases.size(); ++i)
    EXPECT_EQ(s.excludedFiles[i], cases[i].normalized) << cases[i].entry;
}


TEST(IncrementalConfigTest, TheKeyTakesOneOrTrueInAnyCase) {
  struct Case {
    const char* line;
    bool on;
  };
  // The last row shows that a value that is neither on nor off switches the key off again and does
  // not keep the earlier 1.
  for (const Case& c : {Case{"", false}, Case{"incremental=1", true}, Case{"Incremental = TRUE", true},
                        Case{"incremental=0", false}, Case{"incremental=yes", false},
                        Case{"incremental=1\nincremental=on", false}}) {
    SCOPED_TRACE(c.line);
    Settings s;
    std::string text = c.line;
    std::size_t pos = 0;
    ASSERT_TRUE(settings::read(s, [&](char* buffer, std::size_t size) {
      const std::size_t n = std::min(size, text.size() - pos);
      // copy takes the count before the position. At the end pos equals the size of the text,
      // which copy accepts and copies nothing, and the 0 returned ends the reading.
      text.copy(buffer, n, pos);
      pos += n;
      return n;
    }));
    EXPECT_EQ(s.incremental, c.on);
  }
}

// ---------------------------------------------------------------------------
// Files and folders

using SettingsFsTest = EnteredFolderTest;

TEST_F(SettingsFsTest, LoadConfigReadsRealFileAndReportsAnyOpenFailureAsNotFound) {
  writeFile("release.ini", "# release build\r\ndebug=0\r\nouputfile=calc.exe");
  // A folder with the name of a configuration file: the path exists, yet it has to be reported in
  // the same words as a missing file.
  makeDirs("folder.ini");
  Settings s;

  captureStdout();
  EXPECT_TRUE(settings::load(s, ""));
  EXPECT_TRUE(settings::load(s, at("release.ini")));
  EXPECT_FALSE(settings::load(s, at("missing.ini")));
  EXPECT_FALSE(settings::load(s, at("folder.ini")));
  EXPECT_EQ(capturedStdout(),
            "file '" + at("missing.ini") + "' not found\nfile '" + at("folder.ini") + "' not found\n");
  // The two failed loads came after release.ini and used the same Settings, so this also shows
  // that they left its values in place.
  EXPECT_EQ(s.buildType, "release");
  EXPECT_EQ(s.outputFile, "calc.exe");
}

TEST_F(SettingsFsTest, SubdirAccumulatesAndEntersEachDirectoryAtOnce) {
  makeDirs("src/gen");
  Settings s;
  // An empty workDir starts from the current directory.
  ASSERT_TRUE(readText(s, "subdir=src\nsubdir = gen\nexcludeddir=tests"));
  EXPECT_EQ(s.workDir, at("src/gen"));
  // The second subdir is taken from the folder that the first one entered. The current directory
  // belongs to the process, so the change outlasts the call to read.
  EXPECT_EQ(platform::currentDirectory(), at("src/gen"));

  // excludeddir items sit below the final workDir, whatever the line order.
  EXPECT_EQ(source_walk::resolveExcludedDirs(s.workDir, s.excludedDirItems), (Strings{at("src/gen/tests")}));
}

TEST_F(SettingsFsTest, SubdirThatCannotBeEnteredStopsTheConfiguration) {
  Settings s;
  // Gives subdir a known folder to start from, so that the message can be compared with a full
  // path.
  s.workDir = root_;
  captureStdout();
  EXPECT_FALSE(readText(s, "debug=0\nsubdir=nope\ncompileflag=-w"));
  EXPECT_EQ(capturedStdout(), at("nope") + ": file not found\n");
  // The lines before the failing subdir stay applied and this one after it is never reached. The
  // build type keeps its default although debug is already off, because it is set only after the
  // last line.
  EXPECT_EQ(s.compileFlag, "");
  EXPECT_FALSE(s.isDebug);
  EXPECT_EQ(s.buildType, "debug");
  EXPECT_EQ(platform::currentDirectory(), root_);
}


}  // namespace
