// End-to-end tests of dub=: a project described by a stand-in dub (fakedub,
// beside the fake compiler), whose description the tests write with the
// project's own paths, built package by package in groups by the fake
// compiler, which records every call; the recipe's commands run through the
// system's shell (sh natively, cmd under wine).

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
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

// Escapes just the quote and the backslash, which Windows paths need: Z:\tmp comes out as
// "Z:\\tmp". The text must hold no line breaks or other control characters, which JSON does not
// allow raw in a string.
std::string jsonText(std::string_view s) {
  std::string quoted = "\"";
  for (const char c : s) {
    if (c == '"' || c == '\\') quoted.push_back('\\');
    quoted.push_back(c);
  }
  quoted.push_back('"');
  return quoted;
}

std::string jsonList(const Strings& items) {
  std::string list = "[";
  // The separator goes before each item but the first, so an empty list gives [] and two items
  // give ["a", "b"].
  for (std::size_t i = 0; i < items.size(); ++i) list += (i > 0 ? ", " : "") + jsonText(items[i]);
  return list + "]";
}

// The commands the recipe runs, as the platform's shell reads them.
struct Commands {
  // The order of the fields matters, because the tests fill this struct by position: {{}, {"exit
  // 3"}, {}, {}} sets preBuild alone.
  Strings preGenerate;
  Strings preBuild;
  Strings postBuild;
  // describe() puts this list into the target of lib; the three above go into the target of app.
  Strings libPreBuild;
};

// cmd expands %NAME% and sh expands $NAME, so each platform needs its own spelling. The second
// pre-build command, cd or pwd, prints the folder the commands run in, which the first test
// compares with the project's folder.
Commands usualCommands() {
  if (target().wine) return {{"echo pregen %DUB_PACKAGE%"}, {"echo pre %DUB_PACKAGE%", "cd"}, {"echo post %DUB_TARGET_NAME%"}, {"echo lib-pre"}};
  return {{"echo pregen $DUB_PACKAGE"}, {"echo pre $DUB_PACKAGE", "pwd"}, {"echo post $DUB_TARGET_NAME"}, {"echo lib-pre"}};
}

// The program app in proj, which needs the library lib beside it; the fake
// compiler in bin/ on PATH and the stand-in dub beside it; records of the
// compiler's calls in records/ and of dub's in dubrecords/.
class DubProject : public e2e::Project {
 public:
  DubProject()
      : e2e::Project({.folder = "proj", .compiler = e2e::Compiler::onPath, .records = true, .settle = true}) {
    addDub("bin");
    fs::create_directories(hostRoot("dubrecords"));
    fs::create_directories(hostRoot("home"));
    write("dub.json", "{\"name\": \"app\"}\n");
    write("source/app.d", "module app;");
    write("source/app/util.d", "module app.util;");
    write("views/data.txt", "data");
    writeRoot("lib/dub.json", "{\"name\": \"lib\"}\n");
    writeRoot("lib/source/lib/a.d", "module lib.a;");
    writeRoot("lib/source/lib/b.d", "module lib.b;");
    describe(usualCommands());
    writeRoot("options.txt", "debugMode\ndebugInfo\n");
  }

  // The folder is relative to the root, not to the project, and is created when absent. Copying
  // over an existing file is allowed, so a second call for the same folder does no harm.
  void addDub(const std::string& folder) const {
    const std::string path = hostRoot(folder + "/" + dubName());
    fs::create_directories(hostRoot(folder));
    fs::copy_file(target().fakedub, path, fs::copy_options::overwrite_existing);
    // Adds the owner's bits to those the copy already has, so that the copy can be started
    // whatever the mode of its source.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add);
  }

  static std::string dubName() { return target().wine ? "dub.exe" : "dub"; }

  // Writes beside the project rather than inside it, where lib, the description and the options
  // live. ASSERT_NE needs a function that returns void, and its failure leaves this helper alone:
  // the test is marked as failed but goes on.
  void writeRoot(const std::string& rel, std::string_view bytes) const {
    fs::create_directories(fs::path(hostRoot(rel)).parent_path());
    std::FILE* f = std::fopen(hostRoot(rel).c_str(), "wb");
    ASSERT_NE(f, nullptr);
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::fclose(f);
  }

  // A path of the root, as dub prints it.
  std::string at(const std::string& rel) const { return shownRoot(rel); }
  // The separator at the end is part of the form the description uses for a package's path; the
  // target and source paths are built without it.
  std::string folderOf(const std::string& rel) const { return at(rel) + target().sep(); }

  // The description dub would print for the two packages, with the
  // recipe's commands, in the form of dub 1.27's.
  void describe(const Commands& commands, bool noTargets = false) const {
    const char s = target().sep();
    const std::string proj = at("proj");
    const std::string lib = at("lib");
    const std::string platform = target().wine ? R"(["windows"])" : R"(["linux", "posix"])";
    const std::string compiler = target().wine ? "dmd" : "ldc";
    // Every path goes through jsonText or jsonList, since the backslashes of Windows paths would
    // otherwise break the JSON. The switches that only app has, such as -preview=in, stand here so
    // that the first test can tell the calls of the two packages apart.
    const std::string appTarget = std::string(R"({"rootPackage": "app", "rootConfiguration": "application",)") +
        R"( "packages": ["app"], "dependencies": ["lib"], "buildSettings": {"targetType": 2, "targetPath": )" +
        jsonText(proj + s + "bin") + R"(, "targetName": "app", "sourceFiles": )" +
        jsonList({proj + s + "source" + s + "app.d", proj + s + "source" + s + "app" + s + "util.d"}) +
        R"(, "importPaths": )" + jsonList({proj + s + "source", lib + s + "source"}) +
        R"(, "stringImportPaths": )" + jsonList({proj + s + "views"}) +
        R"(, "versions": ["Have_app", "Have_lib"], "dflags": ["-preview=in"], "lflags": )" +
        (target().wine ? R"(["/NOLOGO"])" : R"(["--export-dynamic"])") + R"(, "libs": ["z"], "copyFiles": )" +
        jsonList({proj + s + "views" + s + "data.txt"}) + R"(, "preGenerateCommands": )" +
        jsonList(commands.preGenerate) + R"(, "preBuildCommands": )" + jsonList(commands.preBuild) +
        R"(, "postBuildCommands": )" + jsonList(commands.postBuild) + "}}";
    // Carries neither dflags nor stringImportPaths nor post-build commands, so these must not be
    // expected in the calls or output of lib.
    const std::string libTarget =
        std::string(R"({"rootPackage": "lib", "rootConfiguration": "library", "packages": ["lib"],)") +
        R"( "dependencies": [], "buildSettings": {"targetType": 6, "targetPath": )" + jsonText(lib) +
        R"(, "targetName": "lib", "sourceFiles": )" +
        jsonList({lib + s + "source" + s + "lib" + s + "a.d", lib + s + "source" + s + "lib" + s + "b.d"}) +
        R"(, "importPaths": )" + jsonList({lib + s + "source"}) +
        R"(, "versions": ["Have_lib"], "preBuildCommands": )" + jsonList(commands.libPreBuild) + "}}";
    // With noTargets the packages stay and just the list of targets becomes empty. Otherwise app
    // is listed before lib, while the first test expects lib to be built first, so the order of
    // this list is not the order of the build.
    const std::string json =
        std::string(R"({"rootPackage": "app", "configuration": "application", "buildType": "debug", "compiler": )") +
        jsonText(compiler) + R"(, "architecture": ["x86_64"], "platform": )" + platform + R"(, "packages": [)" +
        R"({"name": "app", "version": "0.1.0", "path": )" + jsonText(folderOf("proj")) +
        R"(, "targetType": "executable"}, {"name": "lib", "version": "1.0.0", "path": )" + jsonText(folderOf("lib")) +
        R"(, "targetType": "library"}], "targets": )" + (noTargets ? "[]" : "[" + appTarget + ", " + libTarget + "]") +
        "}\n";
    // Replaces the description written before, so a test may call describe() again after the
    // constructor has written the usual one, as long as it does so before run().
    writeRoot("description.json", json);
  }

  e2e::RunResult run(e2e::Env env = {}, const Strings& args = {"build.ini"}) const {
    // Drops the records of the previous run, so that dubCalls() tells of the latest run alone. The
    // incremental test relies on this when it expects 0 calls of dub.
    for (const auto& entry : fs::directory_iterator(hostRoot("dubrecords"))) fs::remove(entry.path());
    e2e::Env all = {{"FAKEDUB_DESCRIPTION", at("description.json")},
                    {"FAKEDUB_OPTIONS", at("options.txt")},
                    {"FAKEDUB_RECORD", at("dubrecords")},
                    {"HOME", hostRoot("home")}};
    // The caller's variables come last because a later entry of a name wins, so a test can replace
    // the defaults above.
    all.insert(all.end(), env.begin(), env.end());
    return e2e::Project::run(args, all);
  }

  // What dub was started with, call by call.
  std::vector<e2e::CompilerRecord> dubCalls() const {
    std::vector<e2e::CompilerRecord> records;
    // Records are numbered from 0 and the first missing number ends the list, so no records at all
    // gives an empty vector. They have the line format of the fake compiler's records, hence the
    // shared parser.
    for (int n = 0; fs::exists(hostRoot("dubrecords/" + std::to_string(n) + ".record")); ++n) {
      std::FILE* f = std::fopen(hostRoot("dubrecords/" + std::to_string(n) + ".record").c_str(), "rb");
      std::string text;
      char buffer[4096];
      std::size_t got;
      while ((got = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, got);
      std::fclose(f);
      records.push_back(e2e::parseCompilerRecord(text));
    }
    return records;
  }

  // Relative to the project and with a forward slash under wine too, because exists() looks it up
  // on the host.
  std::string targetFile() const { return target().wine ? "bin/app.exe" : "bin/app"; }
};

// The lines after "Build debug version".
Strings afterBuildLine(const std::string& out) {
  const Strings all = linesOf(out);
  const auto at = std::find(all.begin(), all.end(), "Build debug version");
  // Without the marker the whole output is returned, so that a failed comparison shows what was
  // printed instead of an empty list.
  if (at == all.end()) return all;
  return Strings(at + 1, all.end());
}

// Compares whole items, unlike countOf, which also finds the text inside a longer line.
bool has(const Strings& list, const std::string& item) { return std::find(list.begin(), list.end(), item) != list.end(); }

TEST(QuarvexDub, BuildsEachPackageInGroupsWithItsSwitchesIntoDubsTargetWithTheRecipesCommands) {
  DubProject p;
  // One job at a time fixes the order of the calls, which the indexes into calls below depend on.
  // The third line sets a key that the recipe decides, and the test expects the warning to name
  // that line by its number.
  p.configure("dub=.\njobs=1\nouputfile=other\n");
  const e2e::RunResult r = p.run();
  ASSERT_EQ(r.status, 0) << r.out;
  const char s = target().sep();
  // The start shared by the paths of the object files; the link's arguments are counted by it
  // further down.
  const std::string objects = p.shown(std::string(".dub") + s + "quarvex" + s + "application-debug");
  // Two packages of 2 sources make 4 in total and one group each, so "and 1 more" stands for the
  // second source, and the link is step 3 of 3. No pregen line is expected, since dub itself is
  // started here; the incremental test expects that line on the run that does without dub.
  const Strings expected = {
      "Package lib 1.0.0: 2 sources",
      "Package app 0.1.0: 2 sources",
      "Total source files 4",
      "lib: echo lib-pre",
      "lib-pre",
      "app: " + usualCommands().preBuild[0],
      "pre app",
      "app: " + usualCommands().preBuild[1],
      p.shown(),
      "Compiling 2 groups, 1 at a time",
      std::string("[1/3] lib: source") + s + "lib" + s + "a.d and 1 more",
      std::string("[2/3] source") + s + "app.d and 1 more",
      "[3/3] " + std::string("bin") + s + (target().wine ? "app.exe" : "app"),
      "app: " + usualCommands().postBuild[0],
      "post app",
      "",
      "Quit now, files are generated in " + p.shown("bin"),
  };
  EXPECT_EQ(afterBuildLine(r.out), expected) << r.out;
  EXPECT_NE(r.out.find("build.ini: line 3: ouputfile comes from the dub recipe, line ignored"), std::string::npos);

  // dub, beside the compiler and started with no shell in the recipe's
  // folder: the description, then the root's options.
  const std::vector<e2e::CompilerRecord> dub = p.dubCalls();
  // ASSERT rather than EXPECT, because the lines below index into the vector.
  ASSERT_EQ(dub.size(), 2u);
  const Strings asked = {"describe", "--compiler=" + p.compiler(), "--build=debug", "--skip-registry=all"};
  EXPECT_EQ(dub[0].args, asked);
  Strings options = asked;
  // The second call repeats the first and adds two switches, so both ask about the same compiler
  // and build type.
  options.insert(options.end(), {"--data=options", "--data-list"});
  EXPECT_EQ(dub[1].args, options);
  EXPECT_EQ(dub[0].cwd, p.shown());
  if (target().wine) {
    ASSERT_TRUE(dub[0].cmdline);
    // rfind from position 0 matches at the very start or not at all. It shows that dub.exe is the
    // program started, with no cmd before it.
    EXPECT_EQ(dub[0].cmdline->rfind(p.shownRoot("bin") + s + "dub.exe describe ", 0), 0u) << *dub[0].cmdline;
  }

  // Each package's group with its own switches, in the recipe's folder; the
  // link as dub links.
  const std::vector<e2e::CompilerRecord> calls = p.calls();
  ASSERT_EQ(calls.size(), 3u);
  const std::string lib = p.shownRoot("lib");
  const std::string m64 = target().wine ? "-m64" : "";
  Strings libCall = {"-version=Have_lib", "-I" + lib + s + "source", "-debug", "-g", "-w"};
  if (!m64.empty()) libCall.push_back(m64);
  libCall.insert(libCall.end(), {"-vcolumns", "-c"});
  // Compares the leading arguments in their exact order and leaves those after -c open; the
  // sources are looked up separately.
  EXPECT_TRUE(std::equal(libCall.begin(), libCall.end(), calls[0].args.begin())) << e2e::lines(calls[0].args);
  EXPECT_TRUE(has(calls[0].args, lib + s + "source" + s + "lib" + s + "b.d"));
  EXPECT_TRUE(has(calls[1].args, "-J" + p.shown("views")));
  EXPECT_TRUE(has(calls[1].args, "-preview=in"));
  // The -w in the expected switches of lib must not reach the group of app, which shows that each
  // package keeps its own settings.
  EXPECT_FALSE(has(calls[1].args, "-w"));
  for (const e2e::CompilerRecord& call : calls) {
    EXPECT_EQ(call.cwd, p.shown());
  }
  const e2e::CompilerRecord& link = calls[2];
  EXPECT_FALSE(e2e::compiles(link));
  EXPECT_TRUE(has(link.args, "-of" + p.shown(target().wine ? "bin\\app.exe" : "bin/app")));
  // Two groups leave two arguments that begin with the object folder. The -of argument is not
  // counted, as it begins with the switch and not with a path.
  EXPECT_EQ(std::count_if(link.args.begin(), link.args.end(),
                          [&objects](const std::string& a) { return a.rfind(objects, 0) == 0; }),
            2);
  if (target().wine) {
    EXPECT_TRUE(has(link.args, "-m64"));
    EXPECT_TRUE(has(link.args, "-L/NOLOGO"));
    // The library z of the description becomes z.lib for the Windows linker and -L-lz natively,
    // and in both cases it comes last.
    EXPECT_EQ(link.args.back(), "z.lib");
  } else {
    // The order is checked as well as the presence, since a linker applies switches like
    // --no-as-needed to the libraries that follow them.
    EXPECT_EQ(Strings(link.args.end() - 3, link.args.end()),
              (Strings{"-L--no-as-needed", "-L--export-dynamic", "-L-lz"}));
  }
  EXPECT_TRUE(p.exists(p.targetFile()));
  EXPECT_EQ(p.read("bin/data.txt"), "data");

  // Another configuration is named by its line.
  p.configure("dub=.\ndubconfig=application\n");
  const e2e::RunResult other = p.run();
  ASSERT_EQ(other.status, 0) << other.out;
  EXPECT_TRUE(has(linesOf(other.out), "Package app 0.1.0: 2 sources, configuration application")) << other.out;
  // The records hold just the second run, so index 0 is its describe call.
  EXPECT_TRUE(has(p.dubCalls().at(0).args, "--config=application"));
}

TEST(QuarvexDub, WhatStopsADubBuildSaysWhyWithItsStatus) {
  // Each case names only what differs from a plain build that stops with status 3. A case with
  // that status must set lines, because the loop calls it; the failing command ends with 4 and is
  // checked on its own below.
  struct Case {
    const char* name;
    std::string config = "dub=.\n";
    e2e::Env env = {};
    Commands commands = usualCommands();
    bool noTargets = false;
    bool withoutDub = false;
    // The lines after "Build debug version", for the project's paths.
    std::function<Strings(const DubProject&)> lines = nullptr;
    int status = 3;
  };
  const std::vector<Case> cases = {
      {.name = "no dub",
       .withoutDub = true,
       .lines = [](const DubProject& p) { return Strings{"dub=.: dub not found beside " + p.compiler() + " or on PATH"}; }},
      {.name = "dub fails",
       .env = {{"FAKEDUB_STATUS", "2"}, {"FAKEDUB_ERROR", "Unknown dependency: nosuch"}},
       .lines = [](const DubProject&) { return Strings{"Unknown dependency: nosuch", "dub describe failed with status 2"}; }},
      {.name = "no targets",
       .noTargets = true,
       .lines = [](const DubProject&) {
         return Strings{"dub describe: the description has no build targets; dub leaves them out when it cannot set "
                        "up the build (dub build says why)"};
       }},
      {.name = "no folder",
       .config = "dub=nowhere\n",
       .lines = [](const DubProject& p) {
         return Strings{"dub=nowhere: " + p.shown() + target().sep() + "nowhere: folder not found"};
       }},
      {.name = "a failing command", .commands = {{}, {"exit 3"}, {}, {}}, .status = 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new project for each case, so that a removed dub or a changed description does not carry
    // over to the next.
    DubProject p;
    p.configure(c.config);
    p.describe(c.commands, c.noTargets);
    if (c.withoutDub) fs::remove(p.hostRoot("bin/" + DubProject::dubName()));
    const e2e::RunResult r = p.run(c.env);
    EXPECT_EQ(r.status, c.status) << r.out;
    const Strings out = afterBuildLine(r.out);
    if (c.status == 3) {
      EXPECT_EQ(out, c.lines(p)) << r.out;
      continue;
    }
    // The command's line, then its failure: no compiler starts.
    EXPECT_TRUE(has(out, "app: exit 3 failed with status 3")) << r.out;
    // The pre-build command comes before the compiler, so its failure must leave no record of a
    // call.
    EXPECT_TRUE(p.calls().empty());
  }

  // Along PATH when none is beside the compiler; a post-build command that
  // fails fails the build after the link.
  DubProject p;
  fs::remove(p.hostRoot("bin/" + DubProject::dubName()));
  p.addDub("tools");
  p.configure("dub=.\n");
  p.describe({{}, {}, {"exit 5"}, {}});
  const e2e::RunResult r = p.run({{"PATH", target().pathList({p.hostRoot("bin"), p.hostRoot("tools")})}});
  EXPECT_EQ(r.status, 4) << r.out;
  const Strings out = afterBuildLine(r.out);
  ASSERT_GE(out.size(), 3u);
  EXPECT_EQ(Strings(out.end() - 4, out.end()),
            (Strings{"app: exit 5", "app: exit 5 failed with status 5", "",
                     "Quit now, files are generated in " + p.shown("bin")}))
      << r.out;
  // Two groups and the link had already run when the post-build command failed.
  EXPECT_EQ(p.calls().size(), 3u);
}

TEST(QuarvexDub, IncrementalKeepsTheDescriptionWhileNothingDubReadsChangedAndSkips) {
  DubProject p;
  p.configure("dub=.\nincremental=1\n");
  e2e::RunResult r = p.run();
  ASSERT_EQ(r.status, 0) << r.out;
  // The full build is the measure for the runs below: 2 calls of dub, then one compiler call for
  // each of the 2 groups and one for the link.
  EXPECT_EQ(p.dubCalls().size(), 2u);
  EXPECT_EQ(p.calls().size(), 3u);

  // Nothing changed: no dub, no compiler, no pre-build or post-build
  // command; the commands dub describe would have run, run.
  r = p.run();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(p.dubCalls().size(), 0u);
  EXPECT_EQ(p.calls().size(), 0u);
  Strings out = afterBuildLine(r.out);
  // The pre-generate command has to come first, right after the build line.
  EXPECT_EQ(Strings(out.begin(), out.begin() + 2), (Strings{"app: " + usualCommands().preGenerate[0], "pregen app"}))
      << r.out;
  EXPECT_TRUE(has(out, "Nothing changed since the last build")) << r.out;
  EXPECT_EQ(countOf(out, "pre app"), 0u);
  EXPECT_EQ(countOf(out, "post app"), 0u);

  // A source of the library edited: its group, and the link, with the
  // pre-build commands of both packages.
  p.settle();
  // The settle() before this write gives the edit a later time stamp than the build that ran
  // before it, so the change can be seen. One group and the link then make the 2 calls expected
  // below.
  p.writeRoot("lib/source/lib/b.d", "module lib.b; int x;");
  r = p.run();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(p.dubCalls().size(), 0u);
  EXPECT_EQ(p.calls().size(), 2u);
  out = afterBuildLine(r.out);
  EXPECT_TRUE(has(out, "Compiling 1 group, 1 at a time")) << r.out;
  EXPECT_TRUE(has(out, "lib-pre")) << r.out;
  EXPECT_TRUE(has(out, "post app")) << r.out;

  // What dub reads changed: a recipe, or a folder the sources came from.
  for (const char* change : {"recipe", "source"}) {
    SCOPED_TRACE(change);
    p.settle();
    if (std::string(change) == "recipe") {
      p.write("dub.json", "{\"name\": \"app\", \"description\": \"edited\"}\n");
    } else {
      p.write("source/app/new.d", "module app.new_;");
    }
    r = p.run();
    ASSERT_EQ(r.status, 0) << r.out;
    EXPECT_EQ(p.dubCalls().size(), 2u) << r.out;
    EXPECT_TRUE(has(afterBuildLine(r.out), "Nothing changed since the last build")) << r.out;
  }
}

TEST(QuarvexDub, ACleanBuildOfAFreshCopyFindsEveryGroupInTheCache) {
  DubProject p;
  // The cache lies in the root, outside the project, so it outlives the removal of .dub and bin
  // below.
  p.configure("dub=.\ncache=" + p.shownRoot("cache") + "\n");
  e2e::RunResult r = p.run();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(afterBuildLine(r.out), "Cache: 0 of 2 groups found in " + p.shownRoot("cache"))) << r.out;
  fs::remove_all(p.host(".dub"));
  fs::remove_all(p.host("bin"));
  r = p.run();
  ASSERT_EQ(r.status, 0) << r.out;
  EXPECT_TRUE(has(afterBuildLine(r.out), "Cache: 2 of 2 groups found in " + p.shownRoot("cache"))) << r.out;
  // The link alone (beside the compiler's own report of what it reads).
  std::vector<e2e::CompilerRecord> calls = p.calls();
  // Calls with -v are the compiler's report and are taken out before counting, so that one call,
  // the link, is left.
  std::erase_if(calls, [](const e2e::CompilerRecord& call) { return has(call.args, "-v"); });
  ASSERT_EQ(calls.size(), 1u);
  EXPECT_FALSE(e2e::compiles(calls[0]));
  EXPECT_TRUE(p.exists(p.targetFile()));
}

TEST(QuarvexDub, CallsStartWithinTheMemoryGiven) {
  DubProject p;
  p.configure("dub=.\njobs=2\nmemory=1K\n");
  // A peak measured before in this output: every call expects as much.
  p.write(".dub/quarvex/application-debug/groups.measured",
          "quarvex measurements 1\n00000000000000aa 100 " + std::to_string(1u << 30) + "\n");
  const e2e::RunResult r = p.run({}, {"build.ini", "--verbose"});
  ASSERT_EQ(r.status, 0) << r.out;
  // The limit of 1K shows as 0M, less than any call expects to need. The build must still end with
  // status 0, so a limit that is too small delays calls but does not stop the build.
  EXPECT_NE(r.out.find(": waits for memory (1024M needed, 0M free)"), std::string::npos) << r.out;
  EXPECT_TRUE(p.exists(p.targetFile()));
}

}  // namespace
