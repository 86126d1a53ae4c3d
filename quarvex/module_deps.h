#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

/* The list that dmd and LDC write for -deps=<file>: a line for each import
   the compiler met, with the file it took for the module, or "???" when it
   found none (an import inside __traits(compiles, ...) that failed, the
   usual test for an optional module), and a line for each string import it
   read (those it looked for and did not find are not listed). Written so by
   LDC 1.30 (dmd 2.100 front end):

     a.probe (a/probe.d) : private : object (/usr/lib/ldc/.../import/object.d)
     a.probe (a/probe.d) : private static : b.f1 (b/f1.d)
     a.probe (a/probe.d) : public : b.f3 (b/f3.d):bar=foo,baz
     a.probe (a/probe.d) : package(a) : b.f2 (b/f2.d) -> x
     a.probe (a/probe.d) : private : b.extra (???)
     a.probe (a/probe.d) : string : have.txt (views/have.txt)
     x (we\\ird/x.d) : private : pp.r (pa\(r\)en/pp/r.d)

   The importing module and its file, ':', the import's visibility (with
   "static"), ':', the module imported and its file, then the names a
   selective import takes and a renamed import's name. In a file's name '(',
   ')' and '\' are escaped with a backslash; module names hold no blank. The
   lines end in LF, or CRLF on Windows. Given -deps without a file, the
   compilers print the same lines to the console with a word in front
   (depsImport, depsFile) and lines of other kinds (depsVersion, depsDebug,
   depsLib); those are taken as well, for a compiler that writes them into
   the file too. */
namespace module_deps {

struct Import {
  std::string module;               // as imported: b.extra
  std::optional<std::string> file;  // as the compiler names it; nothing for "???"
  friend bool operator==(const Import&, const Import&) = default;
};

// The modules imported, each module and file once in the order first met,
// or nothing when the text is not such a list throughout (a line of another
// shape, an escape the compilers do not write, a last line without its line
// end: a list cut short is never taken for a shorter one). An empty text is
// a list of no imports.
std::optional<std::vector<Import>> parse(std::string_view text);

}  // namespace module_deps
