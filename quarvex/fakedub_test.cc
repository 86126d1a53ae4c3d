// The stand-in dub that the tests of `dub=` run in dub's place: it must give
// the description reader what dub gave, end as told, and record its calls.

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "command_line.h"
#include "dub_description.h"
#include "dub_fixtures.h"
#include "platform_files.h"
#include "platform_process.h"
#include "platform_system.h"
#include "platform_types.h"
#include "test_folder.h"

namespace {

using dub_fixtures::hostPath;

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

class FakeDubTest : public testing::Test {
 protected:
  void SetUp() override {
    platform::setEnv("FAKEDUB_DESCRIPTION", fixture("app-debug.json"));
    platform::setEnv("FAKEDUB_OPTIONS", fixture("app-debug.options"));
    platform::setEnv("FAKEDUB_RECORD", record_.path().string());
  }
  void TearDown() override {
    for (const char* name : {"FAKEDUB_DESCRIPTION", "FAKEDUB_OPTIONS", "FAKEDUB_RECORD", "FAKEDUB_STATUS",
                             "FAKEDUB_OPTIONS_STATUS", "FAKEDUB_ERROR"}) {
      platform::unsetEnv(name);
    }
  }

  static std::string fixture(const std::string& name) { return dub_fixtures::path(name); }

  static platform::ProcessSet::Ended run(const std::string& arguments) {
#ifdef _WIN32
    std::string program = "\"";
    program += hostPath(QX_FAKEDUB_PATH);
    program += '"';
#else
    const std::string program = quoteArgument(QX_FAKEDUB_PATH);
#endif
    platform::ProcessSet set;
    set.start(0, program + " " + arguments);
    return set.wait();
  }

  std::string recordOf(int call) const {
    return readAll((record_.path() / (std::to_string(call) + ".record")).string());
  }

  TestFolder record_{"qx-fakedub-"};
};

TEST_F(FakeDubTest, PrintsTheRecordedDescriptionAndOptionsThatTheReaderTakes) {
  const platform::ProcessSet::Ended described = run("describe --compiler=ldmd2 --build=debug");
  const platform::ProcessSet::Ended options = run("describe --compiler=ldmd2 --build=debug --data=options --data-list");
  ASSERT_EQ(described.ending, platform::RunEnding::exited);
  EXPECT_EQ(described.exitStatus, 0);
  EXPECT_EQ(options.exitStatus, 0);
  EXPECT_EQ(described.output, readAll(fixture("app-debug.json")));
  EXPECT_EQ(options.output, "debugMode\ndebugInfo\nwarnings\ndeprecationErrors\n");
  const dub_description::Description d = dub_description::parse(described.output, options.output);
  EXPECT_EQ(d.root().name, "app");
  EXPECT_EQ(d.root().options, (std::vector<std::string>{"debugMode", "debugInfo", "warnings", "deprecationErrors"}));

  // Each call recorded apart, in the order they started.
  const std::string cwd = "cwd=" + platform::currentDirectory() + "\n";
  const std::string first = recordOf(0);
  const std::string second = recordOf(1);
  EXPECT_NE(first.find("arg=describe\narg=--compiler=ldmd2\narg=--build=debug\n" + cwd), std::string::npos) << first;
  EXPECT_NE(second.find("arg=--build=debug\narg=--data=options\narg=--data-list\n" + cwd), std::string::npos) << second;
#ifdef _WIN32
  EXPECT_EQ(first.rfind("cmdline=", 0), 0u) << first;
#endif
}

TEST_F(FakeDubTest, EndsWithTheStatusAndMessageTheTestSets) {
  platform::setEnv("FAKEDUB_STATUS", "2");
  platform::setEnv("FAKEDUB_ERROR", "Unknown build configuration: nosuch");
  const platform::ProcessSet::Ended failed = run("describe --config=nosuch");
  EXPECT_EQ(failed.exitStatus, 2);
  EXPECT_EQ(failed.output, "Unknown build configuration: nosuch\n");

  // The options call alone fails, as dub's does for a root of type none.
  platform::setEnv("FAKEDUB_STATUS", "0");
  platform::setEnv("FAKEDUB_OPTIONS_STATUS", "2");
  platform::setEnv("FAKEDUB_ERROR", "Target type is 'none'. Cannot list build settings.");
  EXPECT_EQ(run("describe").exitStatus, 0);
  const platform::ProcessSet::Ended options = run("describe --data=options --data-list");
  EXPECT_EQ(options.exitStatus, 2);
  EXPECT_EQ(options.output, "Target type is 'none'. Cannot list build settings.\n");

  EXPECT_EQ(run("build").exitStatus, 125);
}

}  // namespace
