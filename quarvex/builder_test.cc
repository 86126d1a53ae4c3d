#include "builder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include "build_cache.h"
#include "build_plan.h"
#include "command_line.h"
#include "deps_file.h"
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
  // With a cache, the calls list their imports as well.
  build_plan::Plan inGroups(bool incremental, bool listsImports = false) const {
    std::vector<groups::Group> groups = {{"00000000000000a1", {0}}, {"00000000000000b2", {}}};
    for (std::size_t i = 1; i < sources_.size(); ++i) groups[1].members.push_back(i);
    build_plan::Build b = build(incremental);
    b.listsImports = listsImports;
    return build_plan::make(b, groups);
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

// Sources large enough to be worth a call of their own.
std::string large(const std::string& text) { return text + "\n//" + std::string(20 * 1024, 'x') + "\n"; }

std::string objectNamed(const std::string& name) {
  return "debug/quarvex/app/" + name + std::string(platform::kObjectExtension);
}

TEST_F(BuilderTest, FewerGroupsThanCallsAtOnceCompileInPartsEachGroupShownAsOneBlock) {
  sources_ = {"a.d", "b/c.d", "b/d.d", "b/e.d"};
  for (const std::string& source : sources_) write(source, large("module x;"));
  builder::Outcome outcome;
  // The group of b is cut into a part per source; a.d is one source.
  EXPECT_EQ(run(inGroups(false), setup(false, 4), &outcome),
            "Compiling 2 groups, 4 at a time\n"
            "[1/3] a.d\ncompiled a.d\n"
            "[2/3] " + native("b/c.d") + " and 2 more (in 3 parts)\ncompiled c.d\ncompiled d.d\ncompiled e.d\n"
            "[3/3] " + native("debug/app") + "\nlinked\n");
  EXPECT_FALSE(outcome.failed);
  ASSERT_EQ(compiler_.started.size(), 5u);
  EXPECT_EQ(compiler_.mostAtOnce, 4u);
  // Each part compiles its source into an object of its own, which the final
  // call links in the group's place.
  const std::vector<std::string> part = splitCommandLine(compiler_.started[2]);
  EXPECT_NE(std::find(part.begin(), part.end(), "-of" + at(objectNamed("00000000000000b2-2"))), part.end());
  EXPECT_NE(std::find(part.begin(), part.end(), at("b/d.d")), part.end());
  EXPECT_EQ(std::find(part.begin(), part.end(), at("b/c.d")), part.end());
  const std::vector<std::string> final = splitCommandLine(compiler_.started[4]);
  EXPECT_EQ(std::vector<std::string>(final.end() - 4, final.end()),
            (std::vector<std::string>{at(objectNamed("00000000000000a1")), at(objectNamed("00000000000000b2-1")),
                                      at(objectNamed("00000000000000b2-2")), at(objectNamed("00000000000000b2-3"))}));

  // As many groups as calls at once: none is cut.
  compiler_.started.clear();
  EXPECT_EQ(run(inGroups(false), setup(false, 2)).find("(in "), std::string::npos);
  EXPECT_EQ(compiler_.started.size(), 3u);
  EXPECT_FALSE(fs::exists(at(objectNamed("00000000000000b2-1"))));
  // Small sources are not worth a call each.
  for (const std::string& source : sources_) write(source, "module x;");
  compiler_.started.clear();
  EXPECT_EQ(run(inGroups(false), setup(false, 4)).find("(in "), std::string::npos);
  EXPECT_EQ(compiler_.started.size(), 3u);
}

TEST_F(BuilderTest, AFailedPartNamesItselfAfterItsGroupsOutput) {
  sources_ = {"a.d", "b/c.d", "b/d.d", "b/e.d"};
  for (const std::string& source : sources_) write(source, large("module x;"));
  write("b/d.d", large("fail"));
  builder::Outcome outcome;
  const std::string out = run(inGroups(false), setup(false, 4), &outcome);
  EXPECT_TRUE(outcome.failed);
  ASSERT_EQ(compiler_.started.size(), 4u);
  EXPECT_EQ(out, "Compiling 2 groups, 4 at a time\n"
                 "[1/3] a.d\ncompiled a.d\n"
                 "[2/3] " + native("b/c.d") + " and 2 more (in 3 parts)\ncompiled c.d\ncompiled d.d\ncompiled e.d\n"
                 "Failed: " + compiler_.started[2] + "\n"
                 "Build failed: the compiler exited with status 1\n");
}

TEST_F(BuilderTest, ASplitGroupsRecordHoldsForItsWholeCallAndAnEditCompilesItWhole) {
  sources_ = {"a.d", "b/c.d", "b/d.d", "b/e.d"};
  // Each worth a part by its size, and then by its time.
  for (const std::string& source : sources_) write(source, large("takes 1500"));
  run(inGroups(true), setup(true, 4));
  ASSERT_EQ(compiler_.started.size(), 5u);
  // The group's record holds for its call whole, and the final call's for
  // the parts' objects.
  EXPECT_EQ(run(inGroups(true), setup(true, 2)), "Nothing changed since the last build\n");
  EXPECT_EQ(run(inGroups(true), setup(true, 4)), "Nothing changed since the last build\n");

  // An edit compiles the group whole: its one object replaces its parts'.
  write("b/d.d", large("takes 1500 int x;"));
  EXPECT_EQ(run(inGroups(true), setup(true, 1)), "Compiling 1 group, 1 at a time\n[1/2] " + native("b/c.d") +
                                                     " and 2 more\ncompiled c.d d.d e.d\n[2/2] " + native("debug/app") +
                                                     "\nlinked\n");
  EXPECT_TRUE(fs::exists(at(objectNamed("00000000000000b2"))));
  EXPECT_FALSE(fs::exists(at(objectNamed("00000000000000b2-1"))));
  EXPECT_EQ(run(inGroups(true), setup(true, 4)), "Nothing changed since the last build\n");

  // And in parts again, each compiling its share of the group.
  write("b/d.d", large("takes 1500 int y;"));
  compiler_.started.clear();
  EXPECT_EQ(run(inGroups(true), setup(true, 4)),
            "Compiling 1 group, 3 at a time\n[1/2] " + native("b/c.d") +
                " and 2 more (in 3 parts)\ncompiled c.d\ncompiled d.d\ncompiled e.d\n[2/2] " + native("debug/app") +
                "\nlinked\n");
  EXPECT_EQ(compiler_.started.size(), 4u);
  EXPECT_FALSE(fs::exists(at(objectNamed("00000000000000b2"))));
  // Its dependency list is made of its parts', which are gone.
  const std::optional<deps_file::Rule> deps =
      deps_file::parse(played::readAll(at("debug/quarvex/app/00000000000000b2.deps")));
  ASSERT_TRUE(deps);
  EXPECT_EQ(deps->targets, (std::vector<std::string>{at(objectNamed("00000000000000b2-1")),
                                                     at(objectNamed("00000000000000b2-2")),
                                                     at(objectNamed("00000000000000b2-3"))}));
  EXPECT_EQ(deps->dependencies, (std::vector<std::string>{at("b/c.d"), at("b/d.d"), at("b/e.d")}));
  EXPECT_FALSE(fs::exists(at("debug/quarvex/app/00000000000000b2-1.deps")));
  EXPECT_EQ(run(inGroups(true), setup(true, 2)), "Nothing changed since the last build\n");
}

TEST_F(BuilderTest, ALibrarysGroupSplitsIntoPartsThatWriteItsObjectsPerModule) {
  sources_ = {"a.d", "b/c.d", "b/d.d"};
  for (const std::string& source : sources_) write(source, large("module x;"));
  build_plan::Build b = build(false);
  b.library = true;
  for (const std::string& source : sources_) b.relativeSourceEntries.push_back(native(source));
  const build_plan::Plan plan = build_plan::make(b, {{"00000000000000a1", {0}}, {"00000000000000b2", {1, 2}}});
  builder::Setup s = setup(false, 3);
  s.library = true;
  EXPECT_NE(run(plan, s).find("(in 2 parts)"), std::string::npos);
  // Each part writes its modules' objects in the group's folder, as the
  // group's call does; the final call archives the group's objects.
  const std::vector<std::string> final = splitCommandLine(compiler_.started.back());
  EXPECT_EQ(std::vector<std::string>(final.end() - 2, final.end()), plan.groups[1].objects);
  const std::vector<std::string> second = splitCommandLine(compiler_.started[2]);
  EXPECT_NE(std::find(second.begin(), second.end(), "-od" + plan.groups[1].object), second.end());
}

TEST_F(BuilderTest, EachGroupsMeasurementsAreKeptAndDecideTheNextSplit) {
  sources_ = {"a.d", "b/c.d", "b/d.d", "b/e.d"};
  write("a.d", large("takes 900 holds 20"));
  write("b/c.d", large("takes 400 holds 30"));
  write("b/d.d", large("takes 700 holds 70"));
  write("b/e.d", large("takes 500 holds 40"));
  run(inGroups(false), setup(false, 4));
  // The parts of a group: the sum of their durations, the largest peak.
  const std::string measured = at("debug/quarvex/app/groups.measured");
  EXPECT_EQ(played::readAll(measured), "quarvex measurements 1\n00000000000000a1 900 20971520\n"
                                       "00000000000000b2 1600 73400320\n");
  // Measured, the parts go where the time goes: b's group of 1.6 s is not
  // worth two, the other's sources is one.
  compiler_.started.clear();
  EXPECT_EQ(run(inGroups(false), setup(false, 4)).find("(in "), std::string::npos);
  std::ofstream(measured, std::ios::binary) << "quarvex measurements 1\n00000000000000a1 900 0\n"
                                               "00000000000000b2 2400 5242880\n";
  // A peak the system cannot tell leaves the one known.
  write("b/c.d", large("takes 800 holds 0"));
  write("b/d.d", large("takes 800 holds 0"));
  write("b/e.d", large("takes 800 holds 0"));
  EXPECT_NE(run(inGroups(false), setup(false, 3)).find("(in 2 parts)"), std::string::npos);
  EXPECT_EQ(played::readAll(measured), "quarvex measurements 1\n00000000000000a1 900 20971520\n"
                                       "00000000000000b2 2400 5242880\n");
}

TEST_F(BuilderTest, CallsStartOnlyWhileTheirExpectedPeaksFitOneAlways) {
  sources_ = {"a.d", "b/c.d", "c/d.d"};
  for (const std::string& source : sources_) write(source, "holds 100");
  const build_plan::Plan plan =
      build_plan::make(build(false), {{"00000000000000a1", {0}}, {"00000000000000b2", {1}}, {"00000000000000c3", {2}}});
  builder::Setup s = setup(false, 3);
  s.memory = 150u << 20;
  s.verbose = true;
  // Nothing measured yet: the calls start as if they took nothing.
  std::string out = run(plan, s);
  EXPECT_EQ(compiler_.mostAtOnce, 3u);
  EXPECT_EQ(out.find("waits for memory"), std::string::npos) << out;
  // Measured at 100 MiB each, one at a time fits; the one running frees its
  // memory when it ends.
  compiler_.mostAtOnce = 0;
  out = run(plan, s);
  EXPECT_EQ(compiler_.mostAtOnce, 1u);
  EXPECT_NE(out.find(native("b/c.d") + ": waits for memory (100M needed, 50M free)\n"), std::string::npos) << out;
  EXPECT_NE(out.find(native("c/d.d") + ": waits for memory (100M needed, 50M free)\n"), std::string::npos) << out;
  // One call always runs, however large.
  s.memory = 10u << 20;
  compiler_.started.clear();
  EXPECT_FALSE(run(plan, s).empty());
  EXPECT_EQ(compiler_.started.size(), 4u);
  EXPECT_EQ(compiler_.mostAtOnce, 1u);
}

TEST_F(BuilderTest, ASplitGroupsCacheEntryServesItWholeAndTheOtherWayRound) {
  sources_ = {"a.d", "b/c.d", "b/d.d", "b/e.d"};
  for (const std::string& source : sources_) write(source, large("module x;"));
  // A clean build with the cache, as many calls at once as given.
  const auto cleanBuild = [this](unsigned atOnce) {
    fs::remove_all(at("debug"));
    fs::create_directories(at("debug/quarvex/app"));
    build_cache::Setup c;
    c.folder = at("cache");
    c.program = "dmd";
    c.compiler = at("dmd");
    c.reportLine = "dmd -v";
    c.outputOf = [](const std::string&) { return std::string(); };
    c.currentFolder = root_;
    build_cache::Cache cache(c);
    builder::Setup s = setup(false, atOnce);
    s.cache = &cache;
    compiler_.started.clear();
    return run(inGroups(true, true), s);
  };
  EXPECT_NE(cleanBuild(4).find("(in 3 parts)"), std::string::npos);
  // Found whole by a build that would not cut it: its parts' objects linked.
  std::string out = cleanBuild(2);
  const std::string cache = platform::canonicalPath(at("cache")).value_or("?");
  EXPECT_NE(out.find("Cache: 2 of 2 groups found in " + cache), std::string::npos) << out;
  const std::string block = " and 2 more (from the cache)\ncompiled c.d\ncompiled d.d\ncompiled e.d\n";
  EXPECT_NE(out.find("] " + native("b/c.d") + block), std::string::npos) << out;
  ASSERT_EQ(compiler_.started.size(), 1u);
  std::vector<std::string> final = splitCommandLine(compiler_.started[0]);
  EXPECT_EQ(final.back(), at(objectNamed("00000000000000b2-3")));
  EXPECT_TRUE(fs::exists(at(objectNamed("00000000000000b2-3"))));

  // And the other way round: compiled whole, found by a build that would
  // cut it.
  write("b/d.d", large("module d;"));
  EXPECT_EQ(cleanBuild(1).find("(in "), std::string::npos);
  out = cleanBuild(4);
  EXPECT_NE(out.find("Cache: 2 of 2 groups found"), std::string::npos) << out;
  ASSERT_EQ(compiler_.started.size(), 1u);
  final = splitCommandLine(compiler_.started[0]);
  EXPECT_EQ(final.back(), at(objectNamed("00000000000000b2")));
}

TEST_F(BuilderTest, WhatRunsBeforeTheCallsRunsOnlyWhenOneIsToRunAndIsSeenByTheirRecords) {
  for (const std::string& source : sources_) write(source, "module x;");
  builder::Setup s = setup(true);
  std::vector<Strings> asked;  // the labels of the calls it was given, each time
  bool editA = false;
  s.beforeCalls = [&](const std::vector<const build_plan::Call*>& toRun) {
    Strings labels;
    for (const build_plan::Call* call : toRun) labels.push_back(call->label);
    asked.push_back(labels);
    // What it writes is an input like any other.
    if (editA) write("a.d", "module a; int edited;");
    return true;
  };
  run(inGroups(true), s);
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0], (Strings{"a.d", native("b/c.d") + " and 1 more", native("debug/app")}));
  EXPECT_EQ(run(inGroups(true), s), "Nothing changed since the last build\n");
  EXPECT_EQ(asked.size(), 1u);

  // One group to build; what runs first edits the other group's source,
  // whose record held when it was asked: that group compiles too.
  write("b/d.d", "module d; int x;");
  editA = true;
  s.verbose = true;
  const std::string out = run(inGroups(true), s);
  ASSERT_EQ(asked.size(), 2u);
  EXPECT_EQ(asked[1], (Strings{native("b/c.d") + " and 1 more", native("debug/app")}));
  EXPECT_NE(out.find("Compiling 2 groups"), std::string::npos) << out;
  // The reasons come from the check after it, once.
  EXPECT_EQ(out.find(native("b/c.d") + " and 1 more: "), out.rfind(native("b/c.d") + " and 1 more: ")) << out;
  EXPECT_NE(out.find("a.d: " + at("a.d") + " changed"), std::string::npos) << out;

  // False stops the build before any call starts.
  write("b/d.d", "module d; int y;");
  const std::size_t started = compiler_.started.size();
  s.beforeCalls = [](const std::vector<const build_plan::Call*>&) { return false; };
  builder::Outcome outcome;
  EXPECT_EQ(run(inGroups(true), s, &outcome), "");
  EXPECT_TRUE(outcome.failed);
  EXPECT_EQ(compiler_.started.size(), started);
}

}  // namespace
