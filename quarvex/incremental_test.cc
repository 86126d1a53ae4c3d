#include "incremental.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "build_record.h"
#include "error.h"
#include "platform.h"
#include "prj_model.h"
#include "test_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr char kSep = platform::kPathSeparator;

TEST(IncrementalConfigTest, TheKeyTakesOneOrTrueInAnyCase) {
  struct Case {
    const char* line;
    bool on;
  };
  for (const Case& c : {Case{"", false}, Case{"incremental=1", true}, Case{"Incremental = TRUE", true},
                        Case{"incremental=0", false}, Case{"incremental=yes", false},
                        Case{"incremental=1\nincremental=on", false}}) {
    SCOPED_TRACE(c.line);
    PrjModel model(PrjModel::NoRun{});
    std::string text = c.line;
    std::size_t pos = 0;
    ASSERT_TRUE(model.readConfig([&](char* buffer, std::size_t size) {
      const std::size_t n = std::min(size, text.size() - pos);
      text.copy(buffer, n, pos);
      pos += n;
      return n;
    }));
    EXPECT_EQ(model.incremental, c.on);
  }
}

TEST(IncrementalCommandLineTest, AsksForTheDependencyListAfterTheLinkerItemsAndBeforeTheOutput) {
  PrjModel model(PrjModel::NoRun{});
  model.dmdCmd = "dmd.exe";
  model.compileFlag = "-w";
  model.linkFlag = "/MAP";
  model.outputFile = "calc.exe";
  model.sourceFiles = {"\"C:\\w\\a.d\""};
  model.libFiles = "x.lib";
  const std::string plain = "dmd.exe  -g -debug -oddebug -w -L/MAP -of.\\debug\\calc.exe \"C:\\w\\a.d\" x.lib";
  EXPECT_EQ(model.commandLine('\\'), plain);
  model.incremental = true;
  EXPECT_EQ(model.commandLine('\\'),
            "dmd.exe  -g -debug -oddebug -w -L/MAP -makedeps=debug\\quarvex\\calc.exe\\quarvex.deps -of.\\debug\\calc.exe "
            "\"C:\\w\\a.d\" x.lib");
  model.isDebug = false;
  model.buildType = "release";
  EXPECT_NE(model.commandLine('/').find(" -makedeps=release/quarvex/calc.exe/quarvex.deps -of./release/calc.exe "), std::string::npos);
  // Without an output file there is nothing to keep up to date.
  model.outputFile.clear();
  EXPECT_EQ(model.commandLine('\\').find("-makedeps"), std::string::npos);
}

class IncrementalFsTest : public testing::Test {
 protected:
  std::string at(const std::string& name) const { return root_ + kSep + name; }

  TestFolder dir_{"qx-inc-"};
  std::string root_ = dir_.path().string();
};

TEST_F(IncrementalFsTest, NoFileWrittenAfterTheStartIsStampedBeforeIt) {
  // The trap of a start read from a precise clock: the file system stamps
  // from a coarser one, and a file written just after the start could look
  // older than it.
  for (int i = 0; i < 300; ++i) {
    const std::optional<std::int64_t> start = incremental::startTime(at("stamp"));
    ASSERT_TRUE(start.has_value());
    platform::writeFile(at("after"), "x");
    const std::int64_t written = platform::fileInfo(at("after"))->stamp.time;
    ASSERT_GE(written, *start) << "round " << i;
  }
  EXPECT_FALSE(incremental::startTime(at("missing") + kSep + "stamp").has_value());
}

TEST_F(IncrementalFsTest, AGoodBuildLeavesARecordThatTheNextBuildRemovesFirst) {
  platform::writeFile(at("dmd"), "compiler");
  platform::writeFile(at("a.d"), "module a;");
  fs::last_write_time(at("a.d"), fs::file_time_type::clock::now() - std::chrono::hours(1));
  const build_record::Invocation inv = incremental::invocation("dmd a.d", "", at("dmd"));
  const std::string record = at(std::string(incremental::kRecordFile));
  const std::string deps = at(std::string(incremental::kDepsFile));
  {
    const incremental::TrackedBuild build(record, deps);
    // What the compiler would write: itself needs no escapes here.
    platform::writeFile(at("app"), "program");
    platform::writeFile(deps, at("app") + ": \\\n  " + at("a.d") + "\n");
    build.succeeded(inv, {at("a.d")}, {});
  }
  ASSERT_TRUE(fs::exists(record));
  EXPECT_TRUE(incremental::nothingChanged(record, inv, {}));
  EXPECT_FALSE(incremental::nothingChanged(record, incremental::invocation("dmd -w a.d", "", at("dmd")), {}));

  {
    const incremental::TrackedBuild build(record, deps);
    EXPECT_FALSE(fs::exists(record));
    EXPECT_EQ(fs::file_size(deps), 0u) << "the last list stays behind";
    // A compiler that exits with 0 but writes no list leaves no record.
    build.succeeded(inv, {at("a.d")}, {});
  }
  EXPECT_FALSE(fs::exists(record));
  EXPECT_FALSE(incremental::nothingChanged(record, inv, {}));
}

TEST_F(IncrementalFsTest, ARecordThatCannotBeRemovedStopsTheBuild) {
  fs::create_directories(at(std::string(incremental::kRecordFile)));
  EXPECT_THROW((incremental::TrackedBuild{at(std::string(incremental::kRecordFile)), at("deps")}), Error);
}

}  // namespace
