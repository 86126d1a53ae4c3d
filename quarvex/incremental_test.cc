#include "incremental.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "build_record.h"
#include "error.h"
#include "import_probes.h"
#include "platform_files.h"
#include "platform_types.h"
#include "test_folder.h"

namespace {

namespace fs = std::filesystem;

constexpr char kSep = platform::kPathSeparator;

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

TEST_F(IncrementalFsTest, AnInputDatedInTheFutureIsNamedAndNotWaitedFor) {
  platform::writeFile(at("ahead.d"), "");
  platform::writeFile(at("soon.d"), "");
  platform::writeFile(at("now.d"), "");
  const auto now = fs::file_time_type::clock::now();
  fs::last_write_time(at("ahead.d"), now + std::chrono::hours(1));
  // Less than a second ahead: a clock that differs a little, nothing to say.
  fs::last_write_time(at("soon.d"), now + std::chrono::milliseconds(300));
  incremental::KnownInputs inputs = known({at("now.d"), at("ahead.d"), at("missing.d")});
  const auto before = std::chrono::steady_clock::now();
  const std::vector<incremental::FutureDated> dated = incremental::settleInputs(inputs, at("stamp"), root_);
  EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(250));
  ASSERT_EQ(dated.size(), 1u);
  EXPECT_EQ(dated[0].path, at("ahead.d"));
  // Whole seconds, from a clock that may lag the one that dated the file.
  EXPECT_GE(dated[0].seconds, 3598);
  EXPECT_LE(dated[0].seconds, 3600);
  // Written just now, the other input was waited for all the same.
  const std::optional<std::int64_t> start = incremental::startTime(at("stamp"));
  ASSERT_TRUE(start);
  EXPECT_LT(platform::fileInfo(at("now.d"))->stamp.changeTime, *start);

  incremental::KnownInputs soon = known({at("soon.d")});
  EXPECT_TRUE(incremental::settleInputs(soon, at("stamp"), root_).empty());
}

// A name as the compilers write it into their list of imports.
std::string listed(const std::string& path) {
  std::string out;
  for (const char c : path) {
    if (c == '\\' || c == '(' || c == ')') out.push_back('\\');
    out.push_back(c);
  }
  return out;
}

TEST_F(IncrementalFsTest, AFileWhereTheCompilerLookedAndFoundNoneBuildsAgain) {
  for (const char* dir : {"override", "vendor", "views"}) fs::create_directories(at(dir));
  const auto in = [this](const std::string& relative) {
    std::string path = relative;
    for (char& c : path) c = c == '/' ? kSep : c;
    return at(path);
  };
  for (const char* file : {"dmd", "a.d", "vendor/cfg.d", "views/v.txt"}) platform::writeFile(in(file), file);
  const build_record::Invocation inv = incremental::invocation("dmd a.d", "", at("dmd"));
  const std::string record = at("a.done");
  const std::string deps = at("a.deps");
  const std::string imports = at("a.imports");
  const import_probes::Folders folders = import_probes::foldersOf(
      {"-I" + at("override"), "-I" + at("vendor"), "-J" + at("views")}, root_, platform::kWindowsPathRules);
  incremental::settleInputs(known({at("dmd"), at("a.d"), in("vendor/cfg.d"), in("views/v.txt")}), deps);
  const auto build = [&](bool listsImports) {
    const incremental::TrackedBuild call(record, deps, imports, nullptr);
    EXPECT_FALSE(fs::exists(imports)) << "the last list stays behind";
    platform::writeFile(at("app"), "program");
    platform::writeFile(deps, at("app") + ": \\\n  " + at("a.d") + " \\\n  " + in("vendor/cfg.d") + " \\\n  " +
                                  in("views/v.txt") + "\n");
    if (listsImports) {
      const std::string importer = "a (" + listed(at("a.d")) + ") : private : ";
      platform::writeFile(imports,
                          importer + "b.extra (?\?\?)\n" + importer + "cfg (" + listed(in("vendor/cfg.d")) + ")\n");
    }
    call.succeeded(inv, {at("a.d")}, {}, {folders, nullptr});
  };
  // A compiler that wrote no list of imports leaves no record.
  build(false);
  EXPECT_FALSE(fs::exists(record));
  build(true);
  ASSERT_TRUE(fs::exists(record));
  incremental::KnownInputs checked;
  EXPECT_TRUE(incremental::nothingChanged(record, inv, {}, checked));

  const struct {
    const char* name;
    const char* added;
    const char* changed;  // what the answer names
  } cases[] = {
      {"the probed module, where the call runs", "b/extra.d", "b/extra.d"},
      {"the probed module as a package, in an import folder", "vendor/b/extra/package.d", "vendor/b/extra/package.d"},
      {"the found module, in an earlier import folder", "override/cfg.di", "override/cfg.di"},
      {"a file in a -J folder", "views/feature.txt", "views"},
      {"a module after the one found, in its folder", "vendor/cfg.di", nullptr},
      {"a module of another name", "override/other.d", nullptr},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path added = in(c.added);
    fs::create_directories(added.parent_path());
    platform::writeFile(added.string(), "");
    std::string why;
    EXPECT_EQ(incremental::nothingChanged(record, inv, {}, checked, &why), c.changed == nullptr);
    if (c.changed != nullptr) {
      EXPECT_EQ(why, in(c.changed) + " changed");
    }
    fs::remove(added);
    // Gone again, it changes nothing, whatever the folders' times say.
    EXPECT_TRUE(incremental::nothingChanged(record, inv, {}, checked));
  }

  // A name the -J folder gained during the call may have come after the
  // compiler looked: no record, though nothing the call read lies there.
  // (The folder's last change, above, a tick of the clock before the start.)
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  const incremental::Wave wave = incremental::begin(checked, {{record, deps, imports}}, root_, true);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  platform::writeFile(in("views/late.txt"), "");
  platform::writeFile(deps, at("app") + ": \\\n  " + at("a.d") + "\n");
  platform::writeFile(imports, "");
  wave.calls.front().succeeded(inv, {at("a.d")}, {}, {folders, nullptr});
  EXPECT_FALSE(fs::exists(record));
}

// A build of src/pa/m.d and of views/v.txt, which only the compiler knows to
// read: the record is kept when nothing on their way changed during the call,
// and not when a folder there was swapped for another or written into.
TEST(IncrementalFolderTest, ARecordIsKeptOnlyWhenNoFolderOnTheWayOfAnInputChangedDuringTheCall) {
  // A path below the project folder, written with '/'.
  using In = std::function<std::string(const std::string&)>;
  struct Case {
    const char* name;
    std::function<void(const In&)> duringTheCall;
    bool kept;
  };
  const auto swap = [](const In& in, const std::string& folder) {
    fs::rename(in(folder), in(folder + ".new"));
    fs::rename(in(folder + ".old"), in(folder));
  };
  const Case cases[] = {
      {"nothing", [](const In&) {}, true},
      {"a file written beside the project's own files", [](const In& in) { platform::writeFile(in("notes.txt"), "x"); },
       true},
      {"the source's folder swapped for an older copy", [&](const In& in) { swap(in, "src/pa"); }, false},
      {"a folder above it swapped", [&](const In& in) { swap(in, "src"); }, false},
      {"the folder of what only the compiler read swapped", [&](const In& in) { swap(in, "views"); }, false},
      {"a file written into the source's folder", [](const In& in) { platform::writeFile(in("src/pa/gen.d"), ""); },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const TestFolder folder("qx-inc-swap-");
    const std::string root = folder.path().string();
    const In in = [&root](const std::string& relative) {
      std::string path = root;
      path.push_back(kSep);
      for (const char ch : relative) path.push_back(ch == '/' ? kSep : ch);
      return path;
    };
    for (const char* dir : {"src/pa", "src.old/pa", "src/pa.old", "views", "views.old", "state"}) {
      fs::create_directories(in(dir));
    }
    for (const char* file : {"dmd", "src/pa/m.d", "src/pa.old/m.d", "src.old/pa/m.d", "views/v.txt", "views.old/v.txt"}) {
      platform::writeFile(in(file), file);
    }
    const std::string source = in("src/pa/m.d");
    const std::string view = std::string("views") + kSep + "v.txt";
    const build_record::Invocation inv = incremental::invocation("dmd m.d", "", in("dmd"));
    const std::string record = in("state/quarvex.done");
    const std::string deps = in("state/quarvex.deps");
    const std::string before = platform::currentDirectory();
    // The compiler's current directory, which a relative input is below.
    platform::changeDirectory(root);
    incremental::KnownInputs inputs = known({in("dmd"), source});
    EXPECT_TRUE(incremental::settleInputs(inputs, deps, root).empty());
    {
      const incremental::TrackedBuild build(record, deps, inputs);
      // Past a tick of the clock, as a compiler that works a while.
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      platform::writeFile(in("app"), "program");
      platform::writeFile(deps, in("app") + ": \\\n  " + source + " \\\n  " + view + "\n");
      c.duringTheCall(in);
      build.succeeded(inv, {source}, {});
    }
    platform::changeDirectory(before);
    EXPECT_EQ(fs::exists(record), c.kept);
  }
}

}  // namespace
