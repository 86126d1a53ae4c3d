#include "builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "build_plan.h"
#include "command_line.h"
#include "console_capture.h"
#include "groups.h"
#include "platform_files.h"
#include "platform_types.h"
#include "played_compiler.h"
#include "test_folder.h"

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

constexpr char kSep = platform::kPathSeparator;

// Text written with '/' for the separator, in the build's own.
std::string native(std::string text) {
  std::replace(text.begin(), text.end(), '/', kSep);
  return text;
}

// A project folder, entered for the test: sources, the plans the run would
// make of them, and the builder run over them with what it printed.
class BuilderTest : public testing::Test {
 protected:
  void SetUp() override {
    startDir_ = platform::currentDirectory();
    platform::changeDirectory(folder_.path().string());
    root_ = platform::currentDirectory();
    fs::create_directories(at("debug/quarvex/app"));
    // The compiler's file, which every record names.
    write("dmd", "compiler");
  }
  void TearDown() override { platform::changeDirectory(startDir_); }

  std::string at(const std::string& relative) const {
    std::string path = root_;
    path.push_back(kSep);
    for (const char c : relative) path.push_back(c == '/' ? kSep : c);
    return path;
  }

  void write(const std::string& relative, const std::string& text) const {
    fs::create_directories(fs::path(at(relative)).parent_path());
    std::ofstream(at(relative), std::ios::binary) << text;
  }

  build_plan::Build build(bool incremental) const {
    build_plan::Build b;
    b.switchSet = " -g -oddebug";
    b.outputSwitch = native("-of./debug/app");
    for (const std::string& source : sources_) {
      b.sourceEntries.push_back(quoteArgument(at(source)));
      b.sourceLabels.push_back(native(source));
    }
    b.outputLabel = native("debug/app");
    b.stateDir = at("debug/quarvex/app");
    b.stateDirRelative = native("debug/quarvex/app");
    b.outputDir = at("debug");
    b.outputDirRelative = "debug";
    b.separator = kSep;
    b.objectExtension = platform::kObjectExtension;
    b.incremental = incremental;
    b.quotePath = [](const std::string& path) { return path; };
    return b;
  }

  // Two groups: the first source alone, and the rest.
  build_plan::Plan inGroups(bool incremental) const {
    std::vector<groups::Group> groups = {{"00000000000000a1", {0}}, {"00000000000000b2", {}}};
    for (std::size_t i = 1; i < sources_.size(); ++i) groups[1].members.push_back(i);
    return build_plan::make(build(incremental), groups);
  }

  builder::Setup setup(bool incremental, unsigned atOnce = 2) const {
    builder::Setup s;
    s.program = "dmd";
    s.compiler = at("dmd");
    s.root = root_;
    paths_.clear();
    for (const std::string& source : sources_) paths_.push_back(at(source));
    s.sources = &paths_;
    s.outputs = {at("debug/app")};
    s.incremental = incremental;
    s.atOnce = atOnce;
    s.fits = [](std::string_view) { return true; };
    return s;
  }

  // What the run printed, its line ends as "\n".
  std::string run(const build_plan::Plan& plan, const builder::Setup& s, builder::Outcome* outcome = nullptr) {
    captureStdout();
    const builder::Outcome o = builder::execute(plan, s, compiler_);
    if (outcome != nullptr) *outcome = o;
    return capturedStdout();
  }

  TestFolder folder_{"qx-builder-"};
  std::string startDir_;
  std::string root_;
  Strings sources_ = {"a.d", "b/c.d", "b/d.d"};
  // Their full paths, for the builder.
  mutable Strings paths_;
  played::PlayedCompiler compiler_;
};

TEST_F(BuilderTest, TheOneCallShowsItsOutputLiveAndHowItFailed) {
  for (const std::string& source : sources_) write(source, "module x;");
  builder::Setup s = setup(false);
  s.verbose = true;
  const build_plan::Plan plan = build_plan::oneCall(build(false));
  builder::Outcome outcome;
  const std::string commandLine = "dmd  -g -oddebug " + build(false).outputSwitch + " " + quoteArgument(at("a.d")) + " " +
                                  quoteArgument(at("b/c.d")) + " " + quoteArgument(at("b/d.d"));
  EXPECT_EQ(run(plan, s, &outcome), commandLine + "\nlinked\n");
  EXPECT_FALSE(outcome.failed);
  EXPECT_TRUE(outcome.ended);

  // It does not name itself when it fails: its command line is the run's.
  write("b/c.d", "fail");
  s.verbose = false;
  EXPECT_EQ(run(plan, s, &outcome), "linked\nBuild failed: the compiler exited with status 1\n");
  EXPECT_TRUE(outcome.failed);
  EXPECT_TRUE(outcome.ended);
}

TEST_F(BuilderTest, GroupsShowEachBlockWholeAsTheyEndThenTheFinalCallLive) {
  for (const std::string& source : sources_) write(source, "module x;");
  const build_plan::Plan plan = inGroups(false);
  builder::Outcome outcome;
  EXPECT_EQ(run(plan, setup(false), &outcome), "Compiling 2 groups, 2 at a time\n"
                                               "[1/3] a.d\ncompiled a.d\n"
                                               "[2/3] " + native("b/c.d") + " and 1 more\ncompiled c.d d.d\n"
                                               "[3/3] " + native("debug/app") + "\nlinked\n");
  EXPECT_FALSE(outcome.failed);
  EXPECT_EQ(compiler_.started.size(), 3u);
}

TEST_F(BuilderTest, AFailedGroupNamesItsCallAndNothingMoreStarts) {
  write("a.d", "fail");
  write("b/c.d", "module c;");
  write("b/d.d", "module d;");
  const build_plan::Plan plan = inGroups(false);
  builder::Outcome outcome;
  // One at a time: the second group never starts, nor the final call.
  const std::string out = run(plan, setup(false, 1), &outcome);
  EXPECT_EQ(out, "Compiling 2 groups, 1 at a time\n[1/3] a.d\ncompiled a.d\nFailed: " + compiler_.started.front() +
                     "\nBuild failed: the compiler exited with status 1\n");
  EXPECT_EQ(compiler_.started.size(), 1u);
  EXPECT_TRUE(outcome.failed);
  EXPECT_TRUE(outcome.ended);
}

TEST_F(BuilderTest, AnInterruptedCallShowsNothingAndLeavesNoObject) {
  write("a.d", "module a;");
  write("b/c.d", "interrupt");
  write("b/d.d", "module d;");
  const build_plan::Plan plan = inGroups(true);
  builder::Outcome outcome;
  // The run itself says that it was interrupted.
  EXPECT_EQ(run(plan, setup(true), &outcome), "Compiling 2 groups, 2 at a time\n[1/3] a.d\ncompiled a.d\n");
  EXPECT_TRUE(outcome.failed);
  EXPECT_FALSE(outcome.ended);
  EXPECT_TRUE(fs::exists(plan.groups[0].object));
  EXPECT_FALSE(fs::exists(plan.groups[1].object));
  EXPECT_FALSE(fs::exists(plan.groups[1].recordFile));
  EXPECT_EQ(compiler_.started.size(), 2u);

  // The one call also takes the objects it wrote in its folder along, and
  // leaves the others.
  write("debug/old" + std::string(platform::kObjectExtension), "object of an earlier build");
  EXPECT_EQ(run(build_plan::oneCall(build(false)), setup(false), &outcome), "linked\n");
  EXPECT_FALSE(outcome.ended);
  EXPECT_FALSE(fs::exists(at("debug/app")));
  EXPECT_FALSE(fs::exists(at("debug/c" + std::string(platform::kObjectExtension))));
  EXPECT_TRUE(fs::exists(at("debug/old" + std::string(platform::kObjectExtension))));
}

TEST_F(BuilderTest, ALibraryIsMadeAnewByTheOneCallAndByTheFinalCall) {
  for (const std::string& source : sources_) write(source, "module x;");
  builder::Setup s = setup(false);
  s.library = true;
  for (const build_plan::Plan& plan : {build_plan::oneCall(build(false)), inGroups(false)}) {
    write("debug/app", "members of an earlier build");
    run(plan, s);
    EXPECT_EQ(played::readAll(at("debug/app")), "program");
  }
}

TEST_F(BuilderTest, IncrementalChecksTheFinalCallOnlyWhenNoGroupCompiles) {
  for (const std::string& source : sources_) write(source, "module x;");
  const builder::Setup s = setup(true);
  EXPECT_EQ(compiler_.started.size(), 0u);
  run(inGroups(true), s);
  EXPECT_EQ(compiler_.started.size(), 3u);
  EXPECT_EQ(run(inGroups(true), s), "Nothing changed since the last build\n");

  // The edited group and the final call run; the final call's record, made
  // after the objects it links were written, holds the next time.
  write("b/d.d", "module d; int x;");
  EXPECT_EQ(run(inGroups(true), s), "Compiling 1 group, 1 at a time\n[1/2] " + native("b/c.d") +
                                        " and 1 more\ncompiled c.d d.d\n[2/2] " + native("debug/app") + "\nlinked\n");
  EXPECT_EQ(compiler_.started.size(), 5u);
  EXPECT_EQ(run(inGroups(true), s), "Nothing changed since the last build\n");

  // The program removed: no group compiles, and the final call's own record
  // does not hold.
  fs::remove(at("debug/app"));
  EXPECT_EQ(run(inGroups(true), s), "[1/1] " + native("debug/app") + "\nlinked\n");
}

}  // namespace
