/*
 * Checks installedReadme against a table of paths, with the path rules passed as a flag so that
 * both sets are tested on whatever platform runs the test.
 */
#include "install_layout.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

struct Case {
  std::string programPath;
  bool windows;
  std::optional<std::string> readme;
};

// Without the Windows rules '\' is an ordinary character, so /opt/bin\quarvex is a file in /opt
// and gives nothing. With them, C:/tools keeps its own '/' and only the joined part gets '\'.
TEST(InstallLayoutTest, FindsTheReadmeBesideTheBinFolder) {
  const std::vector<Case> cases = {
      {"/usr/local/bin/quarvex", false, "/usr/local/share/doc/quarvex/README.md"},
      {"/home/u/.local/bin/quarvex", false, "/home/u/.local/share/doc/quarvex/README.md"},
      {"/bin/quarvex", false, "/share/doc/quarvex/README.md"},
      {"/opt/quarvex/Bin/quarvex", false, std::nullopt},
      {"/src/build/dev/quarvex/quarvex", false, std::nullopt},
      {"/opt/bin\\quarvex", false, std::nullopt},
      {"quarvex", false, std::nullopt},
      {"bin/quarvex", false, std::nullopt},
      {"", false, std::nullopt},
      {"C:\\tools\\quarvex-1.1.0-win64\\bin\\quarvex.exe", true,
       "C:\\tools\\quarvex-1.1.0-win64\\share\\doc\\quarvex\\README.md"},
      {"C:\\Tools\\BIN\\quarvex.exe", true, "C:\\Tools\\share\\doc\\quarvex\\README.md"},
      {"C:/tools/bin/quarvex.exe", true, "C:/tools\\share\\doc\\quarvex\\README.md"},
      {"Z:\\tmp\\x\\quarvex\\quarvex.exe", true, std::nullopt},
      {"C:\\bin\\quarvex.exe", true, "C:\\share\\doc\\quarvex\\README.md"},
  };
  // The path is streamed so that a failure names its row.
  for (const Case& c : cases) EXPECT_EQ(installedReadme(c.programPath, c.windows), c.readme) << c.programPath;
}

}  // namespace
