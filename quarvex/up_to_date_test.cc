#include "up_to_date.h"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

#include "platform_types.h"

namespace {

using build_record::Invocation;
using build_record::Record;
using platform::FileInfo;
using platform::FileStamp;
using Strings = std::vector<std::string>;

constexpr std::int64_t kStart = 1000;

FileInfo file(std::uint64_t size, std::int64_t time) { return {FileInfo::Kind::file, {size, time}}; }
FileInfo directory() { return {FileInfo::Kind::directory, {}}; }

// A file system of a few entries; paths in `unreadable` cannot be queried.
struct Files {
  std::map<std::string, FileInfo> entries;
  std::set<std::string> unreadable;

  up_to_date::Query query() const {
    return [this](const std::vector<std::string>& paths) {
      std::vector<std::optional<FileInfo>> infos;
      for (const std::string& path : paths) {
        const auto it = entries.find(path);
        if (unreadable.contains(path)) {
          infos.emplace_back();
        } else {
          infos.emplace_back(it == entries.end() ? FileInfo{} : it->second);
        }
      }
      return infos;
    };
  }
};

Invocation invocation() { return {"dmd -makedeps=debug/quarvex.deps -of./debug/app a.d", "", "L", std::nullopt, "dmd"}; }

// The state right after a good build of a.d (importing b.d and reading
// v.txt), linked with lib/x.a; kernel32.lib stands on the command line but
// is no file here.
Files builtState() {
  Files f;
  f.entries = {
      {"dmd", file(5000, 10)},       {"./debug/app", file(700, 1500)}, {"a.d", file(10, 900)},
      {"b.d", file(20, 800)},        {"v.txt", file(3, 999)},          {"lib/x.a", file(40, 100)},
      {"views", directory()},
  };
  return f;
}

const Strings kNamed = {"lib/x.a", "kernel32.lib", "views"};

Record builtRecord() {
  const std::optional<Record> r = up_to_date::recordBuild(
      invocation(), kStart, {{"./debug/app"}, {"a.d", "b.d", "v.txt"}}, {"a.d"}, kNamed, builtState().query());
  if (!r) throw std::logic_error("the built state gives no record");
  return *r;
}

TEST(UpToDateTest, NamedFilesAreTheLinkedItemsAndEveryResponseFile) {
  struct Case {
    const char* compileFlag;
    const char* libFiles;
    const char* extraObjs;
    Strings files;
  };
  const Case cases[] = {
      {"", "", "", {}},
      {"-w -Isrc", "comctl32.lib  lib\\x.lib", "res\\calc.res", {"comctl32.lib", "lib\\x.lib", "res\\calc.res"}},
      // Split as the compiler's command line is: quotes hold a blank.
      {"", "\"my libs/a.lib\" -L-lz", "", {"my libs/a.lib", "-L-lz"}},
      {"-w @flags.rsp @\"more flags.rsp\"", "@libs.rsp", "", {"flags.rsp", "more flags.rsp", "libs.rsp"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.compileFlag) + "|" + c.libFiles + "|" + c.extraObjs);
    EXPECT_EQ(up_to_date::namedFiles(c.compileFlag, c.libFiles, c.extraObjs), c.files);
  }
}

TEST(UpToDateTest, NamedFilesAlsoStandWhereTheLinkerLooksAlongLib) {
  struct Case {
    const char* libFiles;
    const char* extraObjs;
    const char* lib;
    bool windows;
    Strings files;
  };
  const Case cases[] = {
      {"x.lib", "", "c:\\dmd\\lib;c:\\dm\\lib\\", true, {"x.lib", "c:\\dmd\\lib\\x.lib", "c:\\dm\\lib\\x.lib"}},
      // Quotes in an entry and empty entries, as in PATH; relative paths are
      // looked for along LIB as well, absolute ones and switches are not.
      {"sub\\x.lib c:\\abs\\y.lib \\root.lib //share/z.lib -L-lz", "a.obj", "\"c:\\my libs\";;d:\\l", true,
       {"sub\\x.lib", "c:\\my libs\\sub\\x.lib", "d:\\l\\sub\\x.lib", "c:\\abs\\y.lib", "\\root.lib", "//share/z.lib",
        "-L-lz", "a.obj", "c:\\my libs\\a.obj", "d:\\l\\a.obj"}},
      {"libx.a /abs/liby.a", "", "/usr/local/lib:/usr/lib", false,
       {"libx.a", "/usr/local/lib/libx.a", "/usr/lib/libx.a", "/abs/liby.a"}},
      // A response file is the compiler's to read, from where it runs.
      {"@libs.rsp", "", "/usr/lib", false, {"libs.rsp"}},
      {"x.lib", "", "", true, {"x.lib"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.libFiles) + "|" + c.extraObjs + "|" + c.lib);
    const search_path::Rules rules = c.windows ? search_path::windowsRules(nullptr) : search_path::posixRules();
    EXPECT_EQ(up_to_date::namedFiles("", c.libFiles, c.extraObjs, up_to_date::LibraryPath{c.lib, rules}), c.files);
  }
}

TEST(UpToDateTest, RecordsTheCompilerTheOutputsAndEveryInputOnce) {
  const Record r = builtRecord();
  EXPECT_EQ(r.invocation, invocation());
  EXPECT_EQ(r.start, kStart);
  EXPECT_EQ(r.compiler, (FileStamp{5000, 10}));
  EXPECT_EQ(r.outputs, (std::vector<build_record::StampedFile>{{"./debug/app", {700, 1500}}}));
  // The source a.d is listed by the compiler already; of the named files only
  // the one that is a file counts.
  EXPECT_EQ(r.inputs, (std::vector<build_record::StampedFile>{
                          {"a.d", {10, 900}}, {"b.d", {20, 800}}, {"v.txt", {3, 999}}, {"lib/x.a", {40, 100}}}));
}

TEST(UpToDateTest, RecordsNothingWhenARequiredFileIsNotThere) {
  struct Case {
    const char* name;
    std::function<void(Files&)> change;
  };
  const Case cases[] = {
      {"compiler missing", [](Files& f) { f.entries.erase("dmd"); }},
      {"compiler is a directory", [](Files& f) { f.entries["dmd"] = directory(); }},
      {"output missing", [](Files& f) { f.entries.erase("./debug/app"); }},
      {"listed input missing", [](Files& f) { f.entries.erase("v.txt"); }},
      {"listed input unreadable", [](Files& f) { f.unreadable.insert("b.d"); }},
      {"named file unreadable", [](Files& f) { f.unreadable.insert("kernel32.lib"); }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Files f = builtState();
    c.change(f);
    EXPECT_FALSE(up_to_date::recordBuild(invocation(), kStart, {{"./debug/app"}, {"a.d", "b.d", "v.txt"}}, {"a.d"},
                                         kNamed, f.query()));
  }
}

TEST(UpToDateTest, SkipsOnlyWhenNothingTheBuildUsedHasChanged) {
  struct Case {
    const char* name;
    std::function<void(Files&, Invocation&)> change;
    bool upToDate;
  };
  const Case cases[] = {
      {"nothing changed", [](Files&, Invocation&) {}, true},
      {"a named item that is a folder", [](Files& f, Invocation&) { f.entries["kernel32.lib"] = directory(); },
       true},
      {"command line", [](Files&, Invocation& i) { i.commandLine += " b.d"; }, false},
      {"response file content", [](Files&, Invocation& i) { i.responseFile = "-g\n"; }, false},
      {"LIB", [](Files&, Invocation& i) { i.lib = "L2"; }, false},
      {"DFLAGS set, if empty", [](Files&, Invocation& i) { i.dflags = ""; }, false},
      {"compiler path", [](Files& f, Invocation& i) {
         i.compiler = "/usr/bin/dmd";
         f.entries[i.compiler] = f.entries["dmd"];
       }, false},
      {"compiler replaced by one of another size", [](Files& f, Invocation&) { f.entries["dmd"] = file(5001, 10); },
       false},
      {"compiler replaced by an older copy", [](Files& f, Invocation&) { f.entries["dmd"] = file(5000, 9); }, false},
      {"compiler gone", [](Files& f, Invocation&) { f.entries.erase("dmd"); }, false},
      {"output deleted", [](Files& f, Invocation&) { f.entries.erase("./debug/app"); }, false},
      {"output rewritten by another build", [](Files& f, Invocation&) { f.entries["./debug/app"] = file(700, 1600); },
       false},
      {"output unreadable", [](Files& f, Invocation&) { f.unreadable.insert("./debug/app"); }, false},
      {"input touched", [](Files& f, Invocation&) { f.entries["b.d"] = file(20, 2000); }, false},
      {"input replaced by an older file", [](Files& f, Invocation&) { f.entries["b.d"] = file(20, 700); }, false},
      {"input grew, time kept", [](Files& f, Invocation&) { f.entries["b.d"] = file(21, 800); }, false},
      {"input deleted", [](Files& f, Invocation&) { f.entries.erase("v.txt"); }, false},
      {"input became a directory", [](Files& f, Invocation&) { f.entries["v.txt"] = directory(); }, false},
      {"input unreadable", [](Files& f, Invocation&) { f.unreadable.insert("a.d"); }, false},
      {"recorded library touched", [](Files& f, Invocation&) { f.entries["lib/x.a"] = file(40, 1200); }, false},
      {"named item became a file", [](Files& f, Invocation&) { f.entries["kernel32.lib"] = file(1, 1); }, false},
      {"named item unreadable", [](Files& f, Invocation&) { f.unreadable.insert("kernel32.lib"); }, false},
  };
  const Record last = builtRecord();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Files f = builtState();
    Invocation next = invocation();
    c.change(f, next);
    EXPECT_EQ(up_to_date::upToDate(last, next, kNamed, f.query()), c.upToDate);
  }
}

TEST(UpToDateTest, AnyPartOfAStampChangedAloneRebuilds) {
  // Every part set, all of them before the start.
  const FileStamp full{20, 800, 850, 7, 4242};
  struct Case {
    const char* name;
    std::function<void(FileStamp&)> change;
    bool upToDate;
  };
  const Case cases[] = {
      {"all equal", [](FileStamp&) {}, true},
      {"size", [](FileStamp& s) { ++s.size; }, false},
      // An edit whose old time was put back (touch -r, cp -p) still changes
      // the change time; both stay before the start here.
      {"modification time", [](FileStamp& s) { s.time = 700; }, false},
      {"change time", [](FileStamp& s) { s.changeTime = 900; }, false},
      // Another file renamed over it, with the same size and times.
      {"volume", [](FileStamp& s) { s.volume = 8; }, false},
      {"file index", [](FileStamp& s) { s.index = 4243; }, false},
  };
  for (const char* path : {"b.d", "dmd", "./debug/app"}) {
    Files built = builtState();
    built.entries[path] = {FileInfo::Kind::file, full};
    const std::optional<Record> last = up_to_date::recordBuild(
        invocation(), kStart, {{"./debug/app"}, {"a.d", "b.d", "v.txt"}}, {"a.d"}, kNamed, built.query());
    ASSERT_TRUE(last);
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(path) + ": " + c.name);
      Files now = built;
      c.change(now.entries[path].stamp);
      EXPECT_EQ(up_to_date::upToDate(*last, invocation(), kNamed, now.query()), c.upToDate);
    }
  }
}

TEST(UpToDateTest, AnInputOrTheCompilerChangedAtOrAfterTheStartIsRebuilt) {
  // Replaced while the compiler ran, each was recorded as it is now, not as
  // the build read it.
  for (const char* path : {"v.txt", "dmd"}) {
    for (const std::int64_t changed : {kStart - 1, kStart, kStart + 1}) {
      SCOPED_TRACE(std::string(path) + " changed at " + std::to_string(changed - kStart));
      Files f = builtState();
      f.entries[path].stamp.changeTime = changed;
      const std::optional<Record> last = up_to_date::recordBuild(
          invocation(), kStart, {{"./debug/app"}, {"a.d", "b.d", "v.txt"}}, {"a.d"}, kNamed, f.query());
      ASSERT_TRUE(last);
      EXPECT_EQ(up_to_date::upToDate(*last, invocation(), kNamed, f.query()), changed < kStart);
    }
  }
}

TEST(UpToDateTest, TheInputPathsAreThoseOfTheRecord) {
  EXPECT_EQ(up_to_date::inputPaths(builtRecord()), (Strings{"a.d", "b.d", "v.txt", "lib/x.a"}));
}

TEST(UpToDateTest, AnInputStampedAtOrAfterTheStartIsRebuilt) {
  // Written while the compiler ran: it may have read the old content.
  for (const std::int64_t time : {kStart - 1, kStart, kStart + 1}) {
    SCOPED_TRACE(time);
    Files f = builtState();
    f.entries["v.txt"] = file(3, time);
    const std::optional<Record> last = up_to_date::recordBuild(
        invocation(), kStart, {{"./debug/app"}, {"a.d", "b.d", "v.txt"}}, {"a.d"}, kNamed, f.query());
    ASSERT_TRUE(last);
    EXPECT_EQ(up_to_date::upToDate(*last, invocation(), kNamed, f.query()), time < kStart);
  }
}

// touch -d, or an archive from a machine whose clock runs ahead: a
// modification time later than the moment the stamps were taken was set by
// a program, and the change time alone tells when the file changed.
TEST(UpToDateTest, AModificationTimeInTheFutureAloneDoesNotRebuildOnceRecorded) {
  constexpr std::int64_t kTaken = kStart + 500;
  constexpr std::int64_t kFuture = kTaken + up_to_date::kFutureSlack;
  struct Case {
    const char* name;
    std::int64_t time;
    std::int64_t changeTime;
    bool upToDate;
  };
  const Case cases[] = {
      {"dated past the moment the stamps were taken", kFuture, kStart - 1, true},
      {"dated an hour past it", kFuture + 3600 * platform::kTicksPerSecond, kStart - 1, true},
      // Within the second after it, as a write during the build could be,
      // where another clock stamps it.
      {"dated just before that moment", kFuture - 1, kStart - 1, false},
      {"dated at the start", kStart, kStart - 1, false},
      {"dated in the future, and changed during the build", kFuture, kStart, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Files f = builtState();
    f.entries["v.txt"] = {FileInfo::Kind::file, {3, c.time, c.changeTime}};
    std::optional<Record> last = up_to_date::recordBuild(
        invocation(), kStart, {{"./debug/app"}, {"a.d", "b.d", "v.txt"}}, {"a.d"}, kNamed, f.query());
    ASSERT_TRUE(last);
    last->taken = kTaken;
    EXPECT_EQ(up_to_date::upToDate(*last, invocation(), kNamed, f.query()), c.upToDate);
    // A record that does not say when its stamps were taken judges as before.
    last->taken = std::numeric_limits<std::int64_t>::max();
    EXPECT_EQ(up_to_date::upToDate(*last, invocation(), kNamed, f.query()), c.time < kStart && c.changeTime < kStart);
  }
  EXPECT_EQ(up_to_date::futureFrom(std::numeric_limits<std::int64_t>::max() - 1),
            std::numeric_limits<std::int64_t>::max());
}

TEST(UpToDateTest, TheFoldersOnAPathAreThoseBelowTheProjectFolder) {
  struct Case {
    const char* path;
    const char* root;
    bool windows;
    Strings folders;
  };
  const Case cases[] = {
      {"/w/p/src/pa/m.d", "/w/p", false, {"/w/p/src", "/w/p/src/pa"}},
      {"/w/p/app.d", "/w/p", false, {}},
      {"/w/p", "/w/p", false, {}},
      // Relative: the compiler's current directory is the project folder.
      {"views/v.txt", "/w/p", false, {"views"}},
      {"./views//sub/v.txt", "/w/p", false, {"./views", "./views//sub"}},
      {"v.txt", "/w/p", false, {}},
      // Outside the project, or not surely inside it.
      {"/w/pa/m.d", "/w/p", false, {}},
      {"/usr/include/d/std/stdio.d", "/w/p", false, {}},
      {"../lib/x.d", "/w/p", false, {}},
      {"/w/p/src/../../x/y.d", "/w/p", false, {}},
      {"src/..", "/w/p", false, {}},
      {"/src/a.d", "/", false, {"/src"}},
      // A backslash is a letter on POSIX, a separator on Windows.
      {"/w/p/src\\a.d", "/w/p", false, {}},
      {"C:\\p\\src\\gen/a.d", "C:\\p", true, {"C:\\p\\src", "C:\\p\\src\\gen"}},
      {"gen\\a.d", "C:\\p", true, {"gen"}},
      {"D:\\p\\src\\a.d", "C:\\p", true, {}},
      {"\\\\server\\share\\p\\src\\a.d", "\\\\server\\share\\p", true, {"\\\\server\\share\\p\\src"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " in " + c.root);
    EXPECT_EQ(up_to_date::foldersOnPath(c.path, c.root, c.windows), c.folders);
  }
  // Each folder once, in the order first met.
  EXPECT_EQ(up_to_date::foldersOnPaths({"/w/p/a/x.d", "/w/p/a/y.d", "/w/p/b/z.d", "/w/p/a/b/w.d", "views/v"}, "/w/p",
                                       false),
            (Strings{"/w/p/a", "/w/p/b", "/w/p/a/b", "views"}));
}

// A record made right after a call, of a.d and src/pa/m.d below the project
// folder /w/p, and of an import outside it.
Record madeRecord() {
  Record r;
  r.invocation = invocation();
  r.start = kStart;
  r.compiler = {5000, 10, 10, 1, 1};
  r.inputs = {{"/w/p/a.d", {10, 900, 900, 1, 2}},
              {"/w/p/src/pa/m.d", {20, 800, 800, 1, 3}},
              {"/usr/include/d/object.d", {30, 100, 100, 2, 4}}};
  return r;
}

platform::FolderStamp folder(std::uint64_t index, std::int64_t changeTime) {
  return {{{1, index, 0}, changeTime}, std::nullopt};
}

TEST(UpToDateTest, ARecordIsNotKeptWhenWhatTheCompilerReadChangedDuringTheBuild) {
  using Folders = std::map<std::string, std::optional<platform::FolderStamp>>;
  // What the run found before the start.
  const auto before = [] {
    up_to_date::BeforeStart b;
    const Record r = madeRecord();
    b.files[r.invocation.compiler] = FileInfo{FileInfo::Kind::file, r.compiler};
    for (const build_record::StampedFile& input : r.inputs) b.files[input.path] = FileInfo{FileInfo::Kind::file, input.stamp};
    b.folders = {{"/w/p/src", folder(10, 700)}, {"/w/p/src/pa", folder(11, 700)}};
    return b;
  };
  struct Case {
    const char* name;
    std::function<void(Record&, up_to_date::BeforeStart&, Folders&)> change;
    bool changed;
  };
  const Case cases[] = {
      {"nothing changed", [](Record&, up_to_date::BeforeStart&, Folders&) {}, false},
      {"a source replaced by an older copy with its times",
       [](Record& r, up_to_date::BeforeStart&, Folders&) { r.inputs[1].stamp = {20, 700, 700, 1, 9}; }, true},
      {"the compiler replaced", [](Record& r, up_to_date::BeforeStart&, Folders&) { r.compiler.index = 9; }, true},
      {"an input outside the project replaced",
       [](Record& r, up_to_date::BeforeStart&, Folders&) { r.inputs[2].stamp.index = 9; }, true},
      {"an input missing before the start",
       [](Record& r, up_to_date::BeforeStart& b, Folders&) { b.files[r.inputs[0].path] = FileInfo{}; }, true},
      {"an input not known before the start",
       [](Record& r, up_to_date::BeforeStart& b, Folders&) { b.files.erase(r.inputs[1].path); }, false},
      {"its folder swapped for an older copy (mv)",
       [](Record&, up_to_date::BeforeStart&, Folders& now) { now["/w/p/src/pa"] = folder(12, 1200); }, true},
      {"a folder above it moved away and back",
       [](Record&, up_to_date::BeforeStart&, Folders& now) { now["/w/p/src"] = folder(10, 1200); }, true},
      {"its folder gone", [](Record&, up_to_date::BeforeStart&, Folders& now) { now["/w/p/src/pa"].reset(); }, true},
      {"a link on its path pointed elsewhere",
       [](Record&, up_to_date::BeforeStart& b, Folders& now) {
         b.folders["/w/p/src/pa"]->linkTarget = platform::EntryStamp{{1, 20, 0}, 600};
         now["/w/p/src/pa"] = b.folders["/w/p/src/pa"];
         now["/w/p/src/pa"]->linkTarget->id.index = 21;
       },
       true},
      {"a folder not known before, untouched since before the start",
       [](Record&, up_to_date::BeforeStart& b, Folders&) { b.folders.erase("/w/p/src/pa"); }, false},
      {"a folder not known before, renamed into place during the build",
       [](Record&, up_to_date::BeforeStart& b, Folders& now) {
         b.folders.erase("/w/p/src/pa");
         now["/w/p/src/pa"] = folder(12, kStart);
       },
       true},
      {"a link not known before, its folder changed during the build",
       [](Record&, up_to_date::BeforeStart& b, Folders& now) {
         b.folders.erase("/w/p/src/pa");
         now["/w/p/src/pa"]->linkTarget = platform::EntryStamp{{1, 20, 0}, kStart + 5};
       },
       true},
      // Builds, editors and other programs write there all the time.
      {"the project folder itself changed", [](Record&, up_to_date::BeforeStart&, Folders& now) {
         now["/w/p"] = folder(1, 1200);
       }, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Record made = madeRecord();
    up_to_date::BeforeStart b = before();
    Folders now(b.folders.begin(), b.folders.end());
    c.change(made, b, now);
    Strings asked;
    const up_to_date::FolderQuery query = [&](const Strings& paths) {
      asked.insert(asked.end(), paths.begin(), paths.end());
      std::vector<std::optional<platform::FolderStamp>> stamps;
      for (const std::string& path : paths) stamps.push_back(now.contains(path) ? now[path] : std::nullopt);
      return stamps;
    };
    EXPECT_EQ(up_to_date::changedDuringBuild(made, b, "/w/p", false, query), c.changed);
    // Only the folders of the project that hold the record's inputs.
    for (const std::string& path : asked) EXPECT_TRUE(path == "/w/p/src" || path == "/w/p/src/pa") << path;
  }
}

}  // namespace
