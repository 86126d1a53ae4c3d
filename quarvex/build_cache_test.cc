#include "build_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#ifndef _WIN32
#include <sys/stat.h>
#endif

#include "cache_entry.h"
#include "cache_key.h"
#include "command_line.h"
#include "deps_file.h"
#include "import_probes.h"
#include "platform_files.h"
#include "platform_types.h"
#include "played_compiler.h"
#include "test_folder.h"

namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

constexpr char kSep = platform::kPathSeparator;

// A project with two calls' sources and a cache folder beside it, the calls
// played in the process.
class BuildCacheTest : public testing::Test {
 protected:
  void SetUp() override {
    startDir_ = platform::currentDirectory();
    platform::changeDirectory(folder_.path().string());
    root_ = platform::currentDirectory();
    fs::create_directories(at("out"));
    write("dmd", "compiler");
    write("a.d", "module a;");
    write("b.d", "module b;");
  }
  void TearDown() override { platform::changeDirectory(startDir_); }

  std::string at(const std::string& name) const { return root_ + kSep + name; }
  void write(const std::string& name, const std::string& text) const {
    std::ofstream(at(name), std::ios::binary) << text;
  }

  build_cache::Setup setup() const {
    build_cache::Setup s;
    s.folder = at("cache");
    s.program = "dmd";
    s.compiler = at("dmd");
    s.reportLine = "dmd -v";
    s.outputOf = [](const std::string&) { return std::string(); };
    s.currentFolder = root_;
    return s;
  }

  // The call of the source name (a or b), writing its object into out.
  build_cache::Request request(const std::string& name) const {
    build_cache::Request r;
    r.id = name;
    const std::string object = at("out" + std::string(1, kSep) + name + ".o");
    const std::string deps = at("out" + std::string(1, kSep) + name + ".deps");
    r.pieces = {"-c", "-makedeps=" + quoteArgument(deps), "-of" + quoteArgument(object), quoteArgument(at(name + ".d"))};
    r.ownOutputs = {r.pieces[1], r.pieces[2]};
    r.sources = {at(name + ".d")};
    r.objects = {{object, name + ".o"}};
    r.depsFile = deps;
    if (!switches_.empty()) r.pieces.insert(r.pieces.begin(), switches_);
    if (listsImports_) {
      const std::string imports = at("out" + std::string(1, kSep) + name + ".imports");
      r.pieces.insert(r.pieces.begin() + 2, "-deps=" + quoteArgument(imports));
      r.ownOutputs.push_back(r.pieces[2]);
      r.importsFile = imports;
      r.folders = import_probes::foldersOf({}, root_, platform::kWindowsPathRules);
    }
    return r;
  }

  // The calls of a and b as one wave through the cache: the ends in the
  // order they came, and how many the cache had.
  // Before the calls compile, after the look-ups, the wave runs
  // betweenTheCalls; with a start a minute ahead, nothing written then
  // looks changed by its times.
  std::vector<runner::Ended> wave(build_cache::Cache& cache, std::size_t* found = nullptr,
                                  const std::function<void()>& betweenTheCalls = {}, bool startAhead = false) {
    build_cache::CachingRunner caching(cache, compiler_);
    // Every source is older than the wave's start.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    const std::int64_t start = platform::fileSystemNow() + (startAhead ? 60 * platform::kTicksPerSecond : 0);
    const std::size_t hits = caching.prepare({request("a"), request("b")}, start);
    if (found != nullptr) *found = hits;
    if (betweenTheCalls) betweenTheCalls();
    std::vector<runner::Ended> ends;
    for (std::size_t tag = 0; tag < 2; ++tag) {
      caching.start({tag, "dmd " + joined(request(tag == 0 ? "a" : "b").pieces), nullptr});
    }
    for (int i = 0; i < 2; ++i) ends.push_back(caching.wait());
    return ends;
  }

  // The clean build of the next wave: nothing in out.
  void clean() const {
    fs::remove_all(at("out"));
    fs::create_directories(at("out"));
  }

  // The cache folder's files of a kind (".entry", ".manifest").
  std::vector<fs::path> kept(const std::string& extension) const {
    std::vector<fs::path> files;
    for (const auto& file : fs::recursive_directory_iterator(at("cache"))) {
      if (file.path().extension() == extension) files.push_back(file.path());
    }
    std::sort(files.begin(), files.end());
    return files;
  }

  static std::string joined(const Strings& pieces) {
    std::string line;
    for (const std::string& piece : pieces) line += (line.empty() ? "" : " ") + piece;
    return line;
  }

  TestFolder folder_{"qx-cache-"};
  std::string startDir_;
  std::string root_;
  played::PlayedCompiler compiler_;
  bool listsImports_ = false;
  std::string switches_;  // a piece before the others, as compileflag's
};

TEST_F(BuildCacheTest, AWaveFoundIsNotStartedAndEndsAtOnceWithItsLinesAndObjects) {
  std::size_t found = 9;
  {
    build_cache::Cache cache(setup());
    const std::vector<runner::Ended> ends = wave(cache, &found);
    EXPECT_EQ(found, 0u);
    ASSERT_EQ(ends.size(), 2u);
    EXPECT_EQ(ends[0].output, "compiled a.d\n");
    cache.finish();
  }
  EXPECT_EQ(compiler_.started.size(), 2u);

  // A clean build: nothing in out, every call found.
  fs::remove_all(at("out"));
  fs::create_directories(at("out"));
  build_cache::Cache cache(setup());
  const std::vector<runner::Ended> ends = wave(cache, &found);
  EXPECT_EQ(found, 2u);
  EXPECT_EQ(compiler_.started.size(), 2u);
  ASSERT_EQ(ends.size(), 2u);
  EXPECT_EQ(ends[0].tag, 0u);
  EXPECT_EQ(ends[0].ending, platform::RunEnding::exited);
  EXPECT_EQ(ends[0].exitStatus, 0);
  EXPECT_EQ(ends[0].output, "compiled a.d\n");
  EXPECT_EQ(ends[1].output, "compiled b.d\n");
  EXPECT_EQ(played::readAll(at("out" + std::string(1, kSep) + "b.o")), "object ofcompiled b.d\n");
  EXPECT_TRUE(fs::exists(at("out" + std::string(1, kSep) + "b.deps")));
  EXPECT_EQ(cache.where(), platform::canonicalPath(at("cache")).value_or("?"));
}

TEST_F(BuildCacheTest, AnEntryUnderAnotherKeyIsAMiss) {
  {
    build_cache::Cache cache(setup());
    wave(cache);
  }
  // Each entry whole in itself, under the other's key, as a server or a
  // proxy that mixes answers up would hand them out.
  const std::vector<fs::path> entries = kept(".entry");
  ASSERT_EQ(entries.size(), 2u);
  const std::string first = played::readAll(entries[0].string());
  const std::string second = played::readAll(entries[1].string());
  ASSERT_TRUE(cache_entry::read(first));
  std::ofstream(entries[0], std::ios::binary) << second;
  std::ofstream(entries[1], std::ios::binary) << first;
  fs::remove_all(at("out"));
  fs::create_directories(at("out"));
  build_cache::Cache cache(setup());
  std::size_t found = 9;
  wave(cache, &found);
  EXPECT_EQ(found, 0u);
  EXPECT_EQ(compiler_.started.size(), 4u);
}

TEST_F(BuildCacheTest, AManifestThatNamesAFileNoCallCouldReadIsAMissBeforeItIsRead) {
  const TestFolder outside("qx-outside-");
  const std::string secret = (outside.path() / "private.txt").string();
  std::ofstream(secret, std::ios::binary) << "hunter2";
  fs::create_directories(at("imports"));
  write("imports" + std::string(1, kSep) + "lib.d", "module lib;");
  struct Case {
    std::string name;
    std::string path;  // added to every candidate, with the digest of its content
    bool found;
  };
  std::vector<Case> cases = {
      {"a file of the project", at("imports" + std::string(1, kSep) + "lib.d"), true},
      {"a file outside", secret, false},
      {"climbing out", at("imports" + std::string(1, kSep) + ".." + kSep + ".." + kSep +
                          outside.path().filename().string() + kSep + "private.txt"),
       false},
      {"a relative path that climbs out", std::string("..") + kSep + outside.path().filename().string() + kSep +
                                              "private.txt",
       false},
  };
#ifndef _WIN32
  fs::create_symlink(secret, at("link.txt"));
  ASSERT_EQ(::mkfifo(at("fifo").c_str(), 0600), 0);
  cases.push_back({"a link that leads out", at("link.txt"), false});
  cases.push_back({"a FIFO of the project", at("fifo"), false});
  cases.push_back({"a device", "/dev/zero", false});
#endif
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(at("cache"));
    fs::remove_all(at("out"));
    fs::create_directories(at("out"));
    {
      build_cache::Cache cache(setup());
      wave(cache);
    }
    // A device and a FIFO hold nothing that a digest could give.
    const std::string read = c.path.starts_with("..") ? at(c.path) : c.path;
    const std::string content = fs::is_regular_file(read) ? played::readAll(read) : std::string();
    for (const fs::path& file : kept(".manifest")) {
      std::optional<cache_key::Manifest> manifest = cache_key::Manifest::read(played::readAll(file.string()));
      ASSERT_TRUE(manifest);
      cache_key::Manifest bent;
      for (cache_key::Manifest::Candidate candidate : manifest->candidates()) {
        candidate.files.push_back({c.path, platform::sha256(content)});
        bent.add(candidate);
      }
      std::ofstream(file, std::ios::binary) << bent.write();
    }
    fs::remove_all(at("out"));
    fs::create_directories(at("out"));
    build_cache::Cache cache(setup());
    std::size_t found = 9;
    wave(cache, &found);
    EXPECT_EQ(found, c.found ? 2u : 0u);
  }
}

TEST_F(BuildCacheTest, AFileOfAnImportFolderNamedAmongOtherSwitchesOfAPieceIsOneACallCouldRead) {
  const TestFolder outside("qx-vendor-");
  const std::string lib = (outside.path() / "lib.d").string();
  std::ofstream(lib, std::ios::binary) << "module lib;";
  // compileflag is one piece of the call, however many switches it holds.
  switches_ = "-w -I" + quoteArgument(outside.path().string()) + " -version=X";
  {
    build_cache::Cache cache(setup());
    wave(cache);
  }
  for (const fs::path& file : kept(".manifest")) {
    std::optional<cache_key::Manifest> manifest = cache_key::Manifest::read(played::readAll(file.string()));
    ASSERT_TRUE(manifest);
    cache_key::Manifest read;
    for (cache_key::Manifest::Candidate candidate : manifest->candidates()) {
      candidate.files.push_back({lib, platform::sha256("module lib;")});
      read.add(candidate);
    }
    std::ofstream(file, std::ios::binary) << read.write();
  }
  clean();
  build_cache::Cache cache(setup());
  std::size_t found = 0;
  wave(cache, &found);
  EXPECT_EQ(found, 2u);
}

TEST_F(BuildCacheTest, ACallThatFailedIsNotStoredAndTheOthersAre) {
  write("b.d", "fail");
  {
    build_cache::Cache cache(setup());
    const std::vector<runner::Ended> ends = wave(cache);
    EXPECT_EQ(ends[1].exitStatus, 1);
  }
  // Only a's call was kept.
  write("b.d", "module b;");
  build_cache::Cache cache(setup());
  std::size_t found = 0;
  wave(cache, &found);
  EXPECT_EQ(found, 1u);
  EXPECT_EQ(compiler_.started.size(), 3u);
}

TEST_F(BuildCacheTest, AnEntryOfOtherObjectsIsFoundOnlyWhereTheCallPlacesThem) {
  const std::string out = at("out") + kSep;
  // a's call compiled in two parts, stored as the call's result.
  build_cache::Request parts = request("a");
  parts.objects = {{out + "a-1.o", "a-1.o"}, {out + "a-2.o", "a-2.o"}};
  {
    build_cache::Cache cache(setup());
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    build_cache::CachingRunner caching(cache, compiler_);
    EXPECT_EQ(caching.prepare({request("a")}, platform::fileSystemNow()), 0u);
    write("out" + std::string(1, kSep) + "a-1.o", "first part");
    write("out" + std::string(1, kSep) + "a-2.o", "second part");
    write("out" + std::string(1, kSep) + "a.deps",
          deps_file::write({{out + "a-1.o", out + "a-2.o"}, {at("a.d")}}, platform::kWindowsPathRules ? "\r\n" : "\n"));
    cache.store(parts, "compiled a.d in parts\n");
    cache.finish();
  }
  fs::remove_all(at("out"));
  fs::create_directories(at("out"));
  // A call that takes its own object only finds nothing.
  {
    build_cache::Cache cache(setup());
    build_cache::CachingRunner caching(cache, compiler_);
    EXPECT_EQ(caching.prepare({request("a")}, platform::fileSystemNow()), 0u);
  }
  // One that places the parts' objects finds them, written where it says.
  build_cache::Request whole = request("a");
  Strings named;
  whole.placeOthers = [&](const Strings& names) -> std::optional<Strings> {
    named = names;
    return Strings{out + "x-1.o", out + "x-2.o"};
  };
  build_cache::Cache cache(setup());
  build_cache::CachingRunner caching(cache, compiler_);
  EXPECT_EQ(caching.prepare({whole}, platform::fileSystemNow()), 1u);
  EXPECT_EQ(named, (Strings{"a-1.o", "a-2.o"}));
  EXPECT_EQ(caching.objects(0), (Strings{out + "x-1.o", out + "x-2.o"}));
  EXPECT_EQ(played::readAll(out + "x-2.o"), "second part");
  const std::optional<deps_file::Rule> deps =
      deps_file::parse(played::readAll(at("out" + std::string(1, kSep) + "a.deps")));
  ASSERT_TRUE(deps);
  EXPECT_EQ(deps->targets, (Strings{out + "x-1.o", out + "x-2.o"}));
  caching.start({0, "dmd", nullptr});
  EXPECT_EQ(caching.wait().output, "compiled a.d in parts\n");
  EXPECT_EQ(compiler_.started.size(), 0u);
}

TEST_F(BuildCacheTest, AResultIsFoundOnlyWhileNoFileLiesWhereItsCallFoundNone) {
  listsImports_ = true;
  write("a.d", "module a; probe b.extra");
  const auto found = [this] {
    clean();
    build_cache::Cache cache(setup());
    std::size_t hits = 0;
    wave(cache, &hits);
    return hits;
  };
  EXPECT_EQ(found(), 0u);
  EXPECT_EQ(found(), 2u);
  // The module a probes for: its result is not found; compiled, it finds
  // the module, and that result is kept beside the other.
  fs::create_directories(at("b"));
  write("b" + std::string(1, kSep) + "extra.d", "module b.extra;");
  EXPECT_EQ(found(), 1u);
  EXPECT_EQ(found(), 2u);
  fs::remove_all(at("b"));
  EXPECT_EQ(found(), 2u) << "the older result holds again";
  // The manifest's probes name the folder the call runs in: another folder
  // list (another -I) is another call, whose key differs anyway; probes of
  // other folders never hold.
  build_cache::Request elsewhere = request("a");
  elsewhere.folders.modules.push_back(at("vendor"));
  build_cache::Cache cache(setup());
  EXPECT_FALSE(cache.restore(elsewhere).has_value());
  EXPECT_TRUE(cache.restore(request("a")).has_value());
}

TEST_F(BuildCacheTest, WhatTheCompilerReadIsHashedAgainAfterTheCallAndMustBeWhatTheLookUpHashed) {
  const auto entries = [this] {
    std::size_t n = 0;
    for (const auto& entry : fs::recursive_directory_iterator(at("cache"))) n += entry.path().extension() == ".entry";
    return n;
  };
  {
    build_cache::Cache cache(setup());
    // b's source replaced after its look-up, before its call, its times
    // before the start: only its bytes tell.
    const auto replaceB = [this] { write("b.d", "module b; // another copy"); };
    wave(cache, nullptr, replaceB, true);
  }
  EXPECT_EQ(entries(), 1u) << "only a's result is kept";
  write("b.d", "module b;");
  clean();
  build_cache::Cache cache(setup());
  std::size_t found = 0;
  wave(cache, &found);
  EXPECT_EQ(found, 1u);
}

}  // namespace
