#include "prj_model.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <vector>

#include "console.h"
#include "console_capture.h"
#include "entered_folder.h"
#include "platform_files.h"
#include "platform_system.h"
#include "platform_types.h"

namespace {

namespace fs = std::filesystem;
using namespace std::string_literals;
using Strings = std::vector<std::string>;

constexpr char kSep = platform::kPathSeparator;

using PrjModelFsTest = EnteredFolderTest;

TEST_F(PrjModelFsTest, PrepareEnvironmentPutsProjectLibrariesBeforeInheritedOnes) {
  makeDirs("compiler");
  const std::string inherited = "/v/lib"s + platform::kPathListSeparator;
  for (const std::string& lib : {""s, inherited}) {
    // prepareEnvironment writes its result back to LIB, so without this the second pass would
    // inherit the value that the first one left.
    platform::setEnv("LIB", lib);
    PrjModel model(PrjModel::NoRun{});
    model.settings.dmdCmd = at("compiler");  // anything that exists will do
    captureStdout();
    EXPECT_TRUE(model.prepareEnvironment());
    EXPECT_EQ(capturedStdout(), "");
    // An empty LIB gives the default path alone, with no separator after it. Otherwise the
    // inherited text follows one separator unchanged, its own trailing separator included.
    const std::string expected =
        std::string(platform::kDefaultLibPath) + (lib.empty() ? "" : platform::kPathListSeparator + inherited);
    EXPECT_EQ(model.libPath, expected);
    EXPECT_EQ(platform::getEnv("LIB"), expected);
    EXPECT_EQ(model.settings.dmdCmd, at("compiler"));
  }
}

TEST_F(PrjModelFsTest, CompilerSearchTriesCurrentDirectoryThenPathEntries) {
  const std::string name(platform::kCompilerName);
  makeDirs("nobin/" + name);  // a directory of that name is no compiler
  makeDirs("bin");
  writeProgram("bin/" + name);
  // nobin stands first, so the search has to pass over the directory named like the compiler
  // before it reaches the program in bin.
  platform::setEnv("PATH", at("nobin") + platform::kPathListSeparator + at("bin"));

  PrjModel model(PrjModel::NoRun{});
  model.settings.dmdCmd = at("missing");
  captureStdout();
  EXPECT_TRUE(model.prepareEnvironment());
  EXPECT_EQ(capturedStdout(), "The dmd.exe you specified not exists\ndmdcmd=" + at("missing") +
                                 " names nothing: searching for a compiler instead\nDmd.exe Path : \"" +
                                 at("bin/" + name) + "\"\n");
  EXPECT_EQ(model.settings.dmdCmd, at("bin/" + name));

  // The program now exists both here and in bin, which is still on PATH. The current directory
  // wins, and the result is the bare name without a folder.
  writeProgram(name);
  PrjModel preferred(PrjModel::NoRun{});
  captureStdout();
  EXPECT_TRUE(preferred.locateCompiler());
  EXPECT_EQ(capturedStdout(), "Dmd.exe Path : \"" + name + "\"\n");
  EXPECT_EQ(preferred.settings.dmdCmd, name);
}

TEST_F(PrjModelFsTest, CompilerSearchFailsWhenNothingIsFound) {
  // The fallback is a fixed place outside the test's folder. A compiler installed there would make
  // the search succeed, so the failure cannot be tested on such a machine.
  if (platform::exists(std::string(platform::kFallbackCompiler))) GTEST_SKIP() << "a compiler sits at the fallback";
  platform::setEnv("PATH", at("nobin"));
  PrjModel model(PrjModel::NoRun{});
  captureStdout();
  EXPECT_FALSE(model.prepareEnvironment());
  EXPECT_EQ(capturedStdout(), "can't locate dmd.exe in your system\n" + std::string(platform::kNoCompilerHint) + "\n");
  EXPECT_EQ(model.settings.dmdCmd, "");
}

TEST_F(PrjModelFsTest, ConfiguredProgramNameIsLookedUpAlongPathBeforeTheSearch) {
  // The search would find this one first.
  writeProgram(std::string(platform::kCompilerName));
  // Under Windows path rules the file carries .exe while the first case configures plain ldmd2, so
  // that case also checks that the extension is supplied.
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
  const std::string searchLine = "Dmd.exe Path : \"" + std::string(platform::kCompilerName) + "\"\n";
  // "bin" is accepted although it is a folder: a configured name only has to exist, while the
  // lookup along PATH passes over folders. The last two cases name nothing, so they print the
  // notice and end with the compiler in the current directory.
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
    PrjModel model(PrjModel::NoRun{});
    model.settings.dmdCmd = c.configured;
    captureStdout();
    EXPECT_TRUE(model.prepareEnvironment()) << c.configured;
    EXPECT_EQ(capturedStdout(), c.printed) << c.configured;
    EXPECT_EQ(model.settings.dmdCmd, c.dmdCmd) << c.configured;
  }
}

// The run sequence with the compiler call replaced.
class FakeBuildModel : public PrjModel {
 public:
  // NoRun keeps the base constructor from running anything. A run started inside that constructor
  // would call PrjModel::build, since the override is not in effect until the base is complete;
  // tests therefore call run() afterwards.
  explicit FakeBuildModel(bool result) : PrjModel(NoRun{}), result_(result) {}
  using PrjModel::run;
  // The printed marker shows whether and where in the output the build came. exitStatus_ is left
  // alone, so a failed status after a false result has to come from run().
  bool build() override {
    console::printLine("<build>");
    return result_;
  }

 private:
  bool result_;
};

TEST_F(PrjModelFsTest, RunStopsAfterTheCountWhenNoSourceIsFound) {
  // The test's folder serves as dmdcmd because it exists, which keeps compiler search lines out of
  // the output.
  writeFile("q.ini", "dmdcmd=" + root_);
  FakeBuildModel model(true);
  captureStdout();
  model.run("q.ini");
  const std::string out = capturedStdout();
  // The executable's path differs between machines, so only the text before it and the text from
  // its closing quote on are compared.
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
    // q.ini is opened by a relative name and the Current Path line must show root_, so each pass
    // starts there, wherever the last one ended.
    platform::changeDirectory(root_);
    FakeBuildModel model(result);
    captureStdout();
    model.run("q.ini");
    const std::string out = capturedStdout();
    // The closing lines are the same for a failed build; only the exit status tells the two passes
    // apart.
    const std::string tail =
        "\"\nCurrent Path : \"" + root_ +
        "\"\nBuild release version\nTotal source files 1\n<build>\n\nQuit now, files are generated in " +
        at("src/release") + "\nSince you didn't specify an output file name,\nThe output file is generated in " +
        at("src") + "\n";
    // The sizes are unsigned: with output shorter than tail, the subtraction below would wrap and
    // substr would throw.
    ASSERT_GE(out.size(), tail.size());
    EXPECT_EQ(out.substr(out.size() - tail.size()), tail);
    EXPECT_EQ(model.sources, (Strings{at("src/a.d")}));
    EXPECT_EQ(model.exitStatus(), result ? exit_status::kBuilt : exit_status::kBuildFailed);
  }
}

TEST_F(PrjModelFsTest, RunStopsAfterThePathLinesWhenTheConfigurationFails) {
  FakeBuildModel model(true);
  captureStdout();
  // A directory given as the configuration file is reported as not found, and the run ends before
  // any build.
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
  std::string program = QX_FAKEDMD_PATH;
#ifdef _WIN32
  // The cross build names the program by its Unix path; wine shows / as Z:.
  if (!program.empty() && program[0] == '/') {
    // Slashes are turned before the drive is put in front, so /opt/fakedmd becomes Z:\opt\fakedmd.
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
    // The doubled backslash leaves \n as two characters for the fake compiler to interpret, while
    // the real line ends separate script commands. The "using link.exe" line is missing from the
    // expected output because build() does not relay it.
    writeFile("script", "out compiling\\n\nout using link.exe\\n\nexit " + std::to_string(compilerStatus) + "\n");
    PrjModel model(PrjModel::NoRun{});
    model.settings.workDir = at("proj");
    model.settings.dmdCmd = fakedmdPath();
    model.sources = {at("proj/a.d")};
    captureStdout();
    // True even for status 3: the result says that the call ended in time, and the compiler's
    // failure shows only in the message and exitStatus().
    EXPECT_TRUE(model.build());
    EXPECT_EQ(capturedStdout(), compilerStatus == 0 ? "compiling\n" : "compiling\nBuild failed: the compiler exited with status 3\n");
    // In the second pass the folder already exists, and build() has to carry on with it.
    EXPECT_TRUE(fs::is_directory(at("proj/debug")));
    EXPECT_EQ(platform::currentDirectory(), at("proj"));
    std::ifstream recordFile(at("record"), std::ios::binary);
    const std::string record((std::istreambuf_iterator<char>(recordFile)), std::istreambuf_iterator<char>());
    EXPECT_NE(record.find("arg=" + at("proj/a.d") + "\n"), std::string::npos) << record;
    EXPECT_NE(record.find("cwd=" + at("proj") + "\n"), std::string::npos) << record;
    EXPECT_EQ(model.exitStatus(), compilerStatus == 0 ? exit_status::kBuilt : exit_status::kBuildFailed);
    platform::changeDirectory(root_);
  }
}


}  // namespace
