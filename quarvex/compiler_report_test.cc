/*
 * Runs the parser over sample outputs of several compilers and the candidate list over
 * configuration texts, comparing whole results, so that a field filled by mistake fails as well as
 * a missing one.
 */
#include "compiler_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using compiler_report::Report;

TEST(CompilerReportTest, ParseFindsTheProgramVersionAndConfigurationOfDmdAndLdc) {
  struct Case {
    const char* name;
    std::string output;
    std::optional<Report> expected;
  };
  // Two kinds of nothing are kept apart here: a Report whose config is nullopt means the compiler
  // said it reads no file, while a nullopt in place of the Report means it never said. In the gdc
  // row, "configuration:" has no blank right after "config", and the bare "config" has nothing
  // after it, so neither counts even though binary and version were read.
  const Case cases[] = {
      {"ldmd2 -v with no source",
       "binary    /usr/bin/ldc2\nversion   1.30.0 (DMD v2.100.1, LLVM 14.0.6)\n"
       "config    /etc/ldc2.conf (x86_64-pc-linux-gnu)\nError: No source files\n",
       Report{"/usr/bin/ldc2", "1.30.0 (DMD v2.100.1, LLVM 14.0.6)", "/etc/ldc2.conf (x86_64-pc-linux-gnu)"}},
      {"Windows lines, a path with blanks",
       "binary    C:\\Program Files\\LDC 1.30\\bin\\ldc2.exe\r\nversion   1.30.0\r\n"
       "config    C:\\Program Files\\LDC 1.30\\etc\\ldc2.conf (x86_64-pc-windows-msvc)\r\n",
       Report{"C:\\Program Files\\LDC 1.30\\bin\\ldc2.exe", "1.30.0",
              "C:\\Program Files\\LDC 1.30\\etc\\ldc2.conf (x86_64-pc-windows-msvc)"}},
      {"dmd -v with a source and no file",
       "predefs   DigitalMars Posix\nbinary    /usr/bin/dmd\nversion   v2.100.0\nconfig    (none)\nDFLAGS    (none)\n"
       "parse     app\n",
       Report{"/usr/bin/dmd", "v2.100.0", std::nullopt}},
      {"dmd's usage, with no source",
       "DMD64 D Compiler v2.100.0\nCopyright (C) 1999-2022 by The D Language Foundation\n\n"
       "Documentation: https://dlang.org/\nConfig file: /etc/dmd.conf\nUsage:\n  dmd [<option>...] <file>...\n",
       Report{"", "", "/etc/dmd.conf"}},
      {"dmd's usage when it found no file", "Documentation: https://dlang.org/\nConfig file: \nUsage:\n",
       Report{"", "", std::nullopt}},
      {"a last line without its end", "binary    /usr/bin/ldc2\nconfig    /etc/ldc2.conf (x86_64-pc-linux-gnu)",
       Report{"/usr/bin/ldc2", "", "/etc/ldc2.conf (x86_64-pc-linux-gnu)"}},
      // gdc's driver reads no such file and says nothing of one; nor does a
      // compiler that failed to start.
      {"no configuration line", "binary    /usr/bin/gdc\nversion   12\nconfiguration: none\nconfig\n", std::nullopt},
      {"nothing at all", "", std::nullopt},
  };
  for (const Case& c : cases) {
    // Names the row in a failure message, since the outputs are long and alike.
    SCOPED_TRACE(c.name);
    EXPECT_EQ(compiler_report::parse(c.output), c.expected);
  }
}

TEST(CompilerReportTest, ConfigCandidatesTryThePathBeforeLdcsTargetAndThenTheWholeLine) {
  using Paths = std::vector<std::string>;
  // The split comes at the blank before the parenthesis, and the whole text follows as the second
  // choice in case a file really has that name.
  EXPECT_EQ(compiler_report::configCandidates("/etc/ldc2.conf (x86_64-pc-linux-gnu)"),
            (Paths{"/etc/ldc2.conf", "/etc/ldc2.conf (x86_64-pc-linux-gnu)"}));
  // No closing parenthesis at the end, so the text itself is the only candidate.
  EXPECT_EQ(compiler_report::configCandidates("C:\\D\\dmd2\\windows\\bin\\sc.ini"),
            (Paths{"C:\\D\\dmd2\\windows\\bin\\sc.ini"}));
  // dmd's own path may end in parentheses.
  EXPECT_EQ(compiler_report::configCandidates("/opt/dmd (2.100)/dmd.conf (old)"),
            (Paths{"/opt/dmd (2.100)/dmd.conf", "/opt/dmd (2.100)/dmd.conf (old)"}));
  // Cutting before the parenthesis would leave an empty path, which must not be offered.
  EXPECT_EQ(compiler_report::configCandidates(" (x)"), (Paths{" (x)"}));
}

}  // namespace
