/*
 * Runs the platform file functions on real entries on disk and checks what they return, throw and
 * leave behind. The tests share a fixture that turns short names into paths under its temporary
 * folder; a test builds files, folders and links there and compares the result with a fixed value,
 * with std::filesystem, or with a second platform function asked the same question.
 * kWindowsPathRules picks another expected value, or ends a test early, where Windows differs or
 * links need a privilege. Tests on times either set a file's time well into the past or wait for
 * the file system's clock to move, since two writes within one tick look alike.
 */
#include "platform_files.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "error.h"
#include "platform_types.h"
#include "test_folder.h"

namespace {

namespace fs = std::filesystem;

// GoogleTest builds a new fixture object for each test, so names such as f and d can be used again
// from test to test.
class PlatformFileTest : public testing::Test {
 protected:
  std::string at(const std::string& name) const { return (dir_.path() / name).string(); }
  // Binary mode keeps \r\n and NUL bytes as they are on disk. A file that cannot be opened also
  // reads as an empty string, so a test that cares about existence must check it separately.
  std::string contents(const std::string& name) const {
    std::ifstream in(at(name), std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  TestFolder dir_{"qx-pf-"};
};

TEST_F(PlatformFileTest, WriteFileCreatesOrReplacesTheWholeFile) {
  // The 3145735 bytes are no multiple of a power-of-two block, so a write that dropped its last
  // partial block would show. Writing the longest text first also means that a later write which
  // failed to truncate would leave a tail behind.
  const std::string big(3 * 1024 * 1024 + 7, 'x');
  platform::writeFile(at("f"), big);
  EXPECT_EQ(contents("f"), big);
  // The length 8 is given because a plain literal would end at its NUL: five letters, the NUL, \r
  // and \n.
  platform::writeFile(at("f"), std::string("short\0\r\n", 8));
  EXPECT_EQ(contents("f"), std::string("short\0\r\n", 8));
  platform::writeFile(at("f"), "");
  // An empty text must still leave a file, and contents() could not tell that from a missing one.
  EXPECT_TRUE(fs::exists(at("f")));
  EXPECT_EQ(fs::file_size(at("f")), 0u);
}

TEST_F(PlatformFileTest, WriteFileFailureNamesThePath) {
  struct Case {
    std::string path;
    std::string reason;
  };
  fs::create_directories(at("folder"));
  // The first path lacks its parent folder, which Windows reports with a reason of its own. The
  // last holds a NUL inside the name and must be refused whole, not cut short where a C string
  // would end.
  const Case cases[] = {
      {at("missing") + platform::kPathSeparator + "f", platform::kWindowsPathRules ? "path not found" : "file not found"},
      // A folder in the way is access denied on both systems.
      {at("folder"), "access denied"},
      {at("nul") + std::string(1, '\0') + "x", "invalid parameter"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    try {
      platform::writeFile(c.path, "x");
      // This does not end the test, so the remaining cases still run.
      ADD_FAILURE() << "no error";
    } catch (const Error& e) {
      EXPECT_EQ(e.message(), c.path + ": " + c.reason);
    }
  }
  // Had the last path been cut at its NUL, the write would have made this file.
  EXPECT_FALSE(fs::exists(at("nul")));
}

TEST_F(PlatformFileTest, FolderIdentityIsTheFolderALinkLeadsTo) {
  fs::create_directories(at("a/inner"));
  fs::create_directories(at("b"));
  const auto a = platform::folderId(at("a"));
  ASSERT_TRUE(a.has_value());
  // The form that takes attributes already queried must give the same identity as the one that
  // gets only the path.
  EXPECT_EQ(platform::folderId(at("a"), platform::attributes(at("a"))), a);
  EXPECT_NE(platform::folderId(at("b")), a);
  EXPECT_NE(platform::folderId(at("a/inner")), a);
  EXPECT_EQ(platform::folderId(at("missing")), std::nullopt);

  std::error_code ec;
  // The link makes a loop, a/inner/up leading back to a, and its identity must be that of a for
  // the loop to be noticed. The checks above have already run if links cannot be made and the rest
  // is skipped.
  fs::create_directory_symlink(dir_.path() / "a", dir_.path() / "a" / "inner" / "up", ec);
  if (ec) GTEST_SKIP() << "no symbolic link here: " << ec.message();
  const std::string up = at("a/inner/up");
  EXPECT_TRUE(platform::attributes(up).directory);
  EXPECT_EQ(platform::folderId(up), a);
  EXPECT_EQ(platform::folderId(up, platform::attributes(up)), a);
}

// A folder swapped for another while a build runs (mv src src.new && mv
// src.old src), an entry added to one, a link pointed elsewhere: each gives
// another stamp than the one taken before.
TEST_F(PlatformFileTest, FolderStampsTellAFolderSwappedOrChangedAndALinkRepointed) {
  fs::create_directories(at("src"));
  fs::create_directories(at("src.old"));
  // Asks for a single path, so front() relies on folderStamps giving one result per path even when
  // the folder is missing.
  const auto stamp = [this](const std::string& name) { return platform::folderStamps({at(name)}).front(); };
  const std::optional<platform::FolderStamp> src = stamp("src");
  ASSERT_TRUE(src.has_value());
  EXPECT_FALSE(src->linkTarget.has_value());
  EXPECT_EQ(src->entry.id, platform::folderId(at("src")));
  EXPECT_EQ(stamp("src"), src);
  EXPECT_EQ(stamp("missing"), std::nullopt);
  // Results stand in the order of the paths, with the missing one holding its place and the
  // repeated one answered twice.
  EXPECT_EQ(platform::folderStamps({at("src"), at("missing"), at("src")}),
            (std::vector<std::optional<platform::FolderStamp>>{src, std::nullopt, src}));

  // The two renames put the former src.old under the name src. The identity goes with the folder
  // and not with its name, so src.new keeps the identity first seen at src.
  fs::rename(at("src"), at("src.new"));
  fs::rename(at("src.old"), at("src"));
  EXPECT_NE(stamp("src"), src);
  EXPECT_EQ(stamp("src.new")->entry.id, src->entry.id);

  // Past a tick of the file system's clock, an entry added moves the time.
  const std::optional<platform::FolderStamp> swapped = stamp("src");
  std::this_thread::sleep_for(std::chrono::milliseconds(30));
  platform::writeFile(at("src") + platform::kPathSeparator + "gen.d", "");
  const std::optional<platform::FolderStamp> added = stamp("src");
  ASSERT_TRUE(added.has_value());
  // Adding gen.d leaves the folder itself the same, so only the change time can tell that its
  // entries are no longer those of the earlier stamp.
  EXPECT_EQ(added->entry.id, swapped->entry.id);
  EXPECT_GT(added->entry.changeTime, swapped->entry.changeTime);

  if (platform::kWindowsPathRules) return;  // links need a privilege there
  // The link's text is relative and so resolves against the folder that holds the link, not
  // against the current directory.
  fs::create_directory_symlink("src.new", at("vendor"));
  const std::optional<platform::FolderStamp> vendor = stamp("vendor");
  ASSERT_TRUE(vendor.has_value());
  ASSERT_TRUE(vendor->linkTarget.has_value());
  // linkTarget describes the folder the link leads to, while entry describes the link itself; both
  // are needed to notice a link replaced as well as a target changed.
  EXPECT_EQ(vendor->linkTarget->id, src->entry.id);
  EXPECT_NE(vendor->entry.id, src->entry.id);
  // ln -sfn src vendor: a new link in its place.
  fs::create_directory_symlink("src", at("vendor.tmp"));
  // A rename onto a link replaces the link and does not follow it, so src.new stays untouched and
  // vendor now leads to src.
  fs::rename(at("vendor.tmp"), at("vendor"));
  EXPECT_NE(stamp("vendor"), vendor);
  EXPECT_EQ(stamp("vendor")->linkTarget->id, added->entry.id);
  fs::create_directory_symlink("gone", at("dangling"));
  EXPECT_EQ(stamp("dangling"), std::nullopt);
}

// FileStamp time units per second: nanoseconds, or FILETIME's 100 ns.
constexpr std::int64_t kTicksPerSecond = platform::kWindowsPathRules ? 10000000 : 1000000000;

TEST_F(PlatformFileTest, FileInfoTellsMissingFoldersAndFilesWithTheirStamps) {
  using Kind = platform::FileInfo::Kind;
  platform::writeFile(at("f"), "12345");
  fs::create_directories(at("d"));
  struct Case {
    std::string path;
    Kind kind;
  };
  // A path below a regular file and one with a NUL inside count as missing too, just like a plain
  // absent name.
  const Case cases[] = {
      {at("f"), Kind::file},
      {at("d"), Kind::directory},
      {at("none"), Kind::missing},
      {at("none") + platform::kPathSeparator + "x", Kind::missing},
      {at("f") + platform::kPathSeparator + "x", Kind::missing},
      {at("f") + std::string(1, '\0'), Kind::missing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    const std::optional<platform::FileInfo> info = platform::fileInfo(c.path);
    // Missing is a kind of answer here and not an empty optional, unlike folderId and
    // folderStamps, which give nullopt for a missing folder.
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(info->kind, c.kind);
  }
  EXPECT_EQ(platform::fileInfo(at("f"))->stamp.size, 5u);

  // The stamp follows the modification time to the tick. (The MinGW runtime
  // sets whole seconds only.)
  const int micros = platform::kWindowsPathRules ? 0 : 300;
  // Only the difference between two stamps is compared, so the epochs of the library's clock and
  // of the stamp need not agree.
  const auto base = fs::file_time_type::clock::now() - std::chrono::hours(24);
  fs::last_write_time(at("f"), base);
  const std::int64_t before = platform::fileInfo(at("f"))->stamp.time;
  fs::last_write_time(at("f"), base + std::chrono::seconds(1) + std::chrono::microseconds(micros));
  // With nanosecond ticks the step is 1000000000 + 1000 * 300 = 1000300000; on Windows micros is 0
  // and it is 10000000.
  EXPECT_EQ(platform::fileInfo(at("f"))->stamp.time - before, kTicksPerSecond + kTicksPerSecond / 1000000 * micros);
}

// The times that the file system stamps a file written now with pass those
// of the files written so far.
void waitForTheNextTick(const std::string& probe) {
  // The probe must lie on the same file system as the files compared, since it is that clock which
  // has to move. The loop rewrites the probe until its change time differs from the first one.
  platform::writeFile(probe, "");
  const std::int64_t first = platform::fileInfo(probe)->stamp.changeTime;
  do {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    platform::writeFile(probe, "");
  } while (platform::fileInfo(probe)->stamp.changeTime == first);
}

TEST_F(PlatformFileTest, AStampTellsAnEditWhoseTimeWasPutBackAndAFileRenamedOverAnother) {
  platform::writeFile(at("f"), "version 1");
  fs::last_write_time(at("f"), fs::file_time_type::clock::now() - std::chrono::hours(1));
  // The time is read back instead of kept from the line above, so that what is restored later is
  // the value the file system really stored.
  const fs::file_time_type old = fs::last_write_time(at("f"));
  const platform::FileStamp first = platform::fileInfo(at("f"))->stamp;
  EXPECT_EQ(first.size, 9u);
  EXPECT_NE(first.index, 0u);
  // Without this wait the edit could fall into the same tick as the first write, and its change
  // time would not be greater.
  waitForTheNextTick(at("probe"));

  // touch -r: the same size, the old modification time put back.
  platform::writeFile(at("f"), "version 2");
  fs::last_write_time(at("f"), old);
  const platform::FileStamp edited = platform::fileInfo(at("f"))->stamp;
  // Both texts have 9 bytes and the old modification time is back, so the change time is what has
  // to give the edit away.
  EXPECT_NE(edited, first);
  EXPECT_GT(edited.changeTime, first.changeTime);
  if (!platform::kWindowsPathRules) {
    EXPECT_EQ(edited.time, first.time);
  }
  // writeFile writes into the existing file, so the index stays and cannot reveal an edit. The
  // rename below is the opposite case: f and g exist side by side, so their indexes differ, and f
  // takes over that of g.
  EXPECT_EQ(edited.index, first.index);

  // A copy renamed over it: another file.
  platform::writeFile(at("g"), "version 2");
  fs::rename(at("g"), at("f"));
  EXPECT_NE(platform::fileInfo(at("f"))->stamp.index, first.index);
}

TEST_F(PlatformFileTest, FileInfosGivesWhatFileInfoGivesForEachPath) {
  fs::create_directories(at("d/sub"));
  fs::create_directories(at("lone"));
  for (const char* name : {"d/a.d", "d/b.d", "d/c.txt", "lone/x.d"}) platform::writeFile(at(name), name);
  const char sep = platform::kPathSeparator;
  const std::string d = at("d");
  // The paths mix several in one folder, a folder asked for once, a repeated path, both
  // separators, a missing folder and a NUL. The expected answers come from fileInfo, so names that
  // the systems treat differently, such as A.D, need no case of their own.
  const std::vector<std::string> paths = {
      d + sep + "a.d", d + sep + "b.d", d + "/c.txt", d + sep + "sub", d + sep + "missing.d",
      // Found in no listing as written (Windows takes it for a.d), a name the
      // system trims, the folder itself and its parent.
      d + sep + "A.D", d + sep + "a.d.", d + sep + ".", d + sep + "..",
      at("lone/x.d"), d + sep + "a.d", at("none") + sep + "x.d", d + std::string(1, '\0') + "a.d",
  };
  const std::vector<std::optional<platform::FileInfo>> infos = platform::fileInfos(paths);
  ASSERT_EQ(infos.size(), paths.size());
  for (std::size_t i = 0; i < paths.size(); ++i) {
    SCOPED_TRACE(paths[i]);
    const std::optional<platform::FileInfo> one = platform::fileInfo(paths[i]);
    ASSERT_EQ(infos[i].has_value(), one.has_value());
    // Both were just found to be empty, so there is nothing further to compare.
    if (!one) continue;
    EXPECT_EQ(infos[i]->kind, one->kind);
    EXPECT_EQ(infos[i]->stamp, one->stamp);
  }
  // Agreement alone would also hold if both functions were wrong in the same way, so a few answers
  // are pinned: a.d, sub and missing.d.
  EXPECT_EQ(infos[0]->kind, platform::FileInfo::Kind::file);
  EXPECT_EQ(infos[3]->kind, platform::FileInfo::Kind::directory);
  EXPECT_EQ(infos[4]->kind, platform::FileInfo::Kind::missing);
  // a.d and b.d both hold 5 bytes, so their sizes could not show one being given for the other.
  EXPECT_NE(infos[0]->stamp.index, infos[1]->stamp.index);
  EXPECT_TRUE(platform::fileInfos({}).empty());
}

TEST_F(PlatformFileTest, FileInfoFollowsSymbolicLinks) {
  if (platform::kWindowsPathRules) GTEST_SKIP() << "symbolic links need a privilege on Windows";
  platform::writeFile(at("target"), "abc");
  fs::create_symlink(at("target"), at("link"));
  fs::create_symlink(at("gone"), at("dangling"));
  // The target's time is moved away from the link's own, so a stamp taken from the link would not
  // match.
  fs::last_write_time(at("target"), fs::file_time_type::clock::now() - std::chrono::hours(1));
  EXPECT_EQ(platform::fileInfo(at("link"))->stamp, platform::fileInfo(at("target"))->stamp);
  EXPECT_EQ(platform::fileInfo(at("dangling"))->kind, platform::FileInfo::Kind::missing);
}

TEST_F(PlatformFileTest, CanonicalPathIsOneFullNameForEveryWayToAnEntry) {
  fs::create_directories(at("a"));
  platform::writeFile(at("f"), "x");
  const std::optional<std::string> file = platform::canonicalPath(at("f"));
  ASSERT_TRUE(file.has_value());
  EXPECT_TRUE(fs::path(*file).is_absolute()) << *file;
  // This is the prefix of Windows' extended-length paths, which must not show up in the result.
  EXPECT_FALSE(file->starts_with("\\\\?\\")) << *file;
  EXPECT_EQ(fs::path(*file).filename(), "f");
  const char sep = platform::kPathSeparator;
  EXPECT_EQ(platform::canonicalPath(at("a") + sep + ".." + sep + "f"), file);
  EXPECT_EQ(platform::canonicalPath(at("a") + sep + "." + sep + ".." + sep + "f"), file);
  // The expected parent is taken from the canonical name of f and not from at(), because the
  // temporary folder may itself be reached through a link.
  EXPECT_EQ(platform::canonicalPath(at("a")), fs::path(*file).parent_path().string() + sep + "a");
  EXPECT_EQ(platform::canonicalPath(at("missing")), std::nullopt);
  EXPECT_EQ(platform::canonicalPath(at("f") + std::string(1, '\0')), std::nullopt);
  if (platform::kWindowsPathRules) return;  // symbolic links need a privilege there
  fs::create_symlink(at("f"), at("a/link"));
  EXPECT_EQ(platform::canonicalPath(at("a/link")), file);
}

// A tool writing and removing its temporary file beside the sources, over
// and over: a listing may hold it and its query find it gone. Such an entry
// is no entry of the folder, never one whose query failed.
TEST_F(PlatformFileTest, ScanDirectoryLeavesOutAnEntryGoneBeforeItsQuery) {
  fs::create_directories(at("busy"));
  for (const char* name : {"a.d", "b.d", "c.d"}) platform::writeFile(at("busy") + platform::kPathSeparator + name, "");
  std::atomic<bool> stop{false};
  // The path is captured by value, so the thread shares only the atomic flag with the test.
  std::thread tool([&stop, tmp = at("busy") + platform::kPathSeparator + "tmp.x"] {
    while (!stop) {
      // The temporary stream closes the file at the end of this statement, before the removal.
      std::ofstream(tmp).put('x');
      // The overload with an error code does not throw for a failed removal; an exception leaving
      // the thread's function would end the whole program.
      std::error_code ignored;
      fs::remove(tmp, ignored);
    }
  });
  std::vector<std::string> failed;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(2);
  // Ends at the first failure, after 20000 rounds or after two seconds, whichever comes first.
  for (int round = 0; round < 20000 && failed.empty() && std::chrono::steady_clock::now() < until; ++round) {
    std::size_t sources = 0;
    for (const platform::DirectoryEntry& entry : platform::scanDirectory(at("busy"))) {
      // Failures are collected and checked after the join. An ASSERT here would return from the
      // test with the thread still running, and destroying a joinable std::thread terminates the
      // program.
      if (entry.errorReason) failed.push_back(entry.name + ": " + *entry.errorReason);
      if (entry.name != "tmp.x") ++sources;
    }
    // tmp.x may or may not be listed, but the three sources are never touched and must appear in
    // each round.
    if (sources != 3) failed.push_back("round " + std::to_string(round) + ": " + std::to_string(sources) + " sources");
  }
  // The flag must be set before join(), or the thread would never leave its loop.
  stop = true;
  tool.join();
  EXPECT_EQ(failed, std::vector<std::string>{});
}

// Emacs keeps its lock .#name as a link to a text that names no file.
TEST_F(PlatformFileTest, AttributesTellALinkToNothing) {
  if (platform::kWindowsPathRules) GTEST_SKIP() << "symbolic links need a privilege on Windows";
  platform::writeFile(at("file"), "");
  fs::create_directories(at("folder"));
  fs::create_symlink("user@host.12345:1700000000", at(".#b.d"));
  // This target fails because file is no folder, not because a name is absent; both sorts of
  // broken link must count as leading to nothing.
  fs::create_symlink("file/below", at("through-a-file"));
  fs::create_symlink("file", at("to-a-file"));
  fs::create_symlink("folder", at("to-a-folder"));
  struct Case {
    const char* name;
    bool linkToNothing;
    bool directory;
  };
  const Case cases[] = {{".#b.d", true, false},     {"through-a-file", true, false}, {"to-a-file", false, false},
                        {"to-a-folder", false, true}, {"file", false, false},        {"folder", false, true}};
  // The same facts are checked by two ways, a query by path and the entry found by listing the
  // folder.
  const std::vector<platform::DirectoryEntry> entries = platform::scanDirectory(dir_.path().string());
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const platform::Attributes a = platform::attributes(at(c.name));
    EXPECT_EQ(a.linkToNothing, c.linkToNothing);
    EXPECT_EQ(a.directory, c.directory);
    const auto entry = std::find_if(entries.begin(), entries.end(),
                                    [&c](const platform::DirectoryEntry& e) { return e.name == c.name; });
    ASSERT_NE(entry, entries.end());
    EXPECT_FALSE(entry->errorReason.has_value());
    EXPECT_EQ(entry->attributes.linkToNothing, c.linkToNothing);
  }
}

TEST_F(PlatformFileTest, RemoveFileRemovesAFileAndTakesNothingThereAsDone) {
  platform::writeFile(at("f"), "x");
  platform::removeFile(at("f"));
  EXPECT_FALSE(fs::exists(at("f")));
  // Neither a file already gone nor a missing parent folder may throw.
  platform::removeFile(at("f"));
  platform::removeFile(at("none") + platform::kPathSeparator + "f");
  fs::create_directories(at("d"));
  try {
    platform::removeFile(at("d"));
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    // Only the path and the colon and space after it, hence size() + 2, are compared; the reason
    // is left open.
    EXPECT_EQ(e.message().substr(0, at("d").size() + 2), at("d") + ": ");
  }
  EXPECT_TRUE(fs::is_directory(at("d")));
}

// As on POSIX, where a file's own permissions do not keep it from being
// removed: a read-only record must not stop every later build.
TEST_F(PlatformFileTest, RemoveFileRemovesAReadOnlyFile) {
  platform::writeFile(at("ro"), "x");
  // Windows' own delete refuses a file that carries the read-only attribute, so removal there
  // takes more than a plain call.
  fs::permissions(at("ro"), fs::perms::owner_read | fs::perms::group_read | fs::perms::others_read);
  platform::removeFile(at("ro"));
  EXPECT_FALSE(fs::exists(at("ro")));
}

// The walk's one query per entry must say what a query by full path says,
// the reasons of entries that cannot be queried included.
TEST_F(PlatformFileTest, ScanDirectoryGivesWhatListingAndQueryingEachEntryGive) {
  fs::create_directories(at("scan/sub"));
  platform::writeFile(at("scan/file.d"), "");
  std::error_code ec;
  // Errors are ignored: where links cannot be made, the comparison below runs on the entries that
  // exist. The link named self points to itself, so following it can never reach an entry.
  fs::create_symlink("gone", dir_.path() / "scan" / "dangling", ec);
  fs::create_symlink("self", dir_.path() / "scan" / "self", ec);
  // A folder whose entry's full path passes the system's limit (4096 bytes on
  // Linux), the entry made relative to it.
  std::string deep = at("scan/sub");
  if (!platform::kWindowsPathRules) {
    // Grows the path by 201 bytes a step, each name staying within the usual limit of 255, until
    // it has at least 3900. With a separator and the 250-letter file name that makes 4151 or more,
    // past 4096.
    while (deep.size() < 3900) {
      deep += '/' + std::string(200, 'n');
      fs::create_directory(deep);
    }
    // The file can only be made by its short relative name from inside the folder. The current
    // directory belongs to the whole process, so it is put back before anything else runs.
    const std::string start = platform::currentDirectory();
    platform::changeDirectory(deep);
    std::ofstream(std::string(250, 'f')).put('x');
    platform::changeDirectory(start);
    const std::vector<platform::DirectoryEntry> entries = platform::scanDirectory(deep);
    // The entry is there but cannot be queried, so it must be listed with a reason and not left
    // out as a vanished one is.
    ASSERT_EQ(entries.size(), 1u);
    // An errno without a reason of the table: the system's text and the number.
    EXPECT_EQ(entries[0].errorReason, "file name too long (" + std::to_string(ENAMETOOLONG) + ")");
  }
  // On Windows deep is still scan/sub, which is then simply compared twice.
  for (const std::string& folder : {at("scan"), at("scan/sub"), deep}) {
    SCOPED_TRACE(folder.substr(0, 80));
    const std::vector<std::string> names = platform::listDirectory(folder);
    const std::vector<platform::DirectoryEntry> entries = platform::scanDirectory(folder);
    ASSERT_EQ(entries.size(), names.size());
    // Names are matched by position, so both functions must list a folder in the same order.
    for (std::size_t i = 0; i < names.size(); ++i) {
      SCOPED_TRACE(names[i]);
      EXPECT_EQ(entries[i].name, names[i]);
      const std::string path = folder + platform::kPathSeparator + names[i];
      // attributes() reports a failed query by throwing, with the path in front of the reason,
      // while the entry carries the bare reason. Each branch requires the entry to tell the same
      // outcome.
      try {
        const platform::Attributes expected = platform::attributes(path);
        EXPECT_FALSE(entries[i].errorReason.has_value()) << *entries[i].errorReason;
        EXPECT_EQ(entries[i].attributes.directory, expected.directory);
        EXPECT_EQ(entries[i].attributes.hidden, expected.hidden);
        EXPECT_EQ(entries[i].attributes.id, expected.id);
      } catch (const Error& e) {
        ASSERT_TRUE(entries[i].errorReason.has_value());
        EXPECT_EQ(path + ": " + *entries[i].errorReason, e.message());
      }
    }
  }
  EXPECT_TRUE(platform::scanDirectory(at("missing")).empty());
}

TEST_F(PlatformFileTest, RenameFileReplacesWhatIsAtTheNewName) {
  platform::writeFile(at("new"), "new");
  platform::writeFile(at("old"), "old");
  platform::renameFile(at("new"), at("old"));
  EXPECT_EQ(contents("old"), "new");
  EXPECT_FALSE(fs::exists(at("new")));
  platform::writeFile(at("other"), "other");
  platform::renameFile(at("other"), at("fresh"));
  EXPECT_EQ(contents("fresh"), "other");
  try {
    platform::renameFile(at("gone"), at("fresh"));
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    // The message names the old path, the one that is missing, and the check after it shows that a
    // failed rename leaves the file at the new name as it was.
    EXPECT_EQ(e.message(), at("gone") + ": file not found");
  }
  EXPECT_EQ(contents("fresh"), "other");
}

TEST_F(PlatformFileTest, ReadWholeFileGivesTheBytesOrNothing) {
  // The text is 200005 bytes long and starts with a NUL and a \r\n, which reading as text or as a
  // C string would spoil.
  const std::string bytes = std::string("a\0b\r\n", 5) + std::string(200000, 'z');
  platform::writeFile(at("f"), bytes);
  EXPECT_EQ(platform::readWholeFile(at("f")), bytes);
  platform::writeFile(at("empty"), "");
  // An empty file gives an empty string, which is distinct from the nullopt for a folder or a
  // missing file.
  EXPECT_EQ(platform::readWholeFile(at("empty")), "");
  fs::create_directories(at("folder"));
  EXPECT_EQ(platform::readWholeFile(at("folder")), std::nullopt);
  EXPECT_EQ(platform::readWholeFile(at("missing")), std::nullopt);
}

TEST_F(PlatformFileTest, AnInputFileReadsAtAnOffsetWhatIsThereFewerAtItsEnd) {
  std::string bytes;
  // The byte at offset i is 'a' + i % 26, so a wrong offset shows in the letters. A read at 70001
  // must start with j, while one cut to 16 bits would start at 4465 with t.
  for (int i = 0; i < 100000; ++i) bytes += static_cast<char>('a' + i % 26);
  platform::writeFile(at("f"), bytes);
  platform::InputFile file(at("f"));
  std::string got(150000, '\0');
  // Past the size of one read of the system, from an offset past 64 KiB.
  EXPECT_EQ(file.readAt(70001, got.data(), 20000), 20000u);
  EXPECT_EQ(got.substr(0, 20000), bytes.substr(70001, 20000));
  EXPECT_EQ(file.readAt(0, got.data(), 3), 3u);
  EXPECT_EQ(got.substr(0, 3), "abc");
  // Only 10 of the 100 bytes asked for lie before the end at 100000. The rest of the buffer keeps
  // older data, so only the part counted is compared.
  EXPECT_EQ(file.readAt(99990, got.data(), 100), 10u);
  EXPECT_EQ(got.substr(0, 10), bytes.substr(99990));
  EXPECT_EQ(file.readAt(100000, got.data(), 5), 0u);
  // An offset of 2^40 cut to 32 bits would become 0 and wrongly give 5 bytes.
  EXPECT_EQ(file.readAt(std::uint64_t{1} << 40, got.data(), 5), 0u);
}

TEST_F(PlatformFileTest, ListFilesGivesEachFileWithTheSizeAndTimeOfItsStamp) {
  fs::create_directories(at("list/sub"));
  platform::writeFile(at("list/a"), "12345");
  platform::writeFile(at("list/b"), "");
  std::vector<platform::ListedFile> files = platform::listFiles(at("list"));
  // Sorted here so that the test does not depend on the order of the listing.
  std::sort(files.begin(), files.end(), [](const auto& x, const auto& y) { return x.name < y.name; });
  // The folder sub is not among the results, as only files are listed.
  ASSERT_EQ(files.size(), 2u);
  for (const auto& [file, size] : {std::pair{files[0], 5u}, std::pair{files[1], 0u}}) {
    SCOPED_TRACE(file.name);
    const std::optional<platform::FileInfo> info = platform::fileInfo(at("list/" + file.name));
    ASSERT_TRUE(info.has_value());
    EXPECT_EQ(file.size, size);
    EXPECT_EQ(file.time, info->stamp.time);
  }
  EXPECT_EQ(files[0].name, "a");
  EXPECT_TRUE(platform::listFiles(at("missing")).empty());
  // A path that is a file and not a folder gives an empty list, just as a missing one does.
  EXPECT_TRUE(platform::listFiles(at("list/a")).empty());
}

TEST_F(PlatformFileTest, TouchFileSetsTheModificationTimeToNow) {
  platform::writeFile(at("f"), "kept");
  fs::last_write_time(at("f"), fs::last_write_time(at("f")) - std::chrono::hours(48));
  const std::int64_t before = platform::fileInfo(at("f"))->stamp.time;
  const std::int64_t now = platform::fileSystemNow();
  ASSERT_TRUE(platform::touchFile(at("f")));
  const std::int64_t after = platform::fileInfo(at("f"))->stamp.time;
  // The file was set 48 hours back; asking for a gain of more than 47 leaves room for rounding and
  // for the time the test takes.
  EXPECT_GT(after, before + 47 * 3600 * platform::kTicksPerSecond);
  // The minute allowed covers the time between the two calls and a coarser clock in the file
  // system.
  EXPECT_LT(std::abs(after - now), 60 * platform::kTicksPerSecond);
  EXPECT_EQ(contents("f"), "kept");
  // A missing file is reported by the return value, with no exception.
  EXPECT_FALSE(platform::touchFile(at("missing")));
}

}  // namespace
