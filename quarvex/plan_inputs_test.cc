/*
 * Checks how a run's settings turn into the compiler's command line, piece by piece, and when that
 * line moves into a response file. A Model goes through plan_inputs::Inputs and the build plan to
 * one call, whose pieces are then either joined into a line or handed to response_file::startLine.
 * Expected values are spelled out as text, or the line is split back into arguments, which shows
 * that quoting survives the round trip. Most tests pass the separator themselves, so that Windows
 * and POSIX paths are both checked on either system.
 */
#include "plan_inputs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "build_plan.h"
#include "command_line.h"
#include "platform_process.h"
#include "platform_types.h"
#include "response_file.h"
#include "response_file_reader.h"
#include "settings.h"
#include "source_walk.h"

namespace {

using Strings = std::vector<std::string>;
using plan_inputs::isLibraryBuild;
using source_walk::quoteSourcePath;

// The settings of a run and its sources as the command line names them.
struct Model : Settings {
  // These go into the plan as they stand, so a test that fills them must do the quoting itself, by
  // hand or with quoteSourcePath.
  Strings sourceFiles;
};

// The one call of the model's run, with the given separator in the paths
// the plan joins.
build_plan::Call oneCall(const Model& model, char separator = platform::kPathSeparator) {
  // A named variable, since Sources keeps a reference to the list it is given; it has to live as
  // long as inputs does.
  const Strings none;
  plan_inputs::Inputs inputs(model, "", none, model.workDir);
  // Replaces the entries that the constructor made from the empty list, so that the test decides
  // the exact text of every source. The paths stay empty, which means that nothing here may ask
  // for the relative forms.
  inputs.sources.entries = model.sourceFiles;
  return build_plan::oneCall(plan_inputs::build(inputs, separator)).groups.front();
}

// Its command line, the program and every piece after a blank.
std::string commandLine(const Model& model, char separator = platform::kPathSeparator) {
  // The first piece brings its own leading blank, so two blanks follow the program: "dmd.exe" and
  // " -g -debug -oddebug" give "dmd.exe  -g -debug -oddebug". The expected lines below depend on
  // it.
  std::string line = plan_inputs::compilerProgram(model.dmdCmd);
  for (const std::string& piece : oneCall(model, separator).pieces) line.append(" ").append(piece);
  return line;
}

// How it starts on this system.
std::optional<response_file::StartLine> compilerCall(const Model& model, std::string* uncarriable = nullptr) {
  // The pieces go in unjoined, because startLine may need them one by one for the response file.
  // When it gives nothing, uncarriable names the source that stopped it.
  const build_plan::Call call = oneCall(model);
  return response_file::startLine(plan_inputs::compilerProgram(model.dmdCmd), call.pieces, call.responseFileRelative,
                                  call.carried, platform::commandLineFits, uncarriable);
}

std::string outputSwitch(const Model& model, char separator) { return plan_inputs::outputSwitch(model, separator); }

// ---------------------------------------------------------------------------
// Command line

Model& calcExample(Model& model) {
  // The build type is left to the defaults of Settings, which the expected lines show to be debug.
  model.workDir = "C:\\work\\calc";
  model.dmdCmd = "c:\\dmd\\bin\\dmd.exe";
  model.compileFlag = "-w";
  model.outputFile = "calc.exe";
  model.sourceFiles = {"\"C:\\work\\calc\\main.d\"", "\"C:\\work\\calc\\ui\\panel.d\""};
  model.libFiles = "comctl32.lib";
  model.extraObjs = "res\\calc.res";
  return model;
}

// Fixes the order of the pieces: switch set, compileflag, output, sources, libraries, extra
// objects. An order changed in the plan shows here first.
TEST(CommandLineAssemblyTest, MatchesTheDebugExampleByteForByte) {
  Model model;
  calcExample(model);
  EXPECT_EQ(commandLine(model, '\\'),
            "c:\\dmd\\bin\\dmd.exe  -g -debug -oddebug -w -of.\\debug\\calc.exe \"C:\\work\\calc\\main.d\" "
            "\"C:\\work\\calc\\ui\\panel.d\" comctl32.lib res\\calc.res");
}

// Empty settings must add no piece at all, not even a blank. With no output file there is no -of
// either, and only -od still names the folder.
TEST(CommandLineAssemblyTest, MatchesTheReleaseExampleWithNothingOptional) {
  Model model;
  model.dmdCmd = "c:\\dmd\\bin\\dmd.exe";
  model.isDebug = false;
  model.buildType = "release";
  model.sourceFiles = {"\"C:\\work\\calc\\main.d\""};
  EXPECT_EQ(commandLine(model, '\\'), "c:\\dmd\\bin\\dmd.exe  -release -O -odrelease \"C:\\work\\calc\\main.d\"");
}

// compileflag and libfiles are passed on verbatim, with their double blanks, while linkflag is cut
// into items. The blank and tab between its two items count as one gap, so no bare -L comes out.
TEST(CommandLineAssemblyTest, PutsEachLinkFlagItemAfterCompileFlagBeforeOutputSwitch) {
  Model model;
  calcExample(model);
  model.compileFlag = "-w  -v";
  model.linkFlag = "/SUBSYSTEM:WINDOWS \t/MAP";
  model.libFiles = "a.lib  b.lib";
  model.extraObjs.clear();
  model.sourceFiles.resize(1);
  EXPECT_EQ(commandLine(model, '\\'),
            "c:\\dmd\\bin\\dmd.exe  -g -debug -oddebug -w  -v -L/SUBSYSTEM:WINDOWS -L/MAP -of.\\debug\\calc.exe "
            "\"C:\\work\\calc\\main.d\" a.lib  b.lib");
}

TEST(CommandLineAssemblyTest, UsesTheSeparatorInTheOutputSwitch) {
  Model model;
  model.dmdCmd = "/usr/bin/dmd";
  model.outputFile = "calc";
  model.sourceFiles = {"\"/w/a.d\""};
  EXPECT_EQ(commandLine(model, '/'), "/usr/bin/dmd  -g -debug -oddebug -of./debug/calc \"/w/a.d\"");
}

// A tab counts as a blank too, as the second path shows. The quotes belong to the program alone
// and leave the two blanks after it in place.
TEST(CommandLineAssemblyTest, QuotesCompilerPathOnlyWhenItHoldsABlank) {
  Model model;
  model.sourceFiles = {"\"a.d\""};
  model.dmdCmd = "C:\\Program Files\\D\\dmd.exe";
  EXPECT_EQ(commandLine(model, '\\'), "\"C:\\Program Files\\D\\dmd.exe\"  -g -debug -oddebug \"a.d\"");
  model.dmdCmd = "/opt/d\tx/dmd";
  EXPECT_EQ(commandLine(model, '/'), "\"/opt/d\tx/dmd\"  -g -debug -oddebug \"a.d\"");
  model.dmdCmd = "dmd.exe";
  EXPECT_EQ(commandLine(model, '\\'), "dmd.exe  -g -debug -oddebug \"a.d\"");
}

struct LibraryCase {
  std::string compileFlag;
  bool library;
};

// The word must match exactly, in lower case and without quotes or a prefix. Tabs and carriage
// returns separate words as blanks do, so "\t-lib\r" still asks for a library.
TEST(CommandLineAssemblyTest, LibraryBuildIsAskedForByTheWordMinusLibAlone) {
  const std::vector<LibraryCase> cases = {
      {"-lib", true},     {"-w -lib", true},  {"-lib -w", true},  {"\t-lib\r", true}, {"", false},
      {"-libfoo", false}, {"-lib=x", false},  {"--lib", false},   {"-Lib", false},    {"-w-lib", false},
      {"-L-lib", false},  {"\"-lib\"", false}, {"-of-lib", false}, {"lib", false},
  };
  for (const LibraryCase& c : cases) EXPECT_EQ(isLibraryBuild(c.compileFlag), c.library) << c.compileFlag;
}

// The same example as the debug one, but -lib turns .\debug\calc.exe into a path that starts with
// the work folder: C:\work\calc, then debug, then calc.lib.
TEST(CommandLineAssemblyTest, LibraryBuildNamesItsOutputByTheFullPath) {
  Model model;
  calcExample(model);
  model.compileFlag = "-w -lib";
  model.outputFile = "calc.lib";
  model.libFiles.clear();
  model.extraObjs.clear();
  EXPECT_EQ(commandLine(model, '\\'),
            "c:\\dmd\\bin\\dmd.exe  -g -debug -oddebug -w -lib -ofC:\\work\\calc\\debug\\calc.lib "
            "\"C:\\work\\calc\\main.d\" \"C:\\work\\calc\\ui\\panel.d\"");

  // Quoted as the compiler path is, when it holds a blank.
  model.workDir = "C:\\my work\\calc";
  // The quote opens after -of, not before it, so the switch and its path remain one piece.
  EXPECT_EQ(outputSwitch(model, '\\'), "-of\"C:\\my work\\calc\\debug\\calc.lib\"");
  model.isDebug = false;
  model.buildType = "release";
  model.workDir = "/w/calc";
  model.outputFile = "libcalc.a";
  EXPECT_EQ(outputSwitch(model, '/'), "-of/w/calc/release/libcalc.a");

  // Without -lib the piece stays relative.
  model.compileFlag = "-libfoo";
  // -libfoo only begins like the library switch, so the output is named as for a program.
  EXPECT_EQ(outputSwitch(model, '/'), "-of./release/libcalc.a");
}

// Compares what the compiler would receive rather than the quoted text: splitting must give back
// the folder unchanged, and the doubled blank after the program must not yield an empty argument.
TEST(CommandLineAssemblyTest, LibraryOutputPathReachesTheCompilerAsOneArgument) {
  Model model;
  model.dmdCmd = "dmd";
  model.compileFlag = "-lib";
  model.outputFile = "libx.a";
  model.sourceFiles = {"\"a.d\""};
  Strings workDirs = {"/w/my proj", "/w/tab\tin", "/w/back\\slash"};
  // A POSIX folder may hold a double quote, which the split would drop.
  if (!platform::kWindowsPathRules) workDirs.push_back("/w/say \"hi\"");
  // Holds no blank, so only the double quote can cause the quoting here; a check for blanks alone
  // would lose that character in the split.
  if (!platform::kWindowsPathRules) workDirs.push_back("/w/quote\"only");
  for (const std::string& workDir : workDirs) {
    model.workDir = workDir;
    EXPECT_EQ(splitCommandLine(commandLine(model, '/')),
              (Strings{"dmd", "-g", "-debug", "-oddebug", "-lib", "-of" + workDir + "/debug/libx.a", "a.d"}))
        << workDir;
  }
}

struct OutputSwitchCase {
  std::string outputFile;
  std::string compileFlag;
  std::string piece;
};

// The relative form puts its quote before the dot, the library form before the drive letter. Each
// case sets both fields, so none inherits a value from the one before.
TEST(CommandLineAssemblyTest, OutputNameWithABlankIsQuotedWithOrWithoutMinusLib) {
  const std::vector<OutputSwitchCase> cases = {
      {"app.exe", "", "-of.\\debug\\app.exe"},
      {"my app.exe", "-w", "-of\".\\debug\\my app.exe\""},
      {"tab\tin", "", "-of\".\\debug\\tab\tin\""},
      {"mathx.lib", "-lib", "-ofC:\\work\\debug\\mathx.lib"},
      {"my lib.lib", "-w -lib", "-of\"C:\\work\\debug\\my lib.lib\""},
  };
  Model model;
  model.workDir = "C:\\work";
  for (const OutputSwitchCase& c : cases) {
    model.outputFile = c.outputFile;
    model.compileFlag = c.compileFlag;
    EXPECT_EQ(outputSwitch(model, '\\'), c.piece) << c.outputFile;
  }
}

TEST(CommandLineAssemblyTest, OutputNameReachesTheCompilerAsOneArgument) {
  Model model;
  model.dmdCmd = "dmd";
  model.workDir = "/w";
  model.sourceFiles = {"\"a.d\""};
  // The name with two blanks shows that a run of blanks inside quotes is kept whole, unlike one
  // between arguments.
  Strings names = {"app", "my app", "two  blanks", "back\\slash"};
  if (!platform::kWindowsPathRules) names.push_back("say \"hi\"");
  for (const std::string& name : names) {
    model.outputFile = name;
    EXPECT_EQ(splitCommandLine(commandLine(model, '/')), (Strings{"dmd", "-g", "-debug", "-oddebug", "-of./debug/" + name, "a.d"}))
        << name;
  }
}

TEST(CommandLineAssemblyTest, EscapedSourcePathsSplitBackIntoOneArgumentEach) {
  Model model;
  model.dmdCmd = "/opt/my d/dmd";
  // The path ending in a backslash is the delicate one: unless it is escaped, that backslash would
  // take the closing quote with it and join the next source to this one.
  const Strings paths = {"/p/say \"hi\".d", "/p/back\\slash.d", "/p/end\\", "/p/plain.d"};
  for (const std::string& path : paths) model.sourceFiles.push_back(quoteSourcePath(path, true));
  Strings expected = {"/opt/my d/dmd", "-g", "-debug", "-oddebug"};
  expected.insert(expected.end(), paths.begin(), paths.end());
  EXPECT_EQ(splitCommandLine(commandLine(model, '/')), expected);
}


TEST(IncrementalCommandLineTest, AsksForTheDependencyListAfterTheLinkerItemsAndBeforeTheOutput) {
  Model model;
  model.dmdCmd = "dmd.exe";
  model.compileFlag = "-w";
  model.linkFlag = "/MAP";
  model.outputFile = "calc.exe";
  model.sourceFiles = {"\"C:\\w\\a.d\""};
  model.libFiles = "x.lib";
  const std::string plain = "dmd.exe  -g -debug -oddebug -w -L/MAP -of.\\debug\\calc.exe \"C:\\w\\a.d\" x.lib";
  EXPECT_EQ(commandLine(model, '\\'), plain);
  // Nothing else changes between the two lines, so the -makedeps piece is the whole difference
  // that incremental makes. Its path is relative to the work folder and has a folder of its own,
  // named after the output file.
  model.incremental = true;
  EXPECT_EQ(commandLine(model, '\\'),
            "dmd.exe  -g -debug -oddebug -w -L/MAP -makedeps=debug\\quarvex\\calc.exe\\quarvex.deps -of.\\debug\\calc.exe "
            "\"C:\\w\\a.d\" x.lib");
  model.isDebug = false;
  model.buildType = "release";
  // The search text includes the blanks on both sides, so it matches only if the two pieces are
  // complete and adjacent.
  EXPECT_NE(commandLine(model, '/').find(" -makedeps=release/quarvex/calc.exe/quarvex.deps -of./release/calc.exe "), std::string::npos);
  // Without an output file there is nothing to keep up to date.
  model.outputFile.clear();
  EXPECT_EQ(commandLine(model, '\\').find("-makedeps"), std::string::npos);
}

// The entries carry quotes, the relative paths do not, even for a name with a blank. paths is a
// named variable because Sources refers to it instead of copying it.
TEST(PlanInputsTest, TheSourcesAreQuotedForTheCommandLineAndRelativeToTheProjectFolder) {
  const char sep = platform::kPathSeparator;
  const std::string root = std::string(1, sep) + "p";
  const Strings paths = {root + sep + "a.d", root + sep + "ui" + sep + "b c.d"};
  const plan_inputs::Sources sources(paths, root);
  EXPECT_EQ(sources.entries, (Strings{quoteSourcePath(paths[0]), quoteSourcePath(paths[1])}));
  EXPECT_EQ(sources.relative(), (Strings{"a.d", std::string("ui") + sep + "b c.d"}));
}

// ---------------------------------------------------------------------------
// How the one call starts

// A model whose command line fits on no system: each of 1,800 sources takes
// 4 KiB, 7 MiB in all. A library build in a folder with a blank, so that the
// output switch is a quoted full path.
void modelTooLongForAnySystem(Model& model) {
  model.workDir = platform::kWindowsPathRules ? "C:\\my work" : "/my work";
  model.dmdCmd = platform::kWindowsPathRules ? "C:\\Program Files\\D\\dmd.exe" : "/opt/my d/dmd";
  model.compileFlag = "-w -lib";
  model.outputFile = "app";
  // The number makes each name different, and the 4096 letters give the length: 1800 times 4096 is
  // 7,372,800 bytes before folders and quotes. The names exist only as text; no file is made.
  for (int i = 0; i < 1800; ++i) {
    model.sourceFiles.push_back(quoteSourcePath(model.workDir + platform::kPathSeparator + std::to_string(i) +
                                                std::string(4096, 'x') + ".d"));
  }
}

// A line end in a source name is no reason for a response file as long as the command line fits.
TEST(CompilerCallTest, FittingCommandLineIsUsedAsItIs) {
  Model model;
  model.dmdCmd = "dmd";
  model.sourceFiles = {quoteSourcePath("/p/a\nb.d")};
  const std::optional<response_file::StartLine> call = compilerCall(model);
  ASSERT_TRUE(call);
  EXPECT_EQ(call->commandLine, commandLine(model));
  EXPECT_FALSE(call->responseFile);
}

TEST(CompilerCallTest, CommandLineTooLongGoesThroughTheResponseFile) {
  Model model;
  modelTooLongForAnySystem(model);
  const std::optional<response_file::StartLine> call = compilerCall(model);
  ASSERT_TRUE(call);
  const std::string sep(1, platform::kPathSeparator);
  // The line names the response file relative to the work folder, which also keeps that folder's
  // blank out of it; the call itself holds the full path.
  EXPECT_EQ(call->commandLine, plan_inputs::compilerProgram(model.dmdCmd) + " @debug" + sep + "quarvex.rsp");
  EXPECT_EQ(oneCall(model).responseFile, model.workDir + sep + "debug" + sep + "quarvex.rsp");
  ASSERT_TRUE(call->responseFile);
  EXPECT_EQ(*call->responseFile, response_file::write(oneCall(model).pieces));
  Strings expected = splitCommandLine(commandLine(model));
  // The program stays on the command line and is no part of the file, so it is dropped before the
  // arguments are compared.
  expected.erase(expected.begin());
  EXPECT_EQ(response_reader::parse(*call->responseFile), expected);
}

TEST(CompilerCallTest, EachLinkFlagItemIsOneArgumentOnTheCommandLineAndInTheResponseFile) {
  Model model;
  model.dmdCmd = "dmd";
  model.linkFlag = "/LIBPATH:\"C:\\Program Files\\Lib\" /MAP  /LIBPATH:\"C:\\My Libs\\";
  model.sourceFiles = {"\"C:\\w\\a.d\""};
  const Strings pieces = oneCall(model, '\\').pieces;
  EXPECT_EQ(pieces, (Strings{" -g -debug -oddebug", "-L/LIBPATH:\"C:\\Program Files\\Lib\"", "-L/MAP",
                             "-L/LIBPATH:\"C:\\My Libs\\\\\"", "\"C:\\w\\a.d\""}));
  const Strings args = {"-g", "-debug", "-oddebug", "-L/LIBPATH:C:\\Program Files\\Lib", "-L/MAP",
                        "-L/LIBPATH:C:\\My Libs\\", "C:\\w\\a.d"};
  Strings onCommandLine = splitCommandLine(commandLine(model, '\\'));
  onCommandLine.erase(onCommandLine.begin());
  EXPECT_EQ(onCommandLine, args);
  // The same arguments must come out of the file as out of the command line, or a build would
  // change with its length.
  EXPECT_EQ(response_reader::parse(response_file::write(pieces)), args);
}

TEST(CompilerCallTest, SourceNameTheFileCannotCarryStopsTheCall) {
  if (platform::kWindowsPathRules) GTEST_SKIP() << "Windows file names hold no line end";
  Model model;
  // The length matters: a line that fits is used directly and never meets the limits of the file.
  modelTooLongForAnySystem(model);
  model.sourceFiles[7] = quoteSourcePath("/my work/a\"\nb.d");
  model.sourceFiles[9] = quoteSourcePath("/my work/c\x1A.d");
  std::string uncarriable;
  EXPECT_FALSE(compilerCall(model, &uncarriable));
  // The earlier of the two altered entries is the one reported, as the plain path without its
  // quoting.
  EXPECT_EQ(uncarriable, "/my work/a\"\nb.d");
}

}  // namespace
