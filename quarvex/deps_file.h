#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

/* The dependency list that dmd and LDC write for -makedeps=<file>: one make
   rule, the output file(s) before a colon and every file the compiler read
   after it, one per continued line:

     ./debug/app: \
       /work/app/src/app.d \
       ../outside\ inc/ext/helper.d \
       views/greeting.txt

   Names are escaped as GNU make reads them: a blank preceded by 2n+1
   backslashes is n backslashes and a blank of the name, by 2n backslashes n
   backslashes at its end; "\#" is '#', "\:" is ':' (the Windows compilers
   leave the colon of a drive bare), "$$" is '$'; other backslashes are
   literal, so Windows paths pass unchanged. Lines end in LF or CRLF. */
namespace deps_file {

struct Rule {
  std::vector<std::string> targets;
  std::vector<std::string> dependencies;
};

// The rule, or nothing when the text is not exactly one such rule (an empty
// text, no colon, a second rule, a bare '$' or '#', no line end at its end,
// a last line that ends in a continuation), so that a list the compiler did
// not write in full, or wrote for a name it cannot escape (one holding a line
// end), is never taken for a shorter one.
std::optional<Rule> parse(std::string_view text);

// The rule as the compilers write it, each name escaped so that parse gives
// it back, every line but the last continued, each ended by eol. A name that
// holds a line end or ends in a backslash has no such form.
std::string write(const Rule& rule, std::string_view eol);

}  // namespace deps_file
