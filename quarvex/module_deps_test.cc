/*
 * Checks the reader of the compilers' import lists against whole texts in their plain form, the
 * Windows form and the console's form. The first test compares the imports taken from each form,
 * the second fixes how repeated imports are merged and ordered, and the third requires that one
 * malformed line makes the whole text give nothing. The tests hand text straight to parse and
 * compare what it returns, so no compiler or file is needed.
 */
#include "module_deps.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

using module_deps::Import;
using Imports = std::vector<Import>;

// Lines that ldmd2 (LDC 1.30, dmd 2.100 front end) wrote here for a module
// that probes for b.extra, string-imports a file of -Jj and imports from
// folders with a blank and with parentheses in their names (-I"sp ace",
// -I"pa(r)en"), statically, selectively, renamed, with package visibility,
// and from a file with a backslash in its name.
const std::string kLdmd2List =
    "a.probe (a/probe.d) : private : object (/usr/lib/ldc/x86_64-linux-gnu/include/d/object.d)\n"
    "a.probe (a/probe.d) : string : have.txt (j/have.txt)\n"
    "sp.q (sp ace/sp/q.d) : private : object (/usr/lib/ldc/x86_64-linux-gnu/include/d/object.d)\n"
    "a.probe (a/probe.d) : private : sp.q (sp ace/sp/q.d)\n"
    "a.probe (a/probe.d) : private : pp.r (pa\\(r\\)en/pp/r.d)\n"
    "a.probe (a/probe.d) : private static : b.f1 (b/f1.d)\n"
    "a.probe (a/probe.d) : private : b.f2 (b/f2.d) -> x\n"
    "a.probe (a/probe.d) : private : b.f3 (b/f3.d):foo\n"
    "pk.m (pk/m.d) : package(pk) : pk.n (pk/n.d)\n"
    "pk.m (pk/m.d) : public : pk.o (pk/o.d):bar=foo,baz\n"
    "x (we\\\\ird/x.d) : private : we (?\?\?)\n"
    "a.probe (a/probe.d) : private : b.extra (?\?\?)\n";

// Ten entries for the twelve lines above: the string import of have.txt names no module and is
// skipped, and the second line for object repeats a module and file already seen. Visibility,
// selected names and the renaming to x leave no trace here, and the escaped parentheses of pa(r)en
// are plain again.
const Imports kLdmd2Imports = {
    {"object", "/usr/lib/ldc/x86_64-linux-gnu/include/d/object.d"},
    {"sp.q", "sp ace/sp/q.d"},
    {"pp.r", "pa(r)en/pp/r.d"},
    {"b.f1", "b/f1.d"},
    {"b.f2", "b/f2.d"},
    {"b.f3", "b/f3.d"},
    {"pk.n", "pk/n.d"},
    {"pk.o", "pk/o.d"},
    {"we", std::nullopt},
    {"b.extra", std::nullopt},
};

TEST(ModuleDepsTest, ReadsWhatLdmd2Writes) {
  EXPECT_EQ(module_deps::parse(kLdmd2List), kLdmd2Imports);
  // Windows: CRLF, and every backslash of a path escaped.
  const std::string windows =
      "app (C:\\\\w\\\\app.d) : private : cfg (..\\\\vendor\\\\cfg.d)\r\n"
      "app (C:\\\\w\\\\app.d) : private : b.extra (?\?\?)\r\n";
  // Each escaped backslash comes back as a single one, and the CR is dropped before a line is
  // parsed; left in place, it would count as text after the file and make the line bad.
  EXPECT_EQ(module_deps::parse(windows), (Imports{{"cfg", "..\\vendor\\cfg.d"}, {"b.extra", std::nullopt}}));
  // The console's form, with its other kinds of lines.
  const std::string console =
      "depsVersion a.probe (a/probe.d) : Foo\n"
      "depsDebug a.probe (a/probe.d) : Bar\n"
      "depsLib a.probe (a/probe.d) : m\n"
      "depsFile a.probe (a/probe.d) : have.txt (j/have.txt)\n"
      "depsImport a.probe (a/probe.d) : private : b.extra (?\?\?)\n";
  // Only the depsImport line yields an entry. The depsFile line must still have the shape of a
  // string import before it is passed over, while the other three are skipped by their first word
  // alone.
  EXPECT_EQ(module_deps::parse(console), (Imports{{"b.extra", std::nullopt}}));
}

TEST(ModuleDepsTest, EachModuleAndFileOnceInTheOrderFirstMet) {
  // The question marks are escaped because older C++ standards read two of them followed by a
  // parenthesis as a trigraph.
  const std::string text =
      "a (a.d) : private : object (/rt/object.d)\n"
      "b (b.d) : private : object (/rt/object.d)\n"
      "a (a.d) : private : c.extra (?\?\?)\n"
      "b (b.d) : private : c.extra (?\?\?)\n"
      "b (b.d) : private : c.extra (c/extra.d)\n";
  // Module and file together decide what is a repeat, so c.extra stands twice, once not found and
  // once with its file, while the second object line and the second unresolved c.extra line add
  // nothing.
  EXPECT_EQ(module_deps::parse(text),
            (Imports{{"object", "/rt/object.d"}, {"c.extra", std::nullopt}, {"c.extra", "c/extra.d"}}));
  // An empty text has no last line end either, yet it is a valid list of no imports and not one
  // cut short.
  EXPECT_EQ(module_deps::parse(""), Imports{});
}

TEST(ModuleDepsTest, RefusesWhatTheCompilersDoNotWrite) {
  const struct {
    const char* name;
    std::string text;
  } cases[] = {
      {"no line end at the end (cut short)", "a (a.d) : private : b (?\?\?)"},
      {"cut inside a line", "a (a.d) : private : b (?\?\?)\na (a.d) : priv"},
      {"an empty line", "a (a.d) : private : b (?\?\?)\n\n"},
      {"no file of the importer", "a : private : b (?\?\?)\n"},
      {"no visibility", "a (a.d) : b (?\?\?)\n"},
      {"a bare parenthesis in a name", "a (a.d) : private : b (x(y.d)\n"},
      {"an escape of another byte", "a (a.d) : private : b (x\\y.d)\n"},
      {"a file with no name", "a (a.d) : private : b ()\n"},
      {"a blank in a module's name", "a (a.d) : private : b c (b.d)\n"},
      {"text after the file", "a (a.d) : private : b (b.d) junk\n"},
      {"a string import without its file", "a (a.d) : string : have.txt\n"},
      {"another kind of line", "Error: something\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Where a good line comes before the bad one, as in the case with an empty line, its import
    // must not be returned alone.
    EXPECT_FALSE(module_deps::parse(c.text).has_value());
  }
}

}  // namespace
