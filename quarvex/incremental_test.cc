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

incremental::KnownInputs known(std::initializer_list<std::string> paths) {
  incremental::KnownInputs inputs;
  for (const std::string& path : paths) inputs.add(path);
  return inputs;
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
  incremental::KnownInputs checked;
  // Written just now, the compiler and the source are older than the start
  // only once the run has waited for them.
  incremental::settleInputs(known({at("dmd"), at("a.d")}), deps);
  {
    const incremental::TrackedBuild build(record, deps);
    // What the compiler would write: itself needs no escapes here.
    platform::writeFile(at("app"), "program");
    platform::writeFile(deps, at("app") + ": \\\n  " + at("a.d") + "\n");
    build.succeeded(inv, {at("a.d")}, {});
  }
  ASSERT_TRUE(fs::exists(record));
  EXPECT_TRUE(incremental::nothingChanged(record, inv, {}, checked));
  EXPECT_FALSE(incremental::nothingChanged(record, incremental::invocation("dmd -w a.d", "", at("dmd")), {}, checked));

  // Edited just now: the check finds it changed, and the wait that follows
  // knows its times from the check.
  platform::writeFile(at("a.d"), "module a; // edited");
  EXPECT_FALSE(incremental::nothingChanged(record, inv, {}, checked));
  incremental::settleInputs(checked, at("stamp"));
  const std::optional<std::int64_t> start = incremental::startTime(at("stamp"));
  ASSERT_TRUE(start);
  EXPECT_LT(platform::fileInfo(at("a.d"))->stamp.changeTime, *start);

  {
    const incremental::TrackedBuild build(record, deps);
    EXPECT_FALSE(fs::exists(record));
    EXPECT_EQ(fs::file_size(deps), 0u) << "the last list stays behind";
    // A compiler that exits with 0 but writes no list leaves no record.
    build.succeeded(inv, {at("a.d")}, {});
  }
  EXPECT_FALSE(fs::exists(record));
  EXPECT_FALSE(incremental::nothingChanged(record, inv, {}, checked));
}

TEST_F(IncrementalFsTest, ARecordOrADependencyListThatCannotBePreparedStopsTheBuild) {
  for (const std::string_view name : {incremental::kRecordFile, incremental::kDepsFile}) {
    SCOPED_TRACE(name);
    const TestFolder dir("qx-inc-prep-");
    const std::string record = (dir.path() / std::string(incremental::kRecordFile)).string();
    const std::string deps = (dir.path() / std::string(incremental::kDepsFile)).string();
    const std::string inTheWay = name == incremental::kRecordFile ? record : deps;
    fs::create_directories(inTheWay);
    try {
      const incremental::TrackedBuild build(record, deps);
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), inTheWay + ": access denied");
    }
  }
}

TEST_F(IncrementalFsTest, SettlingPutsTheStartPastAnInputSavedJustBefore) {
  const std::string stamp = at("stamp");
  for (int i = 0; i < 20; ++i) {
    platform::writeFile(at("a.d"), "module a; // " + std::to_string(i));
    incremental::settleInputs(known({at("a.d"), at("missing.d")}), stamp);
    const std::optional<std::int64_t> start = incremental::startTime(stamp);
    ASSERT_TRUE(start);
    const platform::FileStamp input = platform::fileInfo(at("a.d"))->stamp;
    ASSERT_LT(input.time, *start) << "round " << i;
    ASSERT_LT(input.changeTime, *start) << "round " << i;
  }
  // Nothing that is a file: no wait, nothing written.
  incremental::settleInputs(known({at("missing.d"), root_}), at("untouched"));
  EXPECT_FALSE(fs::exists(at("untouched")));
  // A time the clock will not reach in time: the wait ends at its limit.
  platform::writeFile(at("future.d"), "");
  fs::last_write_time(at("future.d"), fs::file_time_type::clock::now() + std::chrono::hours(1));
  const auto before = std::chrono::steady_clock::now();
  incremental::settleInputs(known({at("future.d")}), stamp);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::seconds(1));
}

}  // namespace
