// End-to-end tests of command lines too long for the system: quarvex then
// hands the fake compiler its arguments through a response file, which the
// fake compiler expands by the D compilers' rules and records.

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "harness.h"
#include "project.h"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using e2e::concat;
using e2e::Strings;
using e2e::target;

using Record = e2e::CompilerRecord;

std::string sep() { return std::string(1, target().sep()); }

// Length in UTF-16 units of valid UTF-8: one per character, two for those of
// four bytes.
std::size_t utf16Units(std::string_view s) {
  std::size_t units = 0;
  for (const char c : s) {
    const auto b = static_cast<unsigned char>(c);
    if ((b & 0xC0) != 0x80) ++units;
    if (b >= 0xF0) ++units;
  }
  return units;
}

// The environment quarvex starts the compiler with, as the kernel counts it:
// the harness's own, less what it drops, plus LIB, each with its NUL and
// pointer. An estimate: the tests keep well clear of its error.
std::size_t nativeEnvironmentBytes() {
  std::size_t bytes = 256;  // LIB and slack
  for (char** e = environ; *e != nullptr; ++e) bytes += std::char_traits<char>::length(*e) + 1 + sizeof(void*);
  return bytes;
}

// What a command line may take on the target: UTF-16 units with the NUL under
// wine; natively the argument space that quarvex computes, less the
// environment, so that the arguments alone are compared with it.
std::size_t lineLimit() {
  if (target().wine) return 32767;
  const long argMax = ::sysconf(_SC_ARG_MAX);
  const std::size_t space = std::min<std::size_t>(static_cast<std::size_t>(argMax), 6u << 20);
  return space - nativeEnvironmentBytes();
}

// What the command line costs in the unit of lineLimit: under wine its units
// and the NUL, natively each argument with its NUL and pointer, and the
// program's path once more.
std::size_t argumentCost(const std::string& arg) {
  // Under wine a blank and the quotes around the source.
  return target().wine ? 1 + utf16Units(arg) + 2 : arg.size() + 1 + sizeof(void*);
}

std::size_t lineCost(const std::string& program, const Strings& args) {
  std::size_t cost = target().wine ? utf16Units(program) + 1 : 2 * (program.size() + 1) + sizeof(void*);
  for (const std::string& a : args) cost += argumentCost(a);
  return cost;
}

// A project of long source paths in one folder, so that the listing order is
// the walk order whatever it is. Natively the folder lies deep (paths of some
// 3,900 bytes) to fill the argument space with few files; under wine, where
// 32,767 units are the limit, it is src itself, and names of 200 characters
// hold non-ASCII letters and a character outside the BMP.
class LongProject : public e2e::Project {
 public:
  LongProject() : e2e::Project({.compiler = e2e::Compiler::inProject}) {
    folder_ = "src";
    if (!target().wine) {
      for (int level = 0; level < 17; ++level) folder_ += "/" + std::string(200, static_cast<char>('a' + level));
    }
    mkdir(folder_);
  }

  // Adds a source with a name of about 200 characters; returns its path as
  // the program names it.
  std::string addSource(std::string_view name = {}) {
    std::string file = name.empty() ? std::to_string(sources_.size()) + "-" : std::string(name);
    const std::string filler = "Zo\xC3\xAB-\xF0\x9F\x98\x80-";
    while (file.size() < 190) file += filler;
    file += ".d";
    write(folder_ + "/" + file);
    sources_.push_back(shown(folder_ + "/" + file));
    return sources_.back();
  }

  // Adds sources until the arguments of the plain command line cost at least
  // the given amount.
  void fillTo(std::size_t cost, const Strings& otherArgs) {
    std::size_t now = lineCost(target().compilerName(), concat({otherArgs, sources_}));
    while (now < cost) now += argumentCost(addSource());
  }

  const Strings& sources() const { return sources_; }

  // Runs quarvex with this configuration.
  e2e::RunResult run(const std::string& config) const {
    write("build.ini", config);
    return e2e::Project::run();
  }

 private:
  std::string folder_;
  Strings sources_;
};

// The configuration of the tests: every optional piece, and a compile flag
// whose padding sets the length.
std::string config(std::size_t padding) {
  return "compileflag=-w -version=" + std::string(padding, 'p') +
         "\nlinkflag=/MAP\nouputfile=app.exe\nlibfiles=lib.lib\nextraobjs=res.res\n";
}

Strings argsOf(std::size_t padding, const Strings& sources) {
  Strings args = {"-g", "-debug", "-oddebug", "-w", "-version=" + std::string(padding, 'p'), "-L/MAP",
                  "-of." + sep() + "debug" + sep() + "app.exe"};
  args = concat({args, sources});
  args.insert(args.end(), {"lib.lib", "res.res"});
  return args;
}

// The arguments the plain command line of that configuration gives, as
// lineCost counts them: the switch set is one piece, each source is quoted.
std::size_t costOf(std::size_t padding, const Strings& sources) {
  if (!target().wine) return lineCost(target().compilerName(), argsOf(padding, sources));
  std::size_t units = lineCost(target().compilerName(), sources);
  // "  -g -debug -oddebug -w -version=" padding " -L/MAP -of.\debug\app.exe"
  // " lib.lib res.res"
  units += std::string("  -g -debug -oddebug -w -version= -L/MAP -of.\\debug\\app.exe lib.lib res.res").size();
  return units + padding;
}

std::string responseFileName() { return "debug" + sep() + "quarvex.rsp"; }

TEST(QuarvexResponseFile, CommandLineJustOverTheLimitGoesThroughTheFileWithEveryPieceInPlace) {
  // Under wine the plain line is exactly 32,766 units (and the NUL), then one
  // more;
  // natively the two lines lie 16 KiB below and above the estimated space.
  const std::size_t cushion = target().wine ? 0 : 16 * 1024;
  const std::size_t fitting = lineLimit() - cushion;
  LongProject p;
  p.fillTo(fitting - 4096, argsOf(0, {}));
  const std::size_t padding = fitting - costOf(0, p.sources());
  ASSERT_EQ(costOf(padding, p.sources()), fitting);
  const std::size_t longer = padding + (target().wine ? 1 : 2 * cushion);

  const e2e::RunResult plain = p.run(config(padding));
  EXPECT_EQ(plain.status, 0) << plain.out;
  const Record first = p.record();
  ASSERT_TRUE(first.present);
  EXPECT_EQ(first.atFiles, Strings{});
  ASSERT_EQ(first.args.size(), p.sources().size() + 9);
  // The walk's order, whatever the listing gives; the same names as written.
  const Strings walked(first.args.begin() + 7, first.args.end() - 2);
  Strings sortedWalked = walked;
  Strings sortedWritten = p.sources();
  std::sort(sortedWalked.begin(), sortedWalked.end());
  std::sort(sortedWritten.begin(), sortedWritten.end());
  EXPECT_EQ(sortedWalked, sortedWritten);
  EXPECT_EQ(first.args, argsOf(padding, walked));
  if (target().wine) {
    ASSERT_TRUE(first.cmdline);
    EXPECT_EQ(utf16Units(*first.cmdline) + 1, 32767u);
  }
  EXPECT_FALSE(p.exists(responseFileName()));

  const e2e::RunResult viaFile = p.run(config(longer));
  EXPECT_EQ(viaFile.status, 0) << viaFile.out;
  EXPECT_EQ(viaFile.out, plain.out) << "the response file changed what was printed";
  const Record second = p.record();
  ASSERT_TRUE(second.present);
  EXPECT_EQ(second.atFiles, Strings{responseFileName()});
  EXPECT_EQ(second.args, argsOf(longer, walked));
  if (target().wine) {
    EXPECT_EQ(second.cmdline, target().compilerName() + " @" + responseFileName());
  }
  // One piece a line, the switch set with its own leading blank.
  std::string expected = " -g -debug -oddebug\n-w -version=" + std::string(longer, 'p') + "\n-L/MAP\n-of." + sep() +
                         "debug" + sep() + "app.exe\n";
  for (const std::string& source : walked) expected += "\"" + source + "\"\n";
  expected += "lib.lib\nres.res\n";
  EXPECT_EQ(p.read("debug/quarvex.rsp"), expected);
}

TEST(QuarvexResponseFile, IncrementalBuildsCompareTheFilesContent) {
  LongProject p;
  p.fillTo(lineLimit() + 4096, argsOf(0, {}));
  // Each run starts well after everything written before it, so that only a
  // change can make it build.
  const auto compiles = [&p](std::size_t padding) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    const e2e::RunResult r = p.run(config(padding) + "incremental=1\n");
    EXPECT_EQ(r.status, 0) << r.out;
    return r.out.find("Nothing changed since the last build") == std::string::npos;
  };
  EXPECT_TRUE(compiles(0));
  EXPECT_EQ(p.record().atFiles, Strings{responseFileName()});
  EXPECT_FALSE(compiles(0));
  // The same command line, @ and the file's name; only the file differs.
  EXPECT_TRUE(compiles(1));
}

TEST(QuarvexResponseFile, ThirtyThousandSourcesReachTheCompiler) {
  const e2e::Project p({.compiler = e2e::Compiler::inProject});
  // Paths long enough that 30,000 of them pass the argument space natively
  // (some 110 bytes for the usual 2 MiB); under wine any length does.
  const std::size_t folderLength = std::max<std::size_t>(60, lineLimit() / 30000);
  const std::string folder = "src/" + std::string(folderLength, 'f');
  Strings written;
  for (int i = 0; i < 30000; ++i) {
    const std::string rel = folder + "/module_" + std::to_string(i) + ".d";
    p.write(rel);
    written.push_back(p.shown(rel));
  }
  e2e::RunOptions options = p.prepareRun({"/Q"});
  options.timeout = std::chrono::minutes(5);
  const e2e::RunResult r = e2e::run(target().quarvex, options);
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_NE(r.out.find("Total source files 30000" + std::string(target().eol())), std::string::npos) << r.out;
  const Record rec = p.record();
  EXPECT_EQ(rec.atFiles, Strings{responseFileName()});
  ASSERT_EQ(rec.args.size(), 30003u);
  EXPECT_EQ(Strings(rec.args.begin(), rec.args.begin() + 3), (Strings{"-g", "-debug", "-oddebug"}));
  Strings sources(rec.args.begin() + 3, rec.args.end());
  std::sort(sources.begin(), sources.end());
  std::sort(written.begin(), written.end());
  EXPECT_EQ(sources, written);
}

TEST(QuarvexResponseFile, AQuotedLinkFlagItemIsOneArgumentOnTheCommandLineAndThroughTheFile) {
  LongProject p;
  const std::string config = "linkflag=/LIBPATH:\"C:\\Program Files\\Lib\" /MAP\nouputfile=app.exe\n";
  const Strings before = {"-g", "-debug", "-oddebug", "-L/LIBPATH:C:\\Program Files\\Lib", "-L/MAP",
                          "-of." + sep() + "debug" + sep() + "app.exe"};
  p.addSource();
  for (const bool throughFile : {false, true}) {
    SCOPED_TRACE(throughFile ? "through the response file" : "on the command line");
    if (throughFile) p.fillTo(lineLimit() + 4096, before);
    const e2e::RunResult r = p.run(config);
    EXPECT_EQ(r.status, 0) << r.out;
    const Record rec = p.record();
    ASSERT_TRUE(rec.present);
    EXPECT_EQ(rec.atFiles, throughFile ? Strings{responseFileName()} : Strings{});
    ASSERT_EQ(rec.args.size(), before.size() + p.sources().size());
    EXPECT_EQ(Strings(rec.args.begin(), rec.args.begin() + 6), before);
  }
}

TEST(QuarvexResponseFile, SourceNameTheFileCannotCarryStopsTheBuild) {
  if (target().wine) GTEST_SKIP() << "Windows file names cannot hold a line end";
  for (const char* bad : {"line\nend", "carriage\rreturn", "end\x1Aof file"}) {
    SCOPED_TRACE(testing::PrintToString(bad));
    LongProject p;
    p.fillTo(lineLimit() + 4096, argsOf(0, {}));
    const std::string path = p.addSource(bad);
    const e2e::RunResult r = p.run(config(0));
    EXPECT_EQ(r.status, 4);
    EXPECT_NE(r.out.find("\n" + path +
                         ": name cannot be passed in a response file\n"
                         "Build failed: the compiler could not be started\n\nQuit now, files are generated in "),
              std::string::npos)
        << r.out;
    EXPECT_FALSE(p.record().present);
    EXPECT_FALSE(p.exists(responseFileName()));
  }
}

TEST(QuarvexResponseFile, FileThatCannotBeWrittenStopsTheBuild) {
  LongProject p;
  p.fillTo(lineLimit() + 4096, argsOf(0, {}));
  p.mkdir("debug/quarvex.rsp");
  const e2e::RunResult r = p.run(config(0));
  EXPECT_EQ(r.status, 4);
  const std::string reason = "access denied";
  const std::string eol(target().eol());
  const std::string message = p.shown("debug/quarvex.rsp") + ": " + reason;
  EXPECT_NE(r.out.find(eol + message + eol + "Build failed: the compiler could not be started" + eol + eol +
                       "Quit now, files are generated in "),
            std::string::npos)
      << r.out;
  EXPECT_FALSE(p.record().present);
}

}  // namespace
