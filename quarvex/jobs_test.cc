/*
 * Checks the configuration-only rules for building in groups: how a jobs value is read, which
 * switches force a single compiler call or write side files, how flags are trimmed for the group
 * calls, and which sources may ask for a library. Each test walks a table of inputs and expected
 * answers, touching no files and sharing no state, so rows can be added in any order. The checks
 * are EXPECT_EQ with the input streamed in, so a failing row is named and the rows after it still
 * run.
 */
#include "jobs.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace {

// The value is held at the largest unsigned after each digit, so twenty nines end at 4294967295
// instead of wrapping round. One character that is not a digit rejects the whole text: "4 # all"
// is not read as 4.
TEST(JobsTest, ParsesWholeNumbersOnly) {
  const struct {
    const char* value;
    // Empty means rejected, which must stay distinct from 0, a valid value.
    std::optional<unsigned> jobs;
  } cases[] = {
      {"1", 1u},           {"0", 0u},     {"15", 15u},        {"007", 7u},
      {"99999999999999999999", 4294967295u},
      {"", std::nullopt},  {"-1", std::nullopt}, {"+2", std::nullopt}, {"2.5", std::nullopt},
      {"4 # all", std::nullopt},         {"four", std::nullopt},     {"0x10", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(jobs::parse(c.value), c.jobs) << c.value;
}

TEST(JobsTest, NamesTheFirstSwitchThatNeedsOneCall) {
  const struct {
    const char* compileFlag;
    // The word after splitting: quotes are gone, but a doubled leading '-' stays as written.
    std::optional<std::string> word;
  } cases[] = {
      {"", std::nullopt},
      {"-w -O -inline -g -I../inc -J views -version=X -unittest -lib -allinst -betterC", std::nullopt},
      {"-Dd=docs -Hd=hdr -H -HC -ignore -info -identifiers=UAX31 -Xcc=-O2 -ftime-trace-granularity=5", std::nullopt},
      {"-op -oq -od=obj -of=x -shared -cov -profile -flto=thin -cache=c -L-lm x.lib y.obj", std::nullopt},
      {"-w -i", "-i"},
      {"-i=std.,-core.", "-i=std.,-core."},
      {"-run", "-run"},
      // The final call alone gets -main.
      {"-unittest -main", std::nullopt},
      {"--main", std::nullopt},
      {"-main=true", std::nullopt},
      {"-Dfdoc.html", "-Dfdoc.html"},
      {"-Hf=all.di -Xfall.json", "-Hf=all.di"},
      {"-Xf=all.json", "-Xf=all.json"},
      {"-X", "-X"},
      {"-Xi=fields", "-Xi=fields"},
      {"-HCf=all.h", "-HCf=all.h"},
      {"-mixin=mixins.d", "-mixin=mixins.d"},
      {"-deps=deps.txt", "-deps=deps.txt"},
      {"-deps", "-deps"},
      {"-makedeps=mine.deps", "-makedeps=mine.deps"},
      {"-ftime-trace", "-ftime-trace"},
      {"--ftime-trace-file=t.json", "--ftime-trace-file=t.json"},
      {"-fsave-optimization-record=r.yaml", "-fsave-optimization-record=r.yaml"},
      {"-c", "-c"},
      {"-o-", "-o-"},
      {"--output-ll", "--output-ll"},
      {"--lib", "--lib"},
      {"-lib=true", "-lib=true"},
      // Input files, standard input, and response files whose words are
      // not to be seen.
      {"extra.d", "extra.d"},
      {"glue.C", "glue.C"},
      {"api.json", "api.json"},
      {"-", "-"},
      {"@more.rsp", "@more.rsp"},
      // Words as the compiler receives them, quotes taken away.
      {"\"-run\"", "-run"},
      {"-version=\"-run\"", std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(jobs::oneCallSwitch(c.compileFlag), c.word) << c.compileFlag;
}

// Switches that name one file, such as -Df= and -HCf=, are left to oneCallSwitch, so here they
// must give nothing.
TEST(JobsTest, SideOutputSwitchesAreThoseThatWriteHeadersOrPagesOfEveryModule) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"-w -O", std::nullopt},
      {"-H", "-H"},
      {"-w -Hdout/hdr -D", "-Hdout/hdr"},
      {"--Hd=out", "--Hd=out"},
      {"-HC", "-HC"},
      {"-HCdout", "-HCdout"},
      {"-Ddout/doc", "-Ddout/doc"},
      {"-D", "-D"},
      // Other switches that begin alike.
      {"-debug -dip1000 -Hkeep-all-bodies -HCf=all.h -Df=x.html -Hf=x.di", std::nullopt},
      {"\"-Dddocs\"", "-Dddocs"},
  };
  for (const auto& [flags, word] : cases) EXPECT_EQ(jobs::sideOutputSwitch(flags), word) << flags;
}

// A dropped word takes the blanks before it along, and those after it stay with the next word: in
// the row with a tab, two spaces and -lib go, and the tab before -O remains.
TEST(JobsTest, TakesOutEveryWordLibAndKeepsTheRestAsWritten) {
  const struct {
    const char* compileFlag;
    const char* kept;
  } cases[] = {
      {"-lib", ""},
      {"-lib -O", "-O"},
      {"-w -lib", "-w"},
      {"-w  -lib\t-O  \"-I a b\"", "-w\t-O  \"-I a b\""},
      {"-lib -w -lib", "-w"},
      {"-libfoo -lib2", "-libfoo -lib2"},
      {"-w", "-w"},
  };
  for (const auto& c : cases) EXPECT_EQ(jobs::withoutLib(c.compileFlag), c.kept) << c.compileFlag;
}

// Only a whole word counts, compared once its quotes are removed, so "-main" in quotes goes while
// -version=-main stays.
TEST(JobsTest, GroupsCompileWithoutLibAndWithoutMain) {
  const struct {
    const char* compileFlag;
    const char* kept;
  } cases[] = {
      {"-unittest -main", "-unittest"},
      {"-main -lib -w", "-w"},
      {"--main -main=true --main=false \"-main\"", ""},
      {"-mainx -version=-main -J=-main", "-mainx -version=-main -J=-main"},
  };
  for (const auto& c : cases) EXPECT_EQ(jobs::forGroups(c.compileFlag), c.kept) << c.compileFlag;
}

TEST(JobsTest, TellsASourceThatMayAskForALibrary) {
  const struct {
    const char* source;
    bool asks;
  } cases[] = {
      {"pragma(lib, \"z\");", true},
      {"module a;\npragma (\n  lib , \"ssl\");", true},
      {"// pragma(lib, \"z\") in a comment still counts", true},
      {"pragma(lib);", true},
      {"pragma(inline, true);", false},
      {"pragma(libx);", false},
      {"mypragma(lib);", false},
      {"pragma", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(jobs::asksForLibrary(c.source), c.asks) << c.source;
}

}  // namespace
