#include "cache_key.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "cache_codec.h"
#include "platform_system.h"

namespace {

using cache_key::Content;
using cache_key::Digest;
using cache_key::Manifest;

Digest digestOf(std::string_view bytes) { return platform::sha256(bytes); }

// Files by path, and how often each was asked for.
struct FakeFiles {
  std::map<std::string, std::string> bytes;
  std::map<std::string, int> asked;

  cache_key::ContentReader reader() {
    return [this](const std::string& path) -> std::optional<Content> {
      ++asked[path];
      const auto it = bytes.find(path);
      if (it == bytes.end()) return std::nullopt;
      clock_scan::FileScan scan(path);
      scan.feed(it->second);
      return Content{digestOf(it->second), scan.first()};
    };
  }
};

TEST(CacheKeyTest, ContentMemoReadsEachFileOnceARun) {
  FakeFiles files;
  files.bytes["a.d"] = "module a;";
  cache_key::ContentMemo memo(files.reader());
  const cache_key::ContentReader read = memo.reader();
  EXPECT_EQ(read("a.d"), read("a.d"));
  EXPECT_EQ(read("gone.d"), std::nullopt);
  EXPECT_EQ(read("gone.d"), std::nullopt);
  EXPECT_EQ(files.asked["a.d"], 1);
  EXPECT_EQ(files.asked["gone.d"], 1);
}

class CallKeyTest : public testing::Test {
 protected:
  CallKeyTest() {
    files_.bytes["/w/src/a.d"] = "module a; import b;";
    files_.bytes["/w/src/b.d"] = "module b;";
    files_.bytes["/w/flags.rsp"] = "-O";
    toolchain_.compiler = digestOf("compiler");
    toolchain_.report = compiler_report::Report{"/usr/bin/ldc2", "1.30.0", "/etc/ldc2.conf (x86_64-pc-linux-gnu)"};
    toolchain_.binary = digestOf("ldc2");
    toolchain_.config = digestOf("switches = []");
    call_.program = "ldmd2";
    call_.pieces = {" -g -debug", "@flags.rsp", "-c", "-makedeps=debug/quarvex/app/0123.deps",
                    "-of/w/debug/quarvex/app/0123.o", "\"/w/src/a.d\"", "\"/w/src/b.d\""};
    call_.ownOutputs = {"-makedeps=debug/quarvex/app/0123.deps", "-of/w/debug/quarvex/app/0123.o"};
    call_.currentFolder = "/w";
    call_.sources = {"/w/src/a.d", "/w/src/b.d"};
    call_.namedFiles = {"/w/flags.rsp"};
  }

  Digest keyOf(const cache_key::Toolchain& toolchain, const cache_key::Call& call) {
    return cache_key::callKey(cache_key::toolchainDigest(toolchain), call, files_.reader()).digest;
  }

  FakeFiles files_;
  cache_key::Toolchain toolchain_;
  cache_key::Call call_;
};

TEST_F(CallKeyTest, EverythingThatCanChangeTheObjectChangesTheKey) {
  const Digest base = keyOf(toolchain_, call_);
  EXPECT_EQ(keyOf(toolchain_, call_), base);

  using Toolchain = cache_key::Toolchain;
  const std::pair<const char*, std::function<void(Toolchain&)>> toolchainChanges[] = {
      {"the compiler's file", [](Toolchain& t) { t.compiler = digestOf("other"); }},
      {"no report", [](Toolchain& t) { t.report.reset(); }},
      {"the program it runs", [](Toolchain& t) { t.report->binary = "/opt/ldc2"; }},
      {"its version", [](Toolchain& t) { t.report->version = "1.31.0"; }},
      {"its configuration file", [](Toolchain& t) { t.report->config = "/w/ldc2.conf (x86_64-pc-linux-gnu)"; }},
      {"no configuration file", [](Toolchain& t) { t.report->config.reset(); }},
      {"the program's content", [](Toolchain& t) { t.binary = digestOf("ldc2 patched"); }},
      {"the configuration's content", [](Toolchain& t) { t.config = digestOf("switches = [\"-O\"]"); }},
      {"a configuration that cannot be read", [](Toolchain& t) { t.config.reset(); }},
      {"DFLAGS set", [](Toolchain& t) { t.dflags = "-w"; }},
      {"DFLAGS set and empty", [](Toolchain& t) { t.dflags = ""; }},
      {"SOURCE_DATE_EPOCH set", [](Toolchain& t) { t.sourceDateEpoch = "1700000000"; }},
  };
  for (const auto& [name, change] : toolchainChanges) {
    SCOPED_TRACE(name);
    Toolchain changed = toolchain_;
    change(changed);
    EXPECT_NE(keyOf(changed, call_), base);
  }
  Toolchain emptyDflags = toolchain_;
  emptyDflags.dflags = "";
  Toolchain epochOfEmpty = toolchain_;
  epochOfEmpty.sourceDateEpoch = "";
  EXPECT_NE(keyOf(emptyDflags, call_), keyOf(epochOfEmpty, call_));

  using Call = cache_key::Call;
  const std::pair<const char*, std::function<void(Call&)>> callChanges[] = {
      {"the program", [](Call& c) { c.program = "/usr/bin/ldmd2"; }},
      {"a switch", [](Call& c) { c.pieces[0] = " -g -debug -O"; }},
      {"the sources' order", [](Call& c) { std::swap(c.pieces[5], c.pieces[6]); }},
      {"a piece split in two", [](Call& c) { c.pieces[0] = " -g"; c.pieces.insert(c.pieces.begin() + 1, "-debug"); }},
      {"through a response file", [](Call& c) { c.responseFile = true; }},
      {"the current folder", [](Call& c) { c.currentFolder = "/w2"; }},
      {"a source's path", [](Call& c) { c.sources[1] = "/w/src/c.d"; }},
      {"a named file's path", [](Call& c) { c.namedFiles[0] = "/w/other.rsp"; }},
      {"one more named file", [](Call& c) { c.namedFiles.push_back("/w/src/b.d"); }},
      {"an own output piece that is not the call's", [](Call& c) { c.ownOutputs[1] = "-of/w/debug/x.o"; }},
  };
  for (const auto& [name, change] : callChanges) {
    SCOPED_TRACE(name);
    Call changed = call_;
    change(changed);
    EXPECT_NE(keyOf(toolchain_, changed), base);
  }

  const std::pair<const char*, std::function<void(FakeFiles&)>> contentChanges[] = {
      {"a source's content", [](FakeFiles& f) { f.bytes["/w/src/b.d"] += " "; }},
      {"a source that cannot be read", [](FakeFiles& f) { f.bytes.erase("/w/src/a.d"); }},
      {"a named file's content", [](FakeFiles& f) { f.bytes["/w/flags.rsp"] = "-O2"; }},
  };
  for (const auto& [name, change] : contentChanges) {
    SCOPED_TRACE(name);
    const FakeFiles before = files_;
    change(files_);
    EXPECT_NE(keyOf(toolchain_, call_), base);
    files_ = before;
  }
}

TEST_F(CallKeyTest, TheGroupsOwnOutputNamesAndImportsAreNotPartOfTheCallsKey) {
  const Digest base = keyOf(toolchain_, call_);
  cache_key::Call elsewhere = call_;
  elsewhere.pieces[3] = "-makedeps=release/quarvex/tool/0123.deps";
  elsewhere.pieces[4] = "-of/w/release/quarvex/tool/0123.o";
  elsewhere.ownOutputs = {elsewhere.pieces[3], elsewhere.pieces[4]};
  EXPECT_EQ(keyOf(toolchain_, elsewhere), base);
  // What the sources import is for the manifest to tell.
  files_.bytes["/w/src/c.d"] = "module c;";
  EXPECT_EQ(keyOf(toolchain_, call_), base);
}

TEST_F(CallKeyTest, ASourceThatNamesTheClockIsToldAndIsStoredOnlyWithSourceDateEpoch) {
  const auto clockOf = [this] {
    return cache_key::callKey(cache_key::toolchainDigest(toolchain_), call_, files_.reader()).clock;
  };
  EXPECT_FALSE(clockOf());
  EXPECT_TRUE(cache_key::clockAllowsStoring(false, toolchain_));
  // In a string, a macro is text.
  files_.bytes["/w/src/a.d"] = "module a; enum name = \"__DATE__\";";
  EXPECT_FALSE(clockOf());
  files_.bytes["/w/src/b.d"] = "module b; enum when = __TIMESTAMP__;";
  EXPECT_TRUE(clockOf());
  EXPECT_EQ(clockOf(), (cache_key::ClockUse{"/w/src/b.d", clock_scan::Macro::timestamp}));
  // The first source in the call's order is told.
  files_.bytes["/w/src/a.d"] = "module a; enum when = __TIME__ ~ __DATE__;";
  EXPECT_EQ(clockOf(), (cache_key::ClockUse{"/w/src/a.d", clock_scan::Macro::time}));
  EXPECT_FALSE(cache_key::clockAllowsStoring(true, toolchain_));
  toolchain_.sourceDateEpoch = "1700000000";
  EXPECT_TRUE(cache_key::clockAllowsStoring(true, toolchain_));
}

Manifest::Candidate candidate(std::string_view entry, std::vector<std::pair<std::string, std::string>> files) {
  Manifest::Candidate c{digestOf(entry), {}};
  for (const auto& [path, bytes] : files) c.files.push_back({path, digestOf(bytes)});
  return c;
}

TEST(CacheManifestTest, ChooseTakesTheNewestCandidateWhoseFilesAllHoldTheirContentNow) {
  FakeFiles files;
  files.bytes = {{"a.d", "a1"}, {"b.d", "b1"}, {"c.d", "c1"}};
  Manifest manifest;
  manifest.add(candidate("old", {{"a.d", "a1"}, {"b.d", "b1"}}));
  manifest.add(candidate("new", {{"a.d", "a1"}, {"b.d", "b2"}}));
  manifest.add(candidate("other import", {{"a.d", "a1"}, {"c.d", "c2"}, {"gone.d", "x"}}));
  EXPECT_EQ(manifest.choose(files.reader()), digestOf("old"));
  files.bytes["b.d"] = "b2";
  EXPECT_EQ(manifest.choose(files.reader()), digestOf("new"));
  files.bytes["a.d"] = "a2";
  EXPECT_EQ(manifest.choose(files.reader()), std::nullopt);
  EXPECT_EQ(Manifest().choose(files.reader()), std::nullopt);
  // A candidate that lists no file holds whatever the files hold.
  manifest.add(candidate("nothing read", {}));
  EXPECT_EQ(manifest.choose(files.reader()), digestOf("nothing read"));
}

TEST(CacheManifestTest, AddPutsTheCandidateFirstOnceAndKeepsTheNewestOnly) {
  Manifest manifest;
  for (std::size_t i = 0; i < Manifest::kMaxCandidates + 3; ++i) {
    manifest.add(candidate(std::to_string(i), {{"a.d", std::to_string(i)}}));
  }
  ASSERT_EQ(manifest.candidates().size(), Manifest::kMaxCandidates);
  EXPECT_EQ(manifest.candidates().front().entry, digestOf(std::to_string(Manifest::kMaxCandidates + 2)));
  EXPECT_EQ(manifest.candidates().back().entry, digestOf("3"));
  const Manifest::Candidate again = candidate("10", {{"a.d", "changed"}});
  manifest.add(again);
  EXPECT_EQ(manifest.candidates().size(), Manifest::kMaxCandidates);
  EXPECT_EQ(manifest.candidates().front(), again);
  EXPECT_EQ(std::count_if(manifest.candidates().begin(), manifest.candidates().end(),
                          [&again](const Manifest::Candidate& c) { return c.entry == again.entry; }),
            1);
}

TEST(CacheManifestTest, ReadGivesBackWhatWriteWroteAndNothingForAnyOtherText) {
  Manifest manifest;
  manifest.add(candidate("first", {{"/w/src/a.d", "a"}, {"/usr/include/d/object.d", "object"}}));
  manifest.add(candidate("second", {{"/w/src/a.d", "a2"}, {"/usr/include/d/object.d", "object"}, {"", ""}}));
  manifest.add(candidate("third", {{std::string("odd\0name\n:12", 12), "x"}}));
  for (const Manifest& m : {manifest, Manifest()}) {
    const std::optional<Manifest> back = Manifest::read(m.write());
    ASSERT_TRUE(back.has_value());
    EXPECT_EQ(*back, m);
  }
  const std::string whole = manifest.write();
  for (std::size_t n = 0; n < whole.size(); n += 7) EXPECT_FALSE(Manifest::read(whole.substr(0, n))) << n;
  for (std::size_t i = 0; i < whole.size(); ++i) {
    std::string damaged = whole;
    damaged[i] = static_cast<char>(damaged[i] ^ 1);
    EXPECT_FALSE(Manifest::read(damaged)) << "byte " << i;
  }
  EXPECT_FALSE(Manifest::read(whole + whole));
}

TEST(CacheManifestTest, ReadRefusesSealedTextsThatWriteNeverGives) {
  const auto sealed = [](const std::vector<std::uint64_t>& indexes, std::size_t tableSize) {
    cache_codec::Writer w("quarvex cache manifest 1");
    w.number(tableSize);
    for (std::size_t i = 0; i < tableSize; ++i) {
      w.bytes(std::to_string(i) + ".d");
      w.digest(digestOf(std::to_string(i)));
    }
    w.number(1);
    w.digest(digestOf("entry"));
    w.number(indexes.size());
    for (const std::uint64_t i : indexes) w.number(i);
    return w.finish();
  };
  EXPECT_TRUE(Manifest::read(sealed({0, 1}, 2)));
  EXPECT_TRUE(Manifest::read(sealed({0, 0, 1, 0}, 2)));
  EXPECT_FALSE(Manifest::read(sealed({1, 0}, 2))) << "files out of the order of first use";
  EXPECT_FALSE(Manifest::read(sealed({0}, 2))) << "a file no candidate lists";
  EXPECT_FALSE(Manifest::read(sealed({0, 2}, 2))) << "a file past the table";
  EXPECT_FALSE(Manifest::read(sealed({}, 1))) << "a file no candidate lists";
}

TEST(CacheManifestTest, ACandidateKeepsWhereItsCallFoundNothingAndHoldsOnlyWhileThatHolds) {
  FakeFiles files;
  files.bytes = {{"a.d", "a1"}};
  Manifest manifest;
  Manifest::Candidate probed = candidate("probed", {{"a.d", "a1"}});
  probed.probes = {{"/w/p", "/w/p/../vendor"},
                   {{"b.extra", 2}, {"cfg", 1}},
                   {{"/w/p/views", {"a.txt", "b.txt"}, std::nullopt}, {"/w/p/empty", {}, std::nullopt}}};
  manifest.add(candidate("plain", {{"a.d", "a1"}}));
  manifest.add(probed);
  const std::optional<Manifest> back = Manifest::read(manifest.write());
  ASSERT_TRUE(back.has_value());
  EXPECT_EQ(*back, manifest);
  const std::string whole = manifest.write();
  for (std::size_t n = 0; n < whole.size(); n += 5) EXPECT_FALSE(Manifest::read(whole.substr(0, n))) << n;

  // The look-up says whether the probes hold now; without it only a
  // candidate that probed for nothing holds.
  EXPECT_EQ(manifest.choose(files.reader()), digestOf("plain"));
  const cache_key::PathFilter every = [](const std::string&) { return true; };
  EXPECT_EQ(manifest.choose(files.reader(), every, [](const import_probes::Probes& p) { return !p.modules.empty(); }),
            digestOf("probed"));
  EXPECT_EQ(manifest.choose(files.reader(), every, [](const import_probes::Probes&) { return false; }), std::nullopt);

  // The probes follow the candidates only when one has any, and a string
  // folder's names come in byte order, each once: one text per manifest.
  const auto sealed = [](bool withProbes, std::vector<std::string> names) {
    cache_codec::Writer w("quarvex cache manifest 1");
    w.number(0);
    w.number(1);
    w.digest(digestOf("entry"));
    w.number(0);
    if (withProbes) {
      w.number(0);
      w.number(0);
      w.number(1);
      w.bytes("/w/views");
      w.number(names.size());
      for (const std::string& name : names) w.bytes(name);
    }
    return w.finish();
  };
  EXPECT_TRUE(Manifest::read(sealed(false, {})));
  EXPECT_TRUE(Manifest::read(sealed(true, {"a", "b"})));
  EXPECT_FALSE(Manifest::read(sealed(true, {"b", "a"})));
  EXPECT_FALSE(Manifest::read(sealed(true, {"a", "a"})));
}

TEST(CacheManifestTest, ListedFilesGiveEachDependencyOnceWithItsContentOrNothing) {
  FakeFiles files;
  files.bytes = {{"a.d", "module a;"}, {"views/when.txt", "__DATE__"}};
  std::optional<cache_key::ClockUse> clock;
  const auto listed = cache_key::listedFiles({"a.d", "views/when.txt", "a.d"}, files.reader(), &clock);
  ASSERT_TRUE(listed.has_value());
  EXPECT_EQ(*listed, (std::vector<Manifest::File>{{"a.d", digestOf("module a;")},
                                                  {"views/when.txt", digestOf("__DATE__")}}));
  EXPECT_TRUE(clock);
  EXPECT_EQ(clock, (cache_key::ClockUse{"views/when.txt", clock_scan::Macro::date}));
  // A use told before is kept: the call's own sources come first.
  files.bytes["b.d"] = "enum t = __TIME__;";
  clock = cache_key::ClockUse{"src.d", clock_scan::Macro::timestamp};
  cache_key::listedFiles({"b.d"}, files.reader(), &clock);
  EXPECT_EQ(clock, (cache_key::ClockUse{"src.d", clock_scan::Macro::timestamp}));
  EXPECT_EQ(cache_key::listedFiles({"a.d", "gone.d"}, files.reader()), std::nullopt);

  const Digest call = digestOf("call");
  const Digest entry = cache_key::entryKey(call, *listed);
  EXPECT_EQ(cache_key::entryKey(call, *listed), entry);
  EXPECT_NE(cache_key::entryKey(digestOf("another call"), *listed), entry);
  std::vector<Manifest::File> edited = *listed;
  edited[1].digest = digestOf("__TIME__");
  EXPECT_NE(cache_key::entryKey(call, edited), entry);
  EXPECT_NE(cache_key::entryKey(call, {}), entry);
}

}  // namespace
