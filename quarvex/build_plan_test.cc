/*
 * Checks the calls that build_plan makes, as plain data: the pieces, labels, paths and object
 * lists are compared with what is written out here, so no compiler runs and the folders named need
 * not exist. Where a test needs a Build, it takes the one of sampleBuild and changes the fields it
 * is about. make gives the groups' calls, the final call and the parting; part, objectsFound,
 * placeEntryObjects and withObjects then work from those. The order of the pieces matters as much
 * as their text, since carried and ownOutputs are positions in that list.
 */
#include "build_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "command_line.h"

namespace {

using Strings = std::vector<std::string>;

// Quotes only where a blank forces it, so a build in "/p" shows bare paths and one in "/my work"
// shows quoted ones. A test picks the case by its project folder alone.
std::string quoteWithBlank(const std::string& path) {
  return path.find(' ') == std::string::npos ? path : quoteArgument(path);
}

// Three sources in two groups, with everything optional configured.
build_plan::Build sampleBuild(const std::string& project) {
  build_plan::Build b;
  b.switchSet = " -g -debug -oddebug";
  // -lib belongs to the call that makes the output, so the groups' calls must show "-w" alone
  // while the final call keeps the whole text as one piece.
  b.compileFlag = "-w -lib";
  b.linkPieces = {"-L/MAP"};
  // The quotes open after the switch, as in -of"/my work/debug/calc.a", and the whole is still one
  // argument.
  b.outputSwitch = "-of" + quoteWithBlank(project + "/debug/calc.a");
  b.libFiles = "extra.a";
  b.extraObjs = "start.o";
  // Quoted even without a blank: the plan has to pass the entries on as they stand, and the
  // expected pieces show the quotes for that reason.
  b.sourceEntries = {"\"" + project + "/main.d\"", "\"" + project + "/ui/a.d\"", "\"" + project + "/ui/b.d\""};
  b.sourceLabels = {"main.d", "ui/a.d", "ui/b.d"};
  b.outputLabel = "debug/calc.a";
  // This and stateDirRelative name one folder in two ways, and a test that changes one must change
  // the other: objects are named by the full path, dependency lists on the command line by the
  // relative one.
  b.stateDir = project + "/debug/quarvex/calc.a";
  b.stateDirRelative = "debug/quarvex/calc.a";
  b.separator = '/';
  b.objectExtension = ".o";
  b.quotePath = quoteWithBlank;
  return b;
}

// Ids are 16 lower-case hexadecimal digits, the form staleFiles looks for. The numbers are
// positions in sourceEntries, so the second group compiles ui/a.d and ui/b.d.
const std::vector<groups::Group> kGroups = {{"00000000000000aa", {0}}, {"00000000000000bb", {1, 2}}};

TEST(BuildPlanTest, GroupCallsCompileObjectsAndTheFinalCallLinksThem) {
  const build_plan::Plan plan = build_plan::make(sampleBuild("/p"), kGroups);
  ASSERT_EQ(plan.groups.size(), 2u);
  // final is optional and is dereferenced below, so the test has to stop here when there is none.
  ASSERT_TRUE(plan.final);
  EXPECT_EQ(plan.groups[0].pieces,
            (Strings{" -g -debug -oddebug", "-w", "-c", "-of/p/debug/quarvex/calc.a/00000000000000aa.o", "\"/p/main.d\""}));
  EXPECT_EQ(plan.groups[1].pieces, (Strings{" -g -debug -oddebug", "-w", "-c",
                                            "-of/p/debug/quarvex/calc.a/00000000000000bb.o", "\"/p/ui/a.d\"",
                                            "\"/p/ui/b.d\""}));
  EXPECT_EQ(plan.groups[0].label, "main.d");
  // The label names the first source and counts the others: two sources give "and 1 more", a
  // single one gives its bare name.
  EXPECT_EQ(plan.groups[1].label, "ui/a.d and 1 more");
  EXPECT_EQ(plan.groups[1].object, "/p/debug/quarvex/calc.a/00000000000000bb.o");
  EXPECT_EQ(plan.groups[1].responseFile, "/p/debug/quarvex/calc.a/00000000000000bb.rsp");
  // The compiler runs in the project folder, so it can find the response file by this shorter
  // path; the full path is for the program that writes it.
  EXPECT_EQ(plan.groups[1].responseFileRelative, "debug/quarvex/calc.a/00000000000000bb.rsp");
  EXPECT_EQ(plan.groups[1].sources, (std::vector<std::size_t>{1, 2}));
  // A program's group has one object however many sources it compiles, and its name in the entry
  // has no folder.
  EXPECT_EQ(plan.groups[1].entryNames, (Strings{"00000000000000bb.o"}));

  // The one call's switches, -L items and -of piece, the objects in group
  // order, then the libraries and objects of the configuration.
  EXPECT_EQ(plan.final->pieces, (Strings{" -g -debug -oddebug", "-w -lib", "-L/MAP", "-of/p/debug/calc.a",
                                        "/p/debug/quarvex/calc.a/00000000000000aa.o",
                                        "/p/debug/quarvex/calc.a/00000000000000bb.o", "extra.a", "start.o"}));
  EXPECT_EQ(plan.final->label, "debug/calc.a");
  EXPECT_EQ(plan.final->recordFile, "/p/debug/quarvex/calc.a/link.done");
  EXPECT_EQ(plan.final->responseFileRelative, "debug/quarvex/calc.a/link.rsp");
}

TEST(BuildPlanTest, IncrementalGroupsWriteTheirDependencyListsAndBlanksAreQuoted) {
  // Both the project folder and the output's folder get a blank, so the full and the relative
  // paths each need quotes.
  build_plan::Build b = sampleBuild("/my work");
  // With -lib taken out nothing is left for the groups, and their calls must then have no piece
  // for the flag at all, not an empty one.
  b.compileFlag = "-lib";
  b.stateDirRelative = "debug/quarvex/my app";
  b.stateDir = "/my work/debug/quarvex/my app";
  b.linkPieces.clear();
  b.libFiles.clear();
  b.extraObjs.clear();
  b.incremental = true;
  const build_plan::Plan plan = build_plan::make(b, kGroups);
  EXPECT_EQ(plan.groups[0].pieces,
            (Strings{" -g -debug -oddebug", "-c", "-makedeps=\"debug/quarvex/my app/00000000000000aa.deps\"",
                     "-of\"/my work/debug/quarvex/my app/00000000000000aa.o\"", "\"/my work/main.d\""}));
  // The same file as in the -makedeps= piece above, but by its full path and without quotes, since
  // this one is a file name and not a part of a command line.
  EXPECT_EQ(plan.groups[0].depsFile, "/my work/debug/quarvex/my app/00000000000000aa.deps");
  EXPECT_EQ(plan.groups[0].recordFile, "/my work/debug/quarvex/my app/00000000000000aa.done");
  EXPECT_EQ(plan.final->pieces,
            (Strings{" -g -debug -oddebug", "-lib", "-of\"/my work/debug/calc.a\"",
                     "\"/my work/debug/quarvex/my app/00000000000000aa.o\"",
                     "\"/my work/debug/quarvex/my app/00000000000000bb.o\""}));
  // Every piece reaches the compiler as one argument.
  for (const std::string& piece : plan.groups[0].pieces) {
    // The switch set is several arguments in one piece, so the rule does not hold for it.
    if (piece == " -g -debug -oddebug") continue;
    EXPECT_EQ(splitCommandLine(piece).size(), 1u) << piece;
  }
}

TEST(BuildPlanTest, ALibrarysGroupWritesAnObjectPerSourceEachNamedInItsEntryBelowTheGroupsFolder) {
  build_plan::Build b = sampleBuild("/p");
  // relativeSourceEntries must be set along with library, because a library's groups take their
  // sources from there and not from sourceEntries.
  b.library = true;
  b.relativeSourceEntries = {"\"main.d\"", "\"ui/a.d\"", "\"ui/b.d\""};
  const build_plan::Plan plan = build_plan::make(b, kGroups);
  const build_plan::Call& group = plan.groups[1];
  // -od names the group's folder and -op keeps each source's own path below it, so that ui/a.d
  // becomes ui/a.o there. Without -op, sources of the same file name in two folders would write
  // the same object.
  EXPECT_EQ(group.pieces, (Strings{" -g -debug -oddebug", "-w", "-c", "-od/p/debug/quarvex/calc.a/00000000000000bb",
                                   "-op", "\"ui/a.d\"", "\"ui/b.d\""}));
  EXPECT_EQ(group.objects, (Strings{"/p/debug/quarvex/calc.a/00000000000000bb/ui/a.o",
                                    "/p/debug/quarvex/calc.a/00000000000000bb/ui/b.o"}));
  EXPECT_EQ(group.entryNames, (Strings{"ui/a.o", "ui/b.o"}));
}

TEST(BuildPlanTest, APartCompilesSomeOfItsGroupsSourcesWithTheGroupsSwitchesIntoFilesOfItsOwn) {
  build_plan::Build b = sampleBuild("/my work");
  b.stateDirRelative = "debug/quarvex/my app";
  b.stateDir = "/my work/debug/quarvex/my app";
  b.incremental = true;
  // One group of all three sources, so a position in the group is also the source's number here.
  const build_plan::Plan plan = build_plan::make(b, {{"00000000000000bb", {0, 1, 2}}});
  ASSERT_TRUE(plan.parting);
  EXPECT_EQ(plan.parting->measurements, "/my work/debug/quarvex/my app/groups.measured");
  // Second part, of the group's first and third sources: its files get the suffix -2, and ui/a.d
  // must not appear in its call.
  const build_plan::Call part = build_plan::part(*plan.parting, plan.groups[0], 2, {0, 2}, "main.d and 1 more");
  EXPECT_EQ(part.pieces, (Strings{" -g -debug -oddebug", "-w", "-c",
                                  "-makedeps=\"debug/quarvex/my app/00000000000000bb-2.deps\"",
                                  "-of\"/my work/debug/quarvex/my app/00000000000000bb-2.o\"", "\"/my work/main.d\"",
                                  "\"/my work/ui/b.d\""}));
  // Five pieces come before the sources: the switch set, -w, -c, -makedeps= and -of. The two
  // sources are therefore at 5 and 6.
  EXPECT_EQ(part.carried, (std::vector<std::size_t>{5, 6}));
  // A part replaces the group's output pieces where they stand, so their positions stay the same.
  EXPECT_EQ(part.ownOutputs, plan.groups[0].ownOutputs);
  EXPECT_EQ(part.sources, (std::vector<std::size_t>{0, 2}));
  EXPECT_EQ(part.label, "main.d and 1 more");
  EXPECT_EQ(part.objects, (Strings{"/my work/debug/quarvex/my app/00000000000000bb-2.o"}));
  EXPECT_EQ(part.entryNames, (Strings{"00000000000000bb-2.o"}));
  EXPECT_EQ(part.depsFile, "/my work/debug/quarvex/my app/00000000000000bb-2.deps");
  EXPECT_EQ(part.responseFileRelative, "debug/quarvex/my app/00000000000000bb-2.rsp");
  // Only the group as a whole has a record and a cache entry, whichever way it was compiled.
  EXPECT_TRUE(part.recordFile.empty());
  EXPECT_FALSE(part.cacheable);

  // A library's part writes its sources' objects where the group's call
  // does, named alike.
  b.library = true;
  b.relativeSourceEntries = {"\"main.d\"", "\"ui/a.d\"", "\"ui/b.d\""};
  // The plan has to be made again, since the parting and the group's call of the earlier one are
  // those of a program.
  const build_plan::Plan library = build_plan::make(b, {{"00000000000000bb", {0, 1, 2}}});
  const build_plan::Call libraryPart = build_plan::part(*library.parting, library.groups[0], 1, {1}, "ui/a.d");
  EXPECT_EQ(libraryPart.pieces,
            (Strings{" -g -debug -oddebug", "-w", "-c", "-makedeps=\"debug/quarvex/my app/00000000000000bb-1.deps\"",
                     "-od\"/my work/debug/quarvex/my app/00000000000000bb\"", "-op", "\"ui/a.d\""}));
  // No -1 in the object's path: each object is named after its source, so parts with different
  // sources cannot overwrite each other's. Only the dependency list above carries the part's
  // number.
  EXPECT_EQ(libraryPart.objects, (Strings{"/my work/debug/quarvex/my app/00000000000000bb/ui/a.o"}));
  EXPECT_EQ(libraryPart.entryNames, (Strings{"ui/a.o"}));
}

TEST(BuildPlanTest, AProgramsGroupHasTheObjectOfItsCallOrThoseOfItsParts) {
  const build_plan::Plan plan = build_plan::make(sampleBuild("/p"), kGroups);
  const build_plan::Parting& parting = *plan.parting;
  const build_plan::Call& group = plan.groups[1];
  const std::string folder = "/p/debug/quarvex/calc.a/";
  // The object of the group's own call wins over a part's object that lies beside it; linking both
  // would bring in the same modules twice.
  EXPECT_EQ(build_plan::objectsFound(parting, group, {"00000000000000bb.o", "00000000000000bb-1.o"}),
            (Strings{folder + "00000000000000bb.o"}));
  // Parts are counted up from 1 until one is missing: -1 and -2 are there, -3 is not, so -4 is
  // left out. The result is in the parts' order, not in that of the names given.
  EXPECT_EQ(build_plan::objectsFound(parting, group,
                                     {"00000000000000bb-2.o", "00000000000000aa.o", "00000000000000bb-1.o",
                                      "00000000000000bb-4.o"}),
            (Strings{folder + "00000000000000bb-1.o", folder + "00000000000000bb-2.o"}));
  EXPECT_EQ(build_plan::objectsFound(parting, group, {"00000000000000aa.o"}), Strings{});

  // An entry's objects: the group's, or all of its parts', and nothing else.
  EXPECT_EQ(build_plan::placeEntryObjects(parting, group, {"00000000000000bb.o"}),
            (Strings{folder + "00000000000000bb.o"}));
  // Here the order of the names is kept, unlike in objectsFound, so that the caller can pair each
  // path with the entry's object at the same position.
  EXPECT_EQ(build_plan::placeEntryObjects(parting, group, {"00000000000000bb-2.o", "00000000000000bb-1.o"}),
            (Strings{folder + "00000000000000bb-2.o", folder + "00000000000000bb-1.o"}));
  // (The group has two sources: three parts are too many.)
  const std::vector<Strings> others = {{},
                                       {"00000000000000bb-1.o"},
                                       {"00000000000000bb-1.o", "00000000000000bb-3.o"},
                                       {"00000000000000bb-1.o", "00000000000000bb-1.o"},
                                       {"00000000000000bb-1.o", "00000000000000bb-2.o", "00000000000000bb-3.o"},
                                       {"00000000000000bb.o", "00000000000000bb-1.o"},
                                       {"00000000000000aa.o"},
                                       {"../00000000000000bb.o"}};
  // In turn: no names, a single part, a gap in the numbers, one part twice, more parts than
  // sources, the whole object with a part, another group's object, and a path that leads out of
  // the folder.
  for (const Strings& names : others) {
    EXPECT_FALSE(build_plan::placeEntryObjects(parting, group, names)) << names.size();
  }

  // The final call links the objects the groups have.
  const build_plan::Call final = build_plan::withObjects(
      parting, *plan.final, {folder + "00000000000000aa.o", folder + "b b-1.o", folder + "b b-2.o"});
  // Three objects take the place of the plan's two, and the libraries and objects of the
  // configuration move back behind them. The names with a blank come out quoted although they were
  // given bare.
  EXPECT_EQ(final.pieces, (Strings{" -g -debug -oddebug", "-w -lib", "-L/MAP", "-of/p/debug/calc.a",
                                   folder + "00000000000000aa.o", "\"" + folder + "b b-1.o\"",
                                   "\"" + folder + "b b-2.o\"", "extra.a", "start.o"}));
  // The positions are worked out again for the new list: four pieces precede the objects, so three
  // objects are at 4, 5 and 6.
  EXPECT_EQ(final.carried, (std::vector<std::size_t>{4, 5, 6}));
}

TEST(BuildPlanTest, PackagesCompileWithSwitchesOfTheirOwnAndTheFinalCallWithTheLinksPieces) {
  build_plan::Build b = sampleBuild("/p");
  // -main adds a main function, so it may go to one call only. The groups must show -m64 alone and
  // the final call the whole flag.
  b.compileFlag = "-m64 -main";
  b.outputSwitch = "-of/p/bin/calc";
  b.libFiles.clear();
  b.extraObjs.clear();
  b.incremental = true;
  const std::vector<build_plan::Package> packages = {
      {{"-version=Have_lib", "-I/lib/source", "-w"}, {{"00000000000000aa", {0}}}},
      {{"-version=Have_app", "-J\"/p/my views\""}, {{"00000000000000bb", {1, 2}}}},
  };
  // The third argument gives the final call's switches and then what follows the objects. The
  // switch set of sampleBuild must appear in none of the calls.
  const build_plan::Plan plan = build_plan::make(b, packages, {{"-g"}, {"-L--no-as-needed", "-L-lz"}});
  ASSERT_EQ(plan.groups.size(), 2u);
  // compileflag after the package's switches, without what only the final
  // call takes.
  EXPECT_EQ(plan.groups[0].pieces,
            (Strings{"-version=Have_lib", "-I/lib/source", "-w", "-m64", "-c",
                     "-makedeps=debug/quarvex/calc.a/00000000000000aa.deps",
                     "-of/p/debug/quarvex/calc.a/00000000000000aa.o", "\"/p/main.d\""}));
  EXPECT_EQ(plan.groups[1].pieces,
            (Strings{"-version=Have_app", "-J\"/p/my views\"", "-m64", "-c",
                     "-makedeps=debug/quarvex/calc.a/00000000000000bb.deps",
                     "-of/p/debug/quarvex/calc.a/00000000000000bb.o", "\"/p/ui/a.d\"", "\"/p/ui/b.d\""}));
  EXPECT_EQ(plan.groups[1].label, "ui/a.d and 1 more");
  ASSERT_TRUE(plan.final);
  // -L/MAP from linkPieces keeps its place before the objects, while the link's own pieces come
  // last, in the order given.
  EXPECT_EQ(plan.final->pieces,
            (Strings{"-g", "-m64 -main", "-L/MAP", "-of/p/bin/calc", "/p/debug/quarvex/calc.a/00000000000000aa.o",
                     "/p/debug/quarvex/calc.a/00000000000000bb.o", "-L--no-as-needed", "-L-lz"}));
  EXPECT_EQ(plan.final->carried, (std::vector<std::size_t>{4, 5}));
  EXPECT_EQ(plan.final->recordFile, "/p/debug/quarvex/calc.a/link.done");
}

TEST(BuildPlanTest, StaleFilesAreThoseOfGroupsThatNoLongerExist) {
  const Strings names = {"00000000000000aa.o",   "00000000000000aa.done", "00000000000000cc.o",
                         "00000000000000cc.deps", "00000000000000cc.done", "00000000000000cc.rsp",
                         "00000000000000cc.obj", "link.done",             "quarvex.done",
                         "quarvex.deps",         "notes.txt",             "000000000000ccc.o",
                         "00000000000000CC.o"};
  // Only the files of cc go, in the order given. The .obj file stays because the extension here is
  // .o, link and quarvex are not group names, ccc has 15 digits instead of 16, and CC is in upper
  // case.
  EXPECT_EQ(build_plan::staleFiles(names, kGroups, ".o"),
            (Strings{"00000000000000cc.o", "00000000000000cc.deps", "00000000000000cc.done", "00000000000000cc.rsp"}));
}

TEST(BuildPlanTest, StaleFilesAreThoseOfThePartsOfGroupsThatNoLongerExist) {
  const Strings names = {"00000000000000aa-1.o",   "00000000000000aa-2.deps", "00000000000000cc-1.o",
                         "00000000000000cc-12.deps", "00000000000000cc-3.rsp", "00000000000000cc-x.o",
                         "00000000000000cc-.o",     "groups.measured"};
  // A part's name needs a number after the dash, of one digit or more, so -12 counts while -x and
  // a bare dash do not. The parts of aa stay because their group still exists.
  EXPECT_EQ(build_plan::staleFiles(names, kGroups, ".o"),
            (Strings{"00000000000000cc-1.o", "00000000000000cc-12.deps", "00000000000000cc-3.rsp"}));
}

TEST(BuildPlanTest, CallsThatListTheirDependenciesListTheirImportsBesideThem) {
  build_plan::Build b = sampleBuild("/p");
  b.incremental = true;
  // Set together with incremental: the list of imports is written beside the dependency list, by
  // the same calls.
  b.listsImports = true;
  const build_plan::Plan plan = build_plan::make(b, kGroups);
  const build_plan::Call& group = plan.groups[0];
  EXPECT_EQ(group.pieces,
            (Strings{" -g -debug -oddebug", "-w", "-c", "-makedeps=debug/quarvex/calc.a/00000000000000aa.deps",
                     "-deps=debug/quarvex/calc.a/00000000000000aa.imports",
                     "-of/p/debug/quarvex/calc.a/00000000000000aa.o", "\"/p/main.d\""}));
  // Keyed as the group's own files: another output finds the same results.
  EXPECT_EQ(group.ownOutputs, (std::vector<std::size_t>{3, 4, 5}));
  EXPECT_EQ(group.importsFile, "/p/debug/quarvex/calc.a/00000000000000aa.imports");
  // The final call compiles no group's sources, so it has no imports to list.
  EXPECT_EQ(plan.final->importsFile, "");
  // A part lists its own.
  const build_plan::Call part = build_plan::part(*plan.parting, group, 1, {0}, "main.d");
  // Position 4 is where the group's own -deps= piece stands; the part has its own file there.
  EXPECT_EQ(part.pieces[4], "-deps=debug/quarvex/calc.a/00000000000000aa-1.imports");
  EXPECT_EQ(part.importsFile, "/p/debug/quarvex/calc.a/00000000000000aa-1.imports");
  // Neither incremental nor listsImports may change the final call's command line, so it equals
  // that of a build with both off.
  EXPECT_EQ(plan.final->pieces, build_plan::make(sampleBuild("/p"), kGroups).final->pieces);

  const build_plan::Call one = build_plan::oneCall(b).groups.front();
  const auto makedeps = std::find(one.pieces.begin(), one.pieces.end(), "-makedeps=debug/quarvex/calc.a/quarvex.deps");
  // The next lines read the two pieces after this one, so the test must stop if it was not found.
  ASSERT_NE(makedeps, one.pieces.end());
  EXPECT_EQ(*(makedeps + 1), "-deps=debug/quarvex/calc.a/quarvex.imports");
  EXPECT_EQ(*(makedeps + 2), b.outputSwitch);
  EXPECT_EQ(one.importsFile, "/p/debug/quarvex/calc.a/quarvex.imports");

  // aa is still a group, and quarvex.imports belongs to the one call, so only the list of cc is
  // stale.
  EXPECT_EQ(build_plan::staleFiles({"00000000000000cc.imports", "00000000000000aa.imports", "quarvex.imports"}, kGroups,
                                   ".o"),
            (Strings{"00000000000000cc.imports"}));
}

}  // namespace
