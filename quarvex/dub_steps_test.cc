#include "dub_steps.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "command_line.h"
#include "dub_fixtures.h"

namespace {

using Strings = std::vector<std::string>;
using Copies = std::vector<std::pair<std::string, std::string>>;

std::string fixture(const std::string& name) { return dub_fixtures::read(name); }

TEST(DubStepsTest, APosixCommandReachesTheShellAsOneArgumentWhateverItHolds) {
  for (const std::string command : {"echo hi", "\"$DC\" -run \"$PACKAGE_DIR/dubhash.d\"", "printf 'a\\\\b\\\\' > \"x y\"",
                                    "a\\\"b \\\\\" c\\\\"}) {
    EXPECT_EQ(splitCommandLine(dub_steps::shellCommandLine(command, false)), (Strings{"/bin/sh", "-c", command}))
        << command;
  }
}

TEST(DubStepsTest, AWindowsCommandGoesToCmdBetweenQuotesAsWritten) {
  EXPECT_EQ(dub_steps::shellCommandLine("echo a & \"b c\"", true), "cmd.exe /c \"echo a & \"b c\"\"");
  EXPECT_EQ(dub_steps::shellCommandLine("dir", true, "C:\\windows\\system32\\cmd.exe"),
            "C:\\windows\\system32\\cmd.exe /c \"dir\"");
  EXPECT_EQ(dub_steps::shellCommandLine("dir", true, "C:\\my tools\\cmd.exe"), "\"C:\\my tools\\cmd.exe\" /c \"dir\"");
}

TEST(DubStepsTest, CommandsComeDependenciesFirstInTheirPackagesFolderWithDubsVariables) {
  const dub_description::Description d =
      dub_description::parse(fixture("app-debug.json"), fixture("app-debug.options"));
  const dub_description::Tools tools{"/usr/bin/ldmd2", "/usr/bin/dub", ""};
  const auto all = [](std::size_t) { return true; };
  const std::vector<dub_steps::Command> pre =
      dub_steps::commands(d, dub_description::CommandKind::preBuild, tools, all);
  ASSERT_EQ(pre.size(), 3u);
  EXPECT_EQ(dub_steps::commandLine(pre[0]), "dep3: env > /src/env-dep3.txt");
  EXPECT_EQ(dub_steps::commandLine(pre[1]), "lib: echo prebuild-lib $DUB_PACKAGE");
  EXPECT_EQ(dub_steps::commandLine(pre[2]), "app: env > /src/env-app.txt");
  EXPECT_EQ(pre[1].folder, "/src/lib/");
  EXPECT_EQ(dub_steps::failedLine(pre[1], 2), "lib: echo prebuild-lib $DUB_PACKAGE failed with status 2");
  const auto variable = [](const dub_steps::Command& c, const std::string& name) {
    for (const auto& [n, v] : c.environment) {
      if (n == name) return v;
    }
    return std::string("(unset)");
  };
  EXPECT_EQ(variable(pre[1], "DUB_PACKAGE"), "lib");
  EXPECT_EQ(variable(pre[2], "DUB_PACKAGE"), "app");
  EXPECT_EQ(variable(pre[0], "QX_ENV_PRE"), "pre");
  EXPECT_EQ(variable(pre[1], "QX_ENV_PRE"), "(unset)");

  // Only the packages asked for; the post-build commands of the root.
  const std::vector<dub_steps::Command> post =
      dub_steps::commands(d, dub_description::CommandKind::postBuild, tools, [](std::size_t p) { return p == 3; });
  ASSERT_EQ(post.size(), 2u);
  EXPECT_EQ(post[0].text, "echo post $DUB_TARGET_NAME");
  EXPECT_EQ(post[1].text, "env > /src/env-app-post.txt");
  EXPECT_TRUE(dub_steps::commands(d, dub_description::CommandKind::preBuild, tools, [](std::size_t p) {
                return p == 2;
              }).empty());
}

TEST(DubStepsTest, CopiesFilesFoldersAndPatternsIntoTheTargetFolderByName) {
  const std::map<std::string, dub_steps::Entry> tree = {
      {"/p/views/data.txt", {dub_steps::Entry::Kind::file, {}}},
      {"/p/res", {dub_steps::Entry::Kind::folder, {"a.png", "icons"}}},
      {"/p/res/a.png", {dub_steps::Entry::Kind::file, {}}},
      {"/p/res/icons", {dub_steps::Entry::Kind::folder, {"b.ico"}}},
      {"/p/res/icons/b.ico", {dub_steps::Entry::Kind::file, {}}},
      {"/p/lib", {dub_steps::Entry::Kind::folder, {"x.so", "y.so.1", "z.a"}}},
      {"/p/lib/x.so", {dub_steps::Entry::Kind::file, {}}},
      {"/p/lib/y.so.1", {dub_steps::Entry::Kind::file, {}}},
      {"/p/lib/z.a", {dub_steps::Entry::Kind::file, {}}},
  };
  const dub_steps::Lookup lookup = [&tree](const std::string& path) {
    const auto it = tree.find(path);
    return it == tree.end() ? dub_steps::Entry{} : it->second;
  };
  EXPECT_EQ(dub_steps::copies({"/p/views/data.txt", "/p/res/", "/p/lib/*.so*", "/p/none.txt", "/p/no/*.dll"}, "/p/bin",
                              '/', lookup),
            (Copies{{"/p/views/data.txt", "/p/bin/data.txt"},
                    {"/p/res/a.png", "/p/bin/res/a.png"},
                    {"/p/res/icons/b.ico", "/p/bin/res/icons/b.ico"},
                    {"/p/lib/x.so", "/p/bin/x.so"},
                    {"/p/lib/y.so.1", "/p/bin/y.so.1"}}));
}

}  // namespace
