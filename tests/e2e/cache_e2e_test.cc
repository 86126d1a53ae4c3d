// End-to-end tests of cache: the groups of a build kept in a folder and put
// back by a later clean build. The fake compiler writes the objects and the
// dependency list it is asked for, and a record of every call into a folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "harness.h"
#include "project.h"

namespace {

namespace fs = std::filesystem;
using e2e::countOf;
using e2e::linesOf;
using e2e::Strings;
using e2e::target;

// A project of 90 sources in three folders, each too large to share a group
// with another, so that they form three groups; below a root that also
// holds the cache folder, the compiler and a folder for its records.
class Project : public e2e::Project {
 public:
  explicit Project(std::string_view name = "proj")
      : e2e::Project({.folder = std::string(name), .compiler = e2e::Compiler::byDmdcmd, .records = true, .settle = true}) {
    writeModules({"a", "b", "c"}, 30);
    // Each group's call says which it was; the linking call says nothing.
    script("if-arg -c lines 1 0\n");
  }

  std::string cache() const { return shownRoot("cache"); }

  // The configuration: the compiler, an output, then the given lines.
  void configure(const std::string& lines) const { e2e::Project::configure("ouputfile=" + program() + "\n" + lines); }

  e2e::RunResult run(e2e::Env env = {}) const { return e2e::Project::run({"build.ini"}, std::move(env)); }

  // The group calls of the last run.
  std::vector<e2e::CompilerRecord> groupCalls() const {
    std::vector<e2e::CompilerRecord> groups;
    for (e2e::CompilerRecord& call : calls()) {
      if (e2e::compiles(call)) groups.push_back(std::move(call));
    }
    return groups;
  }

  // Every file of the cache folder whose name ends so.
  std::vector<fs::path> cacheFiles(std::string_view ending) const {
    std::vector<fs::path> found;
    if (!fs::exists(hostRoot("cache"))) return found;
    for (const auto& entry : fs::recursive_directory_iterator(hostRoot("cache"))) {
      if (entry.is_regular_file() && entry.path().filename().string().ends_with(ending)) found.push_back(entry.path());
    }
    return found;
  }

  void clean() const { fs::remove_all(host("debug")); }
};

TEST(QuarvexCache, ACleanBuildTakesEveryGroupFromAWarmCache) {
  Project p;
  p.configure("cache=" + p.cache() + "\nincremental=1\n");
  const e2e::RunResult first = p.run();
  ASSERT_EQ(first.status, 0) << first.out;
  const Strings cold = linesOf(first.out);
  const auto count = std::find(cold.begin(), cold.end(), "Total source files 90");
  ASSERT_NE(count, cold.end()) << first.out;
  EXPECT_EQ(*(count + 1), "Cache: 0 of 3 groups found in " + p.cache());
  EXPECT_EQ((count + 2)->rfind("Compiling 3 groups, ", 0), 0u) << first.out;
  EXPECT_EQ(p.groupCalls().size(), 3u);
  const std::string object = p.host("debug/quarvex/" + p.program());

  p.clean();
  const e2e::RunResult warm = p.run();
  ASSERT_EQ(warm.status, 0) << warm.out;
  const Strings lines = linesOf(warm.out);
  const auto at = std::find(lines.begin(), lines.end(), "Total source files 90");
  ASSERT_NE(at, lines.end()) << warm.out;
  EXPECT_EQ(*(at + 1), "Cache: 3 of 3 groups found in " + p.cache());
  EXPECT_EQ(countOf(lines, "Compiling"), 0u) << warm.out;
  EXPECT_EQ(countOf(lines, " (from the cache)"), 3u) << warm.out;
  EXPECT_TRUE(p.groupCalls().empty());
  // Each block as the call printed it, and the link after them.
  for (std::size_t k = 1; k <= 3; ++k) {
    const auto header = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
      return l.rfind("[" + std::to_string(k) + "/4] ", 0) == 0;
    });
    ASSERT_NE(header, lines.end()) << warm.out;
    EXPECT_TRUE(header->ends_with(" (from the cache)")) << *header;
    EXPECT_TRUE((header + 1)->ends_with(" 1")) << warm.out;
  }
  EXPECT_NE(std::find(lines.begin(), lines.end(), "[4/4] debug" + std::string(1, target().sep()) + p.program()),
            lines.end())
      << warm.out;
  // Objects and lists are new files in the output's folder.
  std::size_t objects = 0;
  for (const auto& entry : fs::directory_iterator(object)) {
    objects += entry.path().extension() == (target().wine ? ".obj" : ".o");
  }
  EXPECT_EQ(objects, 3u);
  EXPECT_TRUE(fs::exists(p.host("debug/" + p.program())));
  // Each group found was recorded as if it had compiled.
  EXPECT_NE(p.run().out.find(e2e::lines({"Total source files 90", "Nothing changed since the last build"})),
            std::string::npos);
}

TEST(QuarvexCache, AFileWhereAGroupLookedAndFoundNoneMakesThatGroupCompile) {
  Project p;
  const e2e::ProbingGroups probing = e2e::probingGroups(p);
  p.script("if-arg -c lines 1 0\n" + probing.script);
  p.configure("cache=" + p.cache() + "\ncompileflag=" + probing.compileFlag + "\n");
  // A clean build: the folders (a, b, c) of the groups that compiled.
  const auto compiled = [&p] {
    p.clean();
    const e2e::RunResult r = p.run();
    EXPECT_EQ(r.status, 0) << r.out;
    return e2e::compiledFolders(p.groupCalls());
  };
  EXPECT_EQ(compiled(), "abc");
  EXPECT_EQ(compiled(), "");
  const struct {
    const char* name;
    std::string added;   // below the root
    const char* groups;  // those that compile
  } cases[] = {
      {"the module a's group probes for", "vendor/b/extra.d", "a"},
      {"b's module in an earlier -I folder than the one it came from", "override/cfg.d", "b"},
      // A string import not found leaves no trace: every call with the -J
      // folder keeps its names.
      {"a file in the -J folder, where c's group looked", "views/feature.txt", "abc"},
      {"a file of b's module's name where no import folder leads", "vendor/sub/cfg.d", ""},
      {"a module nobody looked for", "override/other.d", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::create_directories(fs::path(p.hostRoot(c.added)).parent_path());
    std::ofstream(p.hostRoot(c.added), std::ios::binary) << "module x;";
    EXPECT_EQ(compiled(), c.groups);
    // Compiled again, the group found it, and that result is kept too.
    EXPECT_EQ(compiled(), "");
    fs::remove(p.hostRoot(c.added));
    EXPECT_EQ(compiled(), "") << "the result from before it came holds again";
  }
}

TEST(QuarvexCache, TheFolderComesFromTheKeyOrTheEnvironment) {
  Project p;
  const std::string sep(1, target().sep());
  const struct {
    const char* config;
    std::optional<std::string> variable;
    bool cached;
  } cases[] = {
      // A relative folder counts from where the run started.
      {"cache=..\\cache\n", std::nullopt, true},
      {"", p.cache(), true},
      {"cache=off\n", p.cache(), false},
      {"", "", false},
  };
  for (const auto& c : cases) {
    std::string config = c.config;
    if (!target().wine) std::replace(config.begin(), config.end(), '\\', '/');
    SCOPED_TRACE(config + " / " + c.variable.value_or("unset"));
    fs::remove_all(p.hostRoot() + "/cache");
    p.clean();
    p.configure(config);
    const e2e::RunResult r = p.run({{"QUARVEX_CACHE", c.variable}});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("Cache: 0 of 3 groups found in " + p.cache()) != std::string::npos, c.cached) << r.out;
    EXPECT_EQ(fs::exists(p.hostRoot() + "/cache"), c.cached);
    // Without a cache the build is the one call, as without the key.
    EXPECT_EQ(p.groupCalls().size(), c.cached ? 3u : 0u);
  }
  // jobs=1 with a cache compiles the groups one at a time; a bad size stops.
  p.configure("cache=" + p.cache() + "\njobs=1\n");
  fs::remove_all(p.hostRoot() + "/cache");
  EXPECT_NE(p.run().out.find(e2e::lines({"Compiling 3 groups, 1 at a time"})), std::string::npos);
  p.configure("cache=" + p.cache() + "\ncachesize=5 GB\n");
  const e2e::RunResult bad = p.run();
  EXPECT_EQ(bad.status, 3);
  EXPECT_NE(bad.out.find(e2e::lines({"cachesize must be a size such as 500M or 5G: '5 GB'"})), std::string::npos)
      << bad.out;
}

TEST(QuarvexCache, ADamagedEntryIsAMissAndIsWrittenAgain) {
  Project p;
  p.configure("cache=" + p.cache() + "\n");
  ASSERT_EQ(p.run().status, 0);
  const std::vector<fs::path> entries = p.cacheFiles(".entry");
  ASSERT_EQ(entries.size(), 3u);
  // One cut short, one with a byte changed.
  fs::resize_file(entries[0], fs::file_size(entries[0]) / 2);
  {
    std::FILE* f = std::fopen(entries[1].c_str(), "r+b");
    ASSERT_NE(f, nullptr);
    std::fseek(f, 40, SEEK_SET);
    const int c = std::fgetc(f);
    std::fseek(f, 40, SEEK_SET);
    std::fputc(c ^ 1, f);
    std::fclose(f);
  }
  p.clean();
  const e2e::RunResult r = p.run();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Cache: 1 of 3 groups found in "), std::string::npos) << r.out;
  EXPECT_EQ(p.groupCalls().size(), 2u);
  p.clean();
  EXPECT_NE(p.run().out.find("Cache: 3 of 3 groups found in "), std::string::npos);
}

TEST(QuarvexCache, NeverKeepsAFailedCallOrAnObjectThatHoldsTheClock) {
  Project p;
  const std::string sep(1, target().sep());
  // A group that fails once, then builds.
  p.script("if-arg a" + sep + "m3.d exit 1\nif-arg -c lines 1 0\n");
  p.configure("cache=" + p.cache() + "\njobs=1\n");
  EXPECT_EQ(p.run().status, 4);
  p.script("if-arg -c lines 1 0\n");
  const e2e::RunResult fixed = p.run();
  ASSERT_EQ(fixed.status, 0);
  // The group that failed compiles; the others may have been kept before.
  const Strings lines = linesOf(fixed.out);
  const auto a = std::find_if(lines.begin(), lines.end(), [&](const std::string& l) {
    return l.starts_with("[") && l.find("] a" + sep) != std::string::npos;
  });
  ASSERT_NE(a, lines.end()) << fixed.out;
  EXPECT_FALSE(a->ends_with(" (from the cache)")) << fixed.out;
  // The clock in a source: not kept, unless SOURCE_DATE_EPOCH fixes it,
  // and the run says which file holds it, after the groups.
  p.write("b/m7.d", "enum built = __TIME__;\n");
  const e2e::RunResult clock = p.run();
  ASSERT_EQ(clock.status, 0);
  const std::string notStored = "Cache: 1 group not stored: " + p.shown("b" + sep + "m7.d") +
                                " uses __TIME__ (set SOURCE_DATE_EPOCH to store them)";
  const Strings clockLines = linesOf(clock.out);
  const auto told = std::find(clockLines.begin(), clockLines.end(), notStored);
  ASSERT_NE(told, clockLines.end()) << clock.out;
  EXPECT_TRUE((told + 1)->starts_with("[4/4] ")) << clock.out;
  p.clean();
  EXPECT_NE(p.run().out.find("Cache: 2 of 3 groups found in "), std::string::npos);
  const e2e::RunResult fixedClock = p.run({{"SOURCE_DATE_EPOCH", "1700000000"}});
  ASSERT_EQ(fixedClock.status, 0);
  EXPECT_EQ(fixedClock.out.find("not stored"), std::string::npos) << fixedClock.out;
  p.clean();
  EXPECT_NE(p.run({{"SOURCE_DATE_EPOCH", "1700000000"}}).out.find("Cache: 3 of 3 groups found in "), std::string::npos);
}

// The clock is read from a source's tokens: a macro named in a string or a
// comment keeps nothing from the cache, one in a source in UTF-16 is found.
TEST(QuarvexCache, TheClockIsTheMacrosThatASourceHoldsAsTokensInAnyEncoding) {
  Project p;
  p.configure("cache=" + p.cache() + "\njobs=1\n");
  p.write("b/m7.d", "enum name = \"__TIME__\"; // __DATE__\n");
  ASSERT_EQ(p.run().status, 0);
  p.clean();
  EXPECT_NE(p.run().out.find("Cache: 3 of 3 groups found in "), std::string::npos);
  std::string utf16;
  for (const char c : std::string_view("enum built = __TIME__;\n")) utf16.append({c, '\0'});
  p.write("b/m7.d", utf16);
  ASSERT_EQ(p.run().status, 0);
  p.clean();
  EXPECT_NE(p.run().out.find("Cache: 2 of 3 groups found in "), std::string::npos);
}

TEST(QuarvexCache, ACacheThatCannotBeMadeIsNamedOnceAndTheBuildGoesOn) {
  Project p;
  // A file stands where the folder would be.
  fs::create_directories(p.hostRoot());
  { std::FILE* f = std::fopen((p.hostRoot() + "/cache").c_str(), "wb"); std::fclose(f); }
  p.configure("cache=" + p.cache() + "\n");
  const e2e::RunResult r = p.run();
  EXPECT_EQ(r.status, 0) << r.out;
  const Strings lines = linesOf(r.out);
  EXPECT_EQ(countOf(lines, "cache " + p.cache() + ": "), 1u) << r.out;
  EXPECT_EQ(countOf(lines, "; building without it"), 1u) << r.out;
  EXPECT_EQ(countOf(lines, "Cache: "), 0u) << r.out;
  EXPECT_EQ(p.groupCalls().size(), 3u);
}

TEST(QuarvexCache, TwoBuildsShareOneFolderAtOnce) {
  // The second project lies in the same root, so that both name one folder.
  Project one("one");
  one.configure("cache=" + one.cache() + "\n");
  one.script("if-arg -c sleep 100\nif-arg -c lines 1 0\n");
  const std::string twoRoot = one.hostRoot() + "/two";
  fs::create_directories(twoRoot);
  fs::copy(one.host(), twoRoot, fs::copy_options::recursive);
  std::vector<e2e::RunResult> results(2);
  {
    std::thread other([&] {
      e2e::RunOptions options;
      options.args = {"build.ini"};
      options.cwd = twoRoot;
      options.timeout = std::chrono::seconds(120);
      results[1] = e2e::run(target().quarvex, options);
    });
    results[0] = one.run();
    other.join();
  }
  for (const e2e::RunResult& r : results) {
    EXPECT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find("Cache: 0 of 3 groups found in "), std::string::npos) << r.out;
  }
  // Whole entries of both, each found again by its own project.
  EXPECT_EQ(one.cacheFiles(".entry").size(), 6u);
  EXPECT_TRUE(one.cacheFiles(".tmp").empty());
  one.clean();
  EXPECT_NE(one.run().out.find("Cache: 3 of 3 groups found in "), std::string::npos);
}

TEST(QuarvexCache, ALibrarysGroupsComeBackWithAnObjectPerModule) {
  Project p;
  const std::string library = target().wine ? "calc.lib" : "libcalc.a";
  p.write("build.ini", "dmdcmd=" + p.compiler() + "\nouputfile=" + library + "\ncompileflag=-lib\ncache=" + p.cache() + "\n");
  ASSERT_EQ(p.run().status, 0);
  p.clean();
  const e2e::RunResult r = p.run();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Cache: 3 of 3 groups found in "), std::string::npos) << r.out;
  // Every module's object is back in its group's folder, for the archive.
  std::size_t objects = 0;
  for (const auto& entry : fs::recursive_directory_iterator(p.host("debug/quarvex/" + library))) {
    objects += entry.is_regular_file() && entry.path().extension() == (target().wine ? ".obj" : ".o");
  }
  EXPECT_EQ(objects, 90u);
}

// The remote cache's test server (scripts/nginx-up), which the test command
// starts; nothing when it is not there.
TEST(QuarvexCache, ACompilerThatWritesNoDependencyListBuildsWithoutTheCacheOrRecords) {
  Project p;
  // GDC's driver refuses both lists.
  const std::string gdmd = p.addCompiler("../bin", "if-arg -makedeps exit 1\nif-arg -deps exit 1\n",
                                         target().wine ? "gdmd.exe" : "gdmd");
  p.configure("cache=" + p.cache() + "\nincremental=1\ndmdcmd=" + p.shown(gdmd) + "\n");
  for (int run = 0; run < 2; ++run) {
    const e2e::RunResult r = p.run();
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_NE(r.out.find(e2e::lines({"Total source files 90",
                                     "cache: " + p.shown(gdmd) + " writes no dependency list; building without it"})),
              std::string::npos)
        << r.out;
    EXPECT_EQ(r.out.find("Cache:"), std::string::npos) << r.out;
    // The one call, every time.
    const std::vector<e2e::CompilerRecord> calls = p.calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(std::count_if(calls[0].args.begin(), calls[0].args.end(),
                            [](const std::string& a) { return a.starts_with("-makedeps") || a.starts_with("-deps"); }),
              0);
  }
  EXPECT_TRUE(p.cacheFiles(".entry").empty());
}

TEST(QuarvexCache, ASwitchInDflagsThatNeedsOneCallBuildsAsTheOneCall) {
  Project p;
  p.configure("cache=" + p.cache() + "\n");
  const e2e::RunResult r = p.run({{"DFLAGS", "-w -i"}});
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find(e2e::lines({"Total source files 90", "jobs: '-i' needs one compiler call"})), std::string::npos)
      << r.out;
  EXPECT_EQ(p.calls().size(), 1u);
}

TEST(QuarvexCache, GroupsThatWriteHeadersOrPagesAreCompiledAndNeverCached) {
  Project p;
  p.configure("cache=" + p.cache() + "\ncompileflag=-H -Hdout\n");
  for (int run = 0; run < 2; ++run) {
    p.clean();
    const e2e::RunResult r = p.e2e::Project::run({"build.ini", "--verbose"});
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(r.out.find("Cache:"), std::string::npos) << r.out;
    EXPECT_NE(r.out.find(e2e::lines({"cache: '-H' writes more than each group's object: the groups compile, none is cached",
                                     "Compiling 3 groups, 3 at a time"})),
              std::string::npos)
        << r.out;
    EXPECT_EQ(p.groupCalls().size(), 3u);
  }
  EXPECT_TRUE(p.cacheFiles(".entry").empty());
}

std::optional<std::string> server(const char* variable = "QX_TEST_HTTP") {
  const char* url = std::getenv(variable);
  if (url == nullptr || *url == '\0') return std::nullopt;
  return std::string(url);
}

// A path on the server of this test's own, so that tests share nothing.
std::string serverPath(const Project& p, std::string_view location) {
  return "/" + std::string(location) + "/" + fs::path(p.hostRoot()).filename().string();
}

// The files the server keeps below a path of it.
std::vector<fs::path> storedOnServer(std::string_view path) {
  std::vector<fs::path> files;
  const fs::path root = fs::path(std::getenv("QX_TEST_HTTP_LOG")).parent_path() / "www";
  const fs::path below = root / std::string(path.substr(1));
  if (!fs::exists(below)) return files;
  for (const auto& entry : fs::recursive_directory_iterator(below)) {
    if (entry.is_regular_file()) files.push_back(entry.path());
  }
  return files;
}

#define NEEDS_SERVER()                                                                   \
  if (!server()) GTEST_SKIP() << "no test server: scripts/test.sh starts one (scripts/nginx-up)"

TEST(QuarvexRemoteCache, ACheckoutAgainAtTheSamePathFindsEveryGroupOnTheServer) {
  NEEDS_SERVER();
  Project p;
  const std::string url = *server() + serverPath(p, "rw");
  p.configure("remotecache=" + url + "\n");
  const e2e::RunResult first = p.run();
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_NE(first.out.find(e2e::lines({"Cache: 0 of 3 groups found in " + url})), std::string::npos) << first.out;
  EXPECT_FALSE(storedOnServer(serverPath(p, "rw")).empty());
  const std::string program = p.host("debug/" + p.program());
  std::ifstream in(program, std::ios::binary);
  const std::string built((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());

  // The project folder gone, and checked out again where it was.
  const std::string build = [&] {
    std::ifstream config(p.host("build.ini"), std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(config)), std::istreambuf_iterator<char>());
  }();
  fs::remove_all(p.host());
  p.writeModules({"a", "b", "c"}, 30);
  p.write("build.ini", build);
  const e2e::RunResult again = p.run();
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_NE(again.out.find(e2e::lines({"Cache: 3 of 3 groups found in " + url})), std::string::npos) << again.out;
  EXPECT_TRUE(p.groupCalls().empty());
  std::ifstream rebuilt(program, std::ios::binary);
  EXPECT_EQ(std::string((std::istreambuf_iterator<char>(rebuilt)), std::istreambuf_iterator<char>()), built);
}

TEST(QuarvexRemoteCache, ReadOnlyStoresNothingAndAPasswordIsNeverShown) {
  NEEDS_SERVER();
  Project p;
  const std::string readOnly = *server() + serverPath(p, "rw");
  p.configure("remotecache=" + readOnly + "|read-only\n");
  ASSERT_EQ(p.run().status, 0);
  EXPECT_TRUE(storedOnServer(serverPath(p, "rw")).empty());

  // The tests' user and password (scripts/nginx-up), percent-encoded.
  const std::string host = server()->substr(std::string_view("http://").size());
  const std::string url = "http://ci-bot:pa%3Ass%40w%2Frd%2542@" + host + serverPath(p, "auth");
  p.configure("remotecache=" + url + "\n");
  p.clean();
  const e2e::RunResult stored = p.run();
  ASSERT_EQ(stored.status, 0) << stored.out;
  EXPECT_FALSE(storedOnServer(serverPath(p, "auth")).empty());
  p.clean();
  const e2e::RunResult found = p.run();
  EXPECT_NE(found.out.find(e2e::lines({"Cache: 3 of 3 groups found in http://" + host + serverPath(p, "auth")})),
            std::string::npos)
      << found.out;
  for (const e2e::RunResult* r : {&stored, &found}) {
    for (const std::string_view secret : {"pa:ss", "pa%3Ass", "ci-bot"}) {
      EXPECT_EQ(r->out.find(secret), std::string::npos) << r->out;
      EXPECT_EQ(r->err.find(secret), std::string::npos) << r->err;
    }
  }
}

TEST(QuarvexRemoteCache, AServerThatFailsIsNamedOnceAndTheBuildGoesOn) {
  NEEDS_SERVER();
  const struct {
    const char* variable;
    const char* path;
    std::string reason;
    std::chrono::seconds within;
  } cases[] = {
      {"QX_TEST_HTTP", "/fail", "500 Internal Server Error", std::chrono::seconds(5)},
      {"QX_TEST_HTTP_CLOSED", "", "cannot connect", std::chrono::seconds(5)},
      {"QX_TEST_HTTP_STUCK", "", "no connection within 2 s", std::chrono::seconds(8)},
      {"QX_TEST_HTTP_SILENT", "", "no answer within 10 s", std::chrono::seconds(16)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.variable);
    Project p;
    const std::string url = *server(c.variable) + c.path;
    p.configure("remotecache=" + url + "\n");
    const auto start = std::chrono::steady_clock::now();
    const e2e::RunResult r = p.run();
    EXPECT_LT(std::chrono::steady_clock::now() - start, c.within);
    EXPECT_EQ(r.status, 0) << r.out;
    const Strings lines = linesOf(r.out);
    EXPECT_EQ(countOf(lines, "remotecache " + url + ": " + c.reason + "; going on without it"), 1u) << r.out;
    EXPECT_EQ(countOf(lines, "remotecache "), 1u) << r.out;
    EXPECT_EQ(p.groupCalls().size(), 3u);
  }
}

TEST(QuarvexRemoteCache, AnEntryCutShortIsAMiss) {
  NEEDS_SERVER();
  Project p;
  const std::string url = *server() + serverPath(p, "rw");
  p.configure("remotecache=" + url + "\n");
  ASSERT_EQ(p.run().status, 0);
  std::size_t cut = 0;
  for (const fs::path& file : storedOnServer(serverPath(p, "rw"))) {
    std::ifstream in(file, std::ios::binary);
    std::string head(21, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    if (head != "quarvex cache entry 2") continue;
    in.close();
    fs::resize_file(file, fs::file_size(file) - 10);
    ++cut;
  }
  ASSERT_EQ(cut, 3u);
  p.clean();
  const e2e::RunResult r = p.run();
  ASSERT_EQ(r.status, 0) << r.out;
  // The first broken body ends the server for the run: every group compiles.
  EXPECT_EQ(countOf(linesOf(r.out), " (from the cache)"), 0u) << r.out;
  EXPECT_EQ(countOf(linesOf(r.out), "remotecache " + url + ": broken entry ac/"), 1u) << r.out;
  EXPECT_EQ(p.groupCalls().size(), 3u);
}

// The requests of a method below the path that the server logged.
std::size_t requestsTo(std::string_view path, std::string_view method) {
  std::ifstream log(std::getenv("QX_TEST_HTTP_LOG"));
  std::size_t count = 0;
  const std::string wanted = "\"" + std::string(method) + " " + std::string(path) + "/";
  for (std::string line; std::getline(log, line);) {
    if (line.find(wanted) != std::string::npos) ++count;
  }
  return count;
}

TEST(QuarvexRemoteCache, AServerThatFailedIsLeftAloneByTheRunsOfTheNextMinutes) {
  NEEDS_SERVER();
  Project p;
  const std::string path = serverPath(p, "fail");
  const std::string url = *server() + path;
  p.configure("cache=" + p.cache() + "\nremotecache=" + url + "\n");
  const e2e::RunResult first = p.run();
  ASSERT_EQ(first.status, 0) << first.out;
  EXPECT_EQ(countOf(linesOf(first.out), "remotecache " + url + ": 500 Internal Server Error; going on without it"), 1u)
      << first.out;
  const std::size_t asked = requestsTo(path, "GET");
  EXPECT_EQ(asked, 1u);

  p.clean();
  const e2e::RunResult second = p.run();
  ASSERT_EQ(second.status, 0) << second.out;
  const Strings lines = linesOf(second.out);
  EXPECT_EQ(countOf(lines, "remotecache "), 1u) << second.out;
  const auto line =
      std::find_if(lines.begin(), lines.end(), [](const std::string& l) { return l.starts_with("remotecache "); });
  ASSERT_NE(line, lines.end());
  const std::string start = "remotecache " + url + ": 500 Internal Server Error ";
  const std::string end = " s ago; going on without it";
  ASSERT_TRUE(line->starts_with(start) && line->ends_with(end)) << *line;
  const std::string seconds = line->substr(start.size(), line->size() - start.size() - end.size());
  EXPECT_TRUE(seconds == "0" || seconds == "1" || seconds == "2") << *line;
  // The folder still finds every group; the server was asked nothing.
  EXPECT_EQ(countOf(lines, " (from the cache)"), 3u) << second.out;
  EXPECT_EQ(requestsTo(path, "GET"), asked);
  EXPECT_EQ(requestsTo(path, "PUT") + requestsTo(path, "HEAD"), 0u);
}

TEST(QuarvexRemoteCache, AGroupFoundInTheFolderGoesToAServerThatLacksIt) {
  NEEDS_SERVER();
  Project p;
  const std::string path = serverPath(p, "rw");
  const std::string url = *server() + path;
  p.configure("cache=" + p.cache() + "\nremotecache=" + url + "\n");
  ASSERT_EQ(p.run().status, 0);
  const std::size_t stored = storedOnServer(path).size();
  ASSERT_EQ(stored, 6u);  // three entries and their manifests

  // The server pruned what nobody asked it for; the folder still has it.
  for (const fs::path& file : storedOnServer(path)) fs::remove(file);
  p.clean();
  const e2e::RunResult again = p.run();
  ASSERT_EQ(again.status, 0) << again.out;
  EXPECT_EQ(countOf(linesOf(again.out), "Cache: 3 of 3 groups found in " + p.cache() + " and " + url), 1u)
      << again.out;
  EXPECT_EQ(countOf(linesOf(again.out), "remotecache "), 0u) << again.out;
  EXPECT_EQ(storedOnServer(path).size(), stored);
  EXPECT_EQ(requestsTo(path, "HEAD"), 3u);

  // Once it has them, it is asked and sent nothing more than the HEADs.
  const std::size_t puts = requestsTo(path, "PUT");
  p.clean();
  ASSERT_EQ(p.run().status, 0);
  EXPECT_EQ(requestsTo(path, "PUT"), puts);
  EXPECT_EQ(requestsTo(path, "HEAD"), 6u);
}

TEST(QuarvexRemoteCache, AnEntryUnderAnotherKeyIsAMiss) {
  NEEDS_SERVER();
  Project p;
  const std::string path = serverPath(p, "rw");
  const std::string url = *server() + path;
  p.configure("remotecache=" + url + "\n");
  ASSERT_EQ(p.run().status, 0);
  // Every entry the server answers is the first one, whole in itself.
  std::vector<fs::path> entries;
  for (const fs::path& file : storedOnServer(path)) {
    std::ifstream in(file, std::ios::binary);
    std::string head(21, '\0');
    in.read(head.data(), static_cast<std::streamsize>(head.size()));
    if (head == "quarvex cache entry 2") entries.push_back(file);
  }
  ASSERT_EQ(entries.size(), 3u);
  std::sort(entries.begin(), entries.end());
  for (std::size_t i = 1; i < entries.size(); ++i) {
    fs::copy_file(entries[0], entries[i], fs::copy_options::overwrite_existing);
  }
  p.clean();
  const e2e::RunResult r = p.run();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(countOf(linesOf(r.out), "remotecache " + url + ": broken entry ac/"), 1u) << r.out;
  EXPECT_LE(countOf(linesOf(r.out), " (from the cache)"), 1u) << r.out;
  EXPECT_GE(p.groupCalls().size(), 2u);
}

}  // namespace
