/*
 * Checks the path and switch functions of read_scope against tables of literal text. Each path
 * case picks its rule set with a flag, so the Windows cases run on any host and no folder named
 * here has to exist. The loops stream the inputs into the failure message, which tells which case
 * broke.
 */
#include "read_scope.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using read_scope::posixRules;
using read_scope::windowsRules;
using Strings = std::vector<std::string>;

TEST(ReadScopeTest, MakesPathsFullAndNormalAsText) {
  struct Case {
    bool windows;
    std::string path;
    std::string folder;
    std::string normal;
  };
  // An empty expected string means the path is refused. In "/p/../../../etc/passwd" the first ".."
  // removes "p" and the second finds nothing left to remove. In the share case the root runs
  // through "share\", so ".." can take away "ci" but not the share.
  const Case cases[] = {
      {false, "a/b.d", "/home/ann/app", "/home/ann/app/a/b.d"},
      {false, "/usr//lib/./ldc/../d/x.d", "/p", "/usr/lib/d/x.d"},
      {false, "../common/c.d", "/home/ann/app", "/home/ann/common/c.d"},
      {false, "/p/../../../etc/passwd", "/", ""},
      {false, "/", "/p", "/"},
      {true, "a/b.d", "C:\\src\\app", "C:\\src\\app\\a\\b.d"},
      {true, "C:/src/app/../lib/x.d", "D:\\x", "C:\\src\\lib\\x.d"},
      {true, "\\\\server\\share\\ci\\..\\x.d", "C:\\", "\\\\server\\share\\x.d"},
      {true, "C:\\src\\..\\..\\Windows\\win.ini", "C:\\", ""},
      // A path with no drive is the folder's drive's.
      {true, "\\Windows\\win.ini", "C:\\src", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_scope::normal(c.path, c.folder, c.windows ? windowsRules() : posixRules()), c.normal)
        << c.path << " from " << c.folder;
  }
}

TEST(ReadScopeTest, BelowIsByWholeNames) {
  struct Case {
    bool windows;
    std::string path;
    std::string folder;
    bool below;
  };
  // The pair "app" and "apple" guards against a plain prefix match, and "/dev/zero" in "/" covers
  // a folder that ends in its own separator. "App" differs from "app" under POSIX rules, while the
  // Windows case ignores letter case.
  const Case cases[] = {
      {false, "/home/ann/app/a.d", "/home/ann/app", true},
      {false, "/home/ann/app", "/home/ann/app", true},
      {false, "/home/ann/apple/a.d", "/home/ann/app", false},
      {false, "/home/ann/App/a.d", "/home/ann/app", false},
      {false, "/dev/zero", "/", true},
      {false, "/etc/passwd", "/home/ann/app", false},
      {false, "", "/home/ann/app", false},
      {true, "c:\\SRC\\App\\a.d", "C:\\src\\app", true},
      {true, "C:\\src\\apple\\a.d", "C:\\src\\app", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_scope::below(c.path, c.folder, c.windows ? windowsRules() : posixRules()), c.below)
        << c.path << " in " << c.folder;
  }
}

TEST(ReadScopeTest, TakesTheFoldersOfImportAndStringImportSwitches) {
  // Five of the twelve pieces yield folders. "-L-Ilib", "-inline" and "-of=-Ino" fail on their
  // second character, "-I" is too short, and "-I=" has nothing left once '=' is removed.
  const Strings pieces = {"-g",         "-I../common", "-Iinclude",  "-J=views", "-I",  "-J/abs/res/",
                          "-Isrc/../x", "-L-Ilib",     "-inline",    "-of=-Ino", "-I=", "-version=I"};
  // Results keep the order of the pieces. "/abs/res/" loses its trailing separator, and "src/../x"
  // shrinks to "x" before it is compared.
  EXPECT_EQ(read_scope::switchFolders(pieces, "/home/ann/app", posixRules()),
            (Strings{"/home/ann/common", "/home/ann/app/include", "/home/ann/app/views", "/abs/res",
                     "/home/ann/app/x"}));
  // Leading, trailing and mixed blanks must not produce empty pieces.
  EXPECT_EQ(read_scope::splitFlags("  -I/opt/d\t-J.  -w "), (Strings{"-I/opt/d", "-J.", "-w"}));
}

TEST(ReadScopeTest, FindsTheImportFoldersThatACompilersConfigurationNames) {
  struct Case {
    bool windows;
    std::string text;
    std::string configFolder;
    std::string binaryFolder;
    Strings folders;
  };
  // For the dmd text, "%@P%/../../src/phobos" becomes "/opt/dmd2/linux/bin64/../../src/phobos",
  // and the two ".." parts remove "bin64" and "linux". In the last case "-I" follows 'L' or 'x' in
  // two of the strings, and in the third the closing quote leaves the folder empty.
  const Case cases[] = {
      // Debian's LDC.
      {false,
       "default:\n{\n    switches = [\n        \"-defaultlib=phobos2-ldc,druntime-ldc\",\n    ];\n"
       "    post-switches = [\n        \"-I/usr/lib/ldc/x86_64-linux-gnu/include/d\",\n        \"-I/usr/include/d\",\n"
       "    ];\n    lib-dirs = [\n        \"/usr/lib\",\n    ];\n};\n",
       "/etc", "/usr/bin", {"/usr/lib/ldc/x86_64-linux-gnu/include/d", "/usr/include/d"}},
      // LDC's own archive.
      {false, "    post-switches = [\n        \"-I%%ldcbinarypath%%/../import\",\n    ];\n", "/opt/ldc/etc",
       "/opt/ldc/bin", {"/opt/ldc/import"}},
      // dmd's dmd.conf and sc.ini.
      {false, "[Environment64]\nDFLAGS=-I%@P%/../../src/phobos -I%@P%/../../src/druntime/import -L-L%@P%/../lib64\n",
       "/opt/dmd2/linux/bin64", "/opt/dmd2/linux/bin64",
       {"/opt/dmd2/src/phobos", "/opt/dmd2/src/druntime/import"}},
      {true, "[Environment]\nDFLAGS=\"-I%@P%\\..\\..\\src\\phobos\" \"-I%@P%\\..\\..\\src\\druntime\\import\"\n",
       "C:\\D\\dmd2\\windows\\bin64", "C:\\D\\dmd2\\windows\\bin64",
       {"C:\\D\\dmd2\\src\\phobos", "C:\\D\\dmd2\\src\\druntime\\import"}},
      // Not switches: inside another word, or with no folder.
      {false, "switches = [\"-L-I/x\", \"-I\", \"x-Iy\"];\n", "/etc", "/usr/bin", {}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read_scope::configFolders(c.text, c.configFolder, c.binaryFolder,
                                        c.windows ? windowsRules() : posixRules()),
              c.folders)
        << c.text;
  }
}

}  // namespace
