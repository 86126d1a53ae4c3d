#include "cache_store.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "cache_entry.h"
#include "platform_files.h"
#include "platform_system.h"
#include "platform_types.h"
#include "test_folder.h"

namespace {

namespace fs = std::filesystem;
using cache_store::Kind;
using cache_store::Store;

cache_key::Digest keyOf(std::string_view name) { return platform::sha256(name); }

std::string entryBytes(std::string_view object) {
  cache_entry::Entry entry;
  entry.objects = {{"0123.o", std::string(object)}};
  entry.lines = {"line"};
  return cache_entry::write(entry);
}

bool isEntry(std::string_view bytes) { return cache_entry::read(bytes).has_value(); }

// Every file below the folder, relative to it, '/' between the parts.
std::vector<std::string> filesBelow(const fs::path& folder) {
  std::vector<std::string> files;
  for (const auto& e : fs::recursive_directory_iterator(folder)) {
    if (e.is_regular_file()) files.push_back(fs::relative(e.path(), folder).generic_string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

class CacheStoreTest : public testing::Test {
 protected:
  std::string folder() const { return (dir_.path() / "cache").string(); }
  std::string pathOf(Kind kind, std::string_view name) const {
    const std::string digits = platform::hex(keyOf(name));
    return (dir_.path() / "cache" / digits.substr(0, 2) / (digits + (kind == Kind::entry ? ".entry" : ".manifest")))
        .string();
  }
  std::string contents(const std::string& path) const {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }

  TestFolder dir_{"qx-cache-"};
};

TEST_F(CacheStoreTest, WhatIsWrittenIsReadBackByItsKindAndKey) {
  Store store((dir_.path() / "cache" / "made" / "with parents").string());
  EXPECT_EQ(store.failure(), std::nullopt);
  Store cache(folder());
  const auto any = [](std::string_view) { return true; };
  EXPECT_EQ(cache.read(Kind::entry, keyOf("a"), any), std::nullopt);
  ASSERT_TRUE(cache.write(Kind::entry, keyOf("a"), "entry a"));
  ASSERT_TRUE(cache.write(Kind::manifest, keyOf("a"), "manifest a"));
  ASSERT_TRUE(cache.write(Kind::entry, keyOf("a"), "entry a again"));
  EXPECT_EQ(cache.read(Kind::entry, keyOf("a"), any), "entry a again");
  EXPECT_EQ(cache.read(Kind::manifest, keyOf("a"), any), "manifest a");
  EXPECT_EQ(cache.read(Kind::manifest, keyOf("b"), any), std::nullopt);
  const std::string digits = platform::hex(keyOf("a"));
  EXPECT_EQ(filesBelow(folder()),
            (std::vector<std::string>{digits.substr(0, 2) + "/" + digits + ".entry",
                                      digits.substr(0, 2) + "/" + digits + ".manifest"}));
  EXPECT_EQ(cache.failure(), std::nullopt);
}

TEST_F(CacheStoreTest, TwoWritersOfOneKeyLeaveOneWholeEntryThatReadersFindWholeOrNotAtAll) {
  const std::string a = entryBytes(std::string(300000, 'a'));
  const std::string b = entryBytes(std::string(200000, 'b'));
  std::atomic<bool> done{false};
  std::atomic<int> torn{0};
  std::thread reader([&] {
    Store store(folder());
    while (!done) {
      const std::optional<std::string> got = store.read(Kind::entry, keyOf("k"), [](std::string_view) { return true; });
      if (got && *got != a && *got != b) ++torn;
    }
  });
  std::vector<std::thread> writers;
  for (const std::string* bytes : {&a, &b}) {
    writers.emplace_back([&, bytes] {
      Store store(folder());
      for (int i = 0; i < 40; ++i) EXPECT_TRUE(store.write(Kind::entry, keyOf("k"), *bytes));
      EXPECT_EQ(store.failure(), std::nullopt);
    });
  }
  for (std::thread& w : writers) w.join();
  done = true;
  reader.join();
  EXPECT_EQ(torn, 0);
  const std::string kept = contents(pathOf(Kind::entry, "k"));
  EXPECT_TRUE(kept == a || kept == b);
  // No writer's file of its own is left behind.
  EXPECT_EQ(filesBelow(folder()).size(), 1u);
}

TEST_F(CacheStoreTest, AnEntryCutShortIsAMissAndIsRemoved) {
  Store store(folder());
  const std::string whole = entryBytes("object");
  ASSERT_TRUE(store.write(Kind::entry, keyOf("k"), whole));
  EXPECT_EQ(store.read(Kind::entry, keyOf("k"), isEntry), whole);
  fs::resize_file(pathOf(Kind::entry, "k"), whole.size() - 10);
  EXPECT_EQ(store.read(Kind::entry, keyOf("k"), isEntry), std::nullopt);
  EXPECT_FALSE(fs::exists(pathOf(Kind::entry, "k")));
  EXPECT_EQ(store.failure(), std::nullopt);
  // The next run stores it again.
  ASSERT_TRUE(store.write(Kind::entry, keyOf("k"), whole));
  EXPECT_EQ(store.read(Kind::entry, keyOf("k"), isEntry), whole);
}

TEST_F(CacheStoreTest, TrimRemovesTheFilesUsedLeastRecentlyDownToTheLimit) {
  Store store(folder());
  // Files of 1000 bytes, written a minute apart, "0" the oldest.
  const auto old = fs::file_time_type::clock::now() - std::chrono::hours(1);
  for (int i = 0; i < 6; ++i) {
    const std::string name = std::to_string(i);
    const Kind kind = i % 2 == 0 ? Kind::entry : Kind::manifest;
    ASSERT_TRUE(store.write(kind, keyOf(name), std::string(1000, 'x')));
    fs::last_write_time(pathOf(kind, name), old + std::chrono::minutes(i));
  }
  // A hit is a use: "0" becomes the newest.
  ASSERT_TRUE(store.read(Kind::entry, keyOf("0"), [](std::string_view) { return true; }));
  // What writers left: one long ago, one that is being written now.
  const std::string abandoned = pathOf(Kind::entry, "1") + ".tmp-1-0123456789abcdef-0";
  const std::string writing = pathOf(Kind::entry, "2") + ".tmp-2-0123456789abcdef-0";
  std::ofstream(abandoned) << "half";
  std::ofstream(writing) << "half";
  fs::last_write_time(abandoned, old - std::chrono::hours(2));

  store.trim(6000);
  EXPECT_EQ(filesBelow(folder()).size(), 7u) << "within the limit, only the abandoned file goes";
  EXPECT_FALSE(fs::exists(abandoned));
  store.trim(3500);
  for (const auto& [name, kind, kept] : {std::tuple{"0", Kind::entry, true}, std::tuple{"1", Kind::manifest, false},
                                         std::tuple{"2", Kind::entry, false}, std::tuple{"3", Kind::manifest, false},
                                         std::tuple{"4", Kind::entry, true}, std::tuple{"5", Kind::manifest, true}}) {
    EXPECT_EQ(fs::exists(pathOf(kind, name)), kept) << name;
  }
  EXPECT_TRUE(fs::exists(writing));
  store.trim(0);
  EXPECT_EQ(filesBelow(folder()), (std::vector<std::string>{fs::relative(writing, folder()).generic_string()}));
  EXPECT_EQ(store.failure(), std::nullopt);
}

TEST_F(CacheStoreTest, AFolderThatCannotBeMadeIsOneReasonAndTheStoreDoesNothingMore) {
  std::ofstream(dir_.path() / "file") << "in the way";
  const std::string inTheWay = (dir_.path() / "file" / "cache").string();
  Store store(inTheWay);
  ASSERT_TRUE(store.failure().has_value());
  EXPECT_EQ(*store.failure(), "path not found");
  EXPECT_EQ(cache_store::unavailableLine(store.folder(), *store.failure()),
            "cache " + inTheWay + ": path not found; building without it");
  EXPECT_FALSE(store.write(Kind::entry, keyOf("k"), "bytes"));
  EXPECT_EQ(store.read(Kind::entry, keyOf("k"), [](std::string_view) { return true; }), std::nullopt);
  EXPECT_EQ(store.programDigest(platform::programPath()), std::nullopt);
  EXPECT_EQ(*store.failure(), "path not found");
}

TEST_F(CacheStoreTest, AFileThatCannotBeWrittenIsTheFirstFailureAndTheLastWrite) {
  Store store(folder());
  ASSERT_EQ(store.failure(), std::nullopt);
  // A folder where the entry would go: no access, on both systems.
  fs::create_directories(pathOf(Kind::entry, "k"));
  EXPECT_FALSE(store.write(Kind::entry, keyOf("k"), "bytes"));
  EXPECT_EQ(store.failure(), "access denied");
  EXPECT_FALSE(store.write(Kind::entry, keyOf("other"), "bytes"));
  EXPECT_FALSE(fs::exists(pathOf(Kind::entry, "other")));
  EXPECT_EQ(store.failure(), "access denied");
  EXPECT_EQ(filesBelow(folder()), std::vector<std::string>{}) << "its own file is gone";
}

TEST_F(CacheStoreTest, AProgramsDigestIsKeptByItsStampOnceItHasSettled) {
  Store store(folder());
  const std::string compiler = (dir_.path() / "ldc2").string();
  platform::writeFile(compiler, "compiler 1");
  const std::string memoFolder = folder() + platform::kPathSeparator + "compilers";
  // Just written, it may still be being written: hashed, not kept.
  EXPECT_EQ(store.programDigest(compiler), platform::sha256("compiler 1"));
  EXPECT_FALSE(fs::exists(memoFolder));
  // What the memo says for the file's stamp is taken without reading the
  // file; a memo of another stamp, or another path, is not.
  const platform::FileStamp stamp = platform::fileInfo(compiler)->stamp;
  const std::string memo = memoFolder + platform::kPathSeparator + platform::hex(platform::sha256(compiler));
  fs::create_directories(memoFolder);
  platform::writeFile(memo, cache_store::memoText(compiler, stamp, keyOf("from the memo")));
  EXPECT_EQ(store.programDigest(compiler), keyOf("from the memo"));
  platform::FileStamp other = stamp;
  other.changeTime += 1;
  platform::writeFile(memo, cache_store::memoText(compiler, other, keyOf("from the memo")));
  EXPECT_EQ(store.programDigest(compiler), platform::sha256("compiler 1"));
  platform::writeFile(memo, cache_store::memoText(compiler + "x", stamp, keyOf("from the memo")));
  EXPECT_EQ(store.programDigest(compiler), platform::sha256("compiler 1"));
  platform::writeFile(memo, "damaged");
  EXPECT_EQ(store.programDigest(compiler), platform::sha256("compiler 1"));
  EXPECT_EQ(store.programDigest(compiler + ".missing"), std::nullopt);

  // A file that has not changed for long is hashed once and kept: the
  // system's shell. (Under wine the host's own, through drive Z:: the files
  // of a prefix made a moment ago are that young.)
  std::string settled = "/bin/sh";
  if (platform::kWindowsPathRules) {
    settled = "Z:\\bin\\sh";
    if (!platform::exists(settled)) settled = platform::getEnv("SystemRoot").value_or("C:\\Windows") + "\\system32\\kernel32.dll";
  }
  const std::optional<std::string> bytes = platform::readWholeFile(settled);
  ASSERT_TRUE(bytes.has_value());
  EXPECT_EQ(store.programDigest(settled), platform::sha256(*bytes));
  const std::string kept = memoFolder + platform::kPathSeparator + platform::hex(platform::sha256(settled));
  EXPECT_EQ(contents(kept), cache_store::memoText(settled, platform::fileInfo(settled)->stamp, platform::sha256(*bytes)));
  EXPECT_EQ(store.failure(), std::nullopt);
}

TEST_F(CacheStoreTest, FileContentIsTheDigestAndTheClockScanOfTheBytes) {
  // A macro across the reader's 64 KiB chunks.
  const std::string bytes = std::string(64 * 1024 - 4, ' ') + "__TIMESTAMP__;";
  const std::string path = (dir_.path() / "when.d").string();
  platform::writeFile(path, bytes);
  using clock_scan::Macro;
  EXPECT_EQ(cache_store::fileContent(path), (cache_key::Content{platform::sha256(bytes), Macro::timestamp}));
  platform::writeFile(path, "module plain;");
  EXPECT_EQ(cache_store::fileContent(path), (cache_key::Content{platform::sha256("module plain;"), Macro::none}));
  EXPECT_EQ(cache_store::fileContent(path + ".missing"), std::nullopt);
  // A source is read by its tokens, any other file as text.
  const std::string named = "enum name = \"__DATE__\";";
  platform::writeFile(path, named);
  EXPECT_EQ(cache_store::fileContent(path), (cache_key::Content{platform::sha256(named), Macro::none}));
  const std::string view = (dir_.path() / "when.txt").string();
  platform::writeFile(view, named);
  EXPECT_EQ(cache_store::fileContent(view), (cache_key::Content{platform::sha256(named), Macro::date}));
}

TEST(CacheSizeTest, ParseSizeTakesAWholeNumberOfKilobytesMegabytesOrGigabytes) {
  const std::pair<const char*, std::optional<std::uint64_t>> cases[] = {
      {"500M", 500ull << 20},
      {"5G", 5ull << 30},
      {"64K", 64ull << 10},
      {"1g", 1ull << 30},
      {"0M", 0},
      {"007K", 7ull << 10},
      {"17179869183G", 17179869183ull << 30},
      {"17179869184G", std::nullopt},
      {"99999999999999999999999K", std::nullopt},
      {"500", std::nullopt},
      {"M", std::nullopt},
      {"", std::nullopt},
      {"5 G", std::nullopt},
      {"5GB", std::nullopt},
      {"-5G", std::nullopt},
      {"+5G", std::nullopt},
      {"1.5G", std::nullopt},
      {"5T", std::nullopt},
  };
  for (const auto& [value, expected] : cases) {
    SCOPED_TRACE(value);
    EXPECT_EQ(cache_store::parseSize(value), expected);
  }
  EXPECT_EQ(cache_store::kDefaultSize, *cache_store::parseSize("5G"));
  EXPECT_EQ(cache_store::sizeError("5 gigs"), "cachesize must be a size such as 500M or 5G: '5 gigs'");
}

}  // namespace
