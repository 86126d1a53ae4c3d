#include "deps_file.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using namespace std::string_literals;
using Strings = std::vector<std::string>;

struct Case {
  const char* name;
  std::string text;
  std::optional<std::pair<Strings, Strings>> rule;  // targets, dependencies
};

void check(const Case& c) {
  SCOPED_TRACE(c.name);
  const std::optional<deps_file::Rule> rule = deps_file::parse(c.text);
  ASSERT_EQ(rule.has_value(), c.rule.has_value());
  if (!rule) return;
  EXPECT_EQ(rule->targets, c.rule->first);
  EXPECT_EQ(rule->dependencies, c.rule->second);
}

// Cut from a file that ldmd2 (LDC 1.30, dmd 2.100 front end) wrote here: a
// build with an import folder outside the tree (-I"../outside inc") and a
// string import (-Jviews). The last line has no continuation, and a line end.
const std::string kLdmd2List =
    "./debug/app: \\\n"
    "  /tmp/wt8-md/proj/src/app.d \\\n"
    "  /tmp/wt8-md/proj/src/util.d \\\n"
    "  /usr/lib/ldc/x86_64-linux-gnu/include/d/object.d \\\n"
    "  ../outside\\ inc/ext/helper.d \\\n"
    "  views/greeting.txt \\\n"
    "  /usr/lib/ldc/x86_64-linux-gnu/include/d/core/stdc/string.d\n";

TEST(DepsFileTest, ReadsWhatLdmd2Writes) {
  // The list above, and one whose names hold every byte the writer escapes.
  const Case cases[] = {
      {"a build with imports and a string import", kLdmd2List,
       {{{"./debug/app"},
         {"/tmp/wt8-md/proj/src/app.d", "/tmp/wt8-md/proj/src/util.d",
          "/usr/lib/ldc/x86_64-linux-gnu/include/d/object.d", "../outside inc/ext/helper.d", "views/greeting.txt",
          "/usr/lib/ldc/x86_64-linux-gnu/include/d/core/stdc/string.d"}}}},
      {"names with blanks, '$', '#', ':' and backslashes",
       "o\\ ut$$: \\\n"
       "  m\\ o$$d\\#.d \\\n"
       "  views/a$$b \\\n"
       "  views/h\\#sh \\\n"
       "  views/c\\:d \\\n"
       "  views/back\\sl \\\n"
       "  views/pct%x \\\n"
       "  views/tab\\\tx \\\n"
       "  views/tr\\ ail\\  \\\n"
       "  views/star*q? \\\n"
       "  views/quo\"te \\\n"
       "  v2/a\\\\\\ b\n",
       {{{"o ut$"},
         {"m o$d#.d", "views/a$b", "views/h#sh", "views/c:d", "views/back\\sl", "views/pct%x", "views/tab\tx",
          "views/tr ail ", "views/star*q?", "views/quo\"te", "v2/a\\ b"}}}},
      {"a library build", "o4.a: \\\n  m2.d\n", {{{"o4.a"}, {"m2.d"}}}},
  };
  for (const Case& c : cases) check(c);
}

TEST(DepsFileTest, ReadsTheWindowsFormWithDrivesAndCrlf) {
  // dmd on Windows ends lines in CRLF and leaves the colon of a drive bare.
  const Case cases[] = {
      {"relative target, drive-letter dependencies",
       ".\\debug\\app.exe: \\\r\n  C:\\work\\app\\src\\app.d \\\r\n  C:\\My\\ Project\\file\\#4$$.d \\\r\n"
       "  c:\\dmd\\src\\druntime\\import\\object.d\r\n",
       {{{".\\debug\\app.exe"},
         {"C:\\work\\app\\src\\app.d", "C:\\My Project\\file#4$.d", "c:\\dmd\\src\\druntime\\import\\object.d"}}}},
      {"a target with a drive", "C:\\w\\debug\\x.lib: \\\r\n  C:\\w\\x.d\r\n", {{{"C:\\w\\debug\\x.lib"}, {"C:\\w\\x.d"}}}},
      {"UNC and a folder starting with a blank",
       "x.exe: \\\r\n  \\\\server\\share\\a.d \\\r\n  C:\\\\\\ lead\\b.d\r\n",
       {{{"x.exe"}, {"\\\\server\\share\\a.d", "C:\\ lead\\b.d"}}}},
  };
  for (const Case& c : cases) check(c);
}

TEST(DepsFileTest, ReadsOtherLayoutsOfOneRule) {
  const Case cases[] = {
      {"one line", "app: a.d b.d\n", {{{"app"}, {"a.d", "b.d"}}}},
      {"tabs, doubled blanks, blank lines around", "\n\n app :\t a.d  \\\n\t\tb.d \n\n  \n",
       {{{"app"}, {"a.d", "b.d"}}}},
      {"no dependencies", "app:\n", {{{"app"}, {}}}},
      {"two targets", "a.o b.o: a.d b.d\n", {{{"a.o", "b.o"}, {"a.d", "b.d"}}}},
      {"continuation right after the colon", "app:\\\n a.d\n", {{{"app"}, {"a.d"}}}},
      {"colon inside a dependency is a character", "app: a:b.d c:\n", {{{"app"}, {"a:b.d", "c:"}}}},
      {"two backslashes before a blank end a name with one", "app: a\\\\ b.d\n", {{{"app"}, {"a\\", "b.d"}}}},
      {"backslashes before '#' keep all but the last", "app: a\\\\#.d\n", {{{"app"}, {"a\\#.d"}}}},
      {"a lone CR is part of a name", "app: a\rb.d\n", {{{"app"}, {"a\rb.d"}}}},
      {"bytes above 127 and NUL are kept", "app: Zo\xC3\xAB.d n\0l.d\n"s, {{{"app"}, {"Zo\xC3\xAB.d", "n\0l.d"s}}}},
  };
  for (const Case& c : cases) check(c);
}

TEST(DepsFileTest, RefusesWhatIsNotOneRuleAsTheCompilerWritesIt) {
  const Case cases[] = {
      {"empty", "", std::nullopt},
      {"blank lines only", "\n \r\n", std::nullopt},
      {"no colon", "app a.d\n", std::nullopt},
      {"only a drive colon", "C:\\app.exe C:\\a.d\n", std::nullopt},
      {"no target", ": a.d\n", std::nullopt},
      {"targets cut short before the colon", "./debug/app", std::nullopt},
      {"a second rule", "app: a.d\na.d:\n", std::nullopt},
      {"a word after the rule", "app: a.d\nb.d", std::nullopt},
      // A name with a line end has no escaped form: its second half lands on
      // a line of its own.
      {"a name holding a line end", "app: \\\n  views/nl\nx \\\n  b.d\n", std::nullopt},
      {"a bare '$'", "app: a$b.d\n", std::nullopt},
      {"a '$' at the end", "app: a.d$", std::nullopt},
      {"a bare '#'", "app: a.d # note\n", std::nullopt},
  };
  for (const Case& c : cases) check(c);
}

TEST(DepsFileTest, RefusesAListCutShortAtAnyByte) {
  const std::string windows =
      ".\\debug\\app.exe: \\\r\n  C:\\work\\app\\src\\app.d \\\r\n  C:\\My\\ Project\\file\\#4$$.d\r\n";
  for (const std::string& whole : {kLdmd2List, windows}) {
    ASSERT_TRUE(deps_file::parse(whole));
    for (std::size_t n = 0; n < whole.size(); ++n) {
      EXPECT_FALSE(deps_file::parse(whole.substr(0, n))) << "cut after " << n << " bytes";
    }
  }
  const Case cases[] = {
      {"no line end at the end", "app: a.d", std::nullopt},
      {"the last line continued", "app: a.d \\\n", std::nullopt},
      {"the last line continued, CRLF", "app: a.d \\\r\n", std::nullopt},
      {"a CR without its LF", "app: a.d\r", std::nullopt},
  };
  for (const Case& c : cases) check(c);
}

TEST(DepsFileTest, WritesWhatItReadsBack) {
  const deps_file::Rule rule{{"/w/debug/quarvex/app/0123456789abcdef.o", "C:\\w\\a b\\x.obj"},
                             {"/w/my src/a.d", "a\\ b#c$d:e.d", "C:\\Program Files\\D\\object.d", "x\\\\ y.d"}};
  for (const std::string_view eol : {"\n", "\r\n"}) {
    const std::optional<deps_file::Rule> back = deps_file::parse(deps_file::write(rule, eol));
    ASSERT_TRUE(back);
    EXPECT_EQ(back->targets, rule.targets);
    EXPECT_EQ(back->dependencies, rule.dependencies);
  }
  EXPECT_EQ(deps_file::write({{"a.o"}, {"a.d", "b c.d"}}, "\n"), "a.o: \\\n  a.d \\\n  b\\ c.d\n");
}

}  // namespace
