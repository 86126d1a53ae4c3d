#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

/* What a D compiler says about itself when it is started with -v, which
   the cache key needs: the program that does the work, its version and the
   configuration file it reads (whose switches and import folders change
   every object). dmd and LDC name the file differently, and dmd looks for it
   in the current folder first, so the answer holds for the folder the
   compiler was started in.

   LDC (ldmd2 and ldc2), with or without sources, before "Error: No source
   files" when there are none:
     binary    /usr/bin/ldc2
     version   1.30.0 (DMD v2.100.1, LLVM 14.0.6)
     config    /etc/ldc2.conf (x86_64-pc-linux-gnu)
   dmd with sources prints the same three lines ("config    (none)" when it
   found no file); with no source it prints its usage instead, which names
   the file on a line "Config file: <path>" (empty when it found none). */
namespace compiler_report {

struct Report {
  std::string binary;   // the program that compiles: ldmd2 names ldc2; empty when not said
  std::string version;  // as printed; empty when not said
  // The configuration line's text as printed, LDC's target triple included;
  // nothing when the compiler said it reads no file.
  std::optional<std::string> config;
  friend bool operator==(const Report&, const Report&) = default;
};

// The report in a compiler's output (LF or CRLF lines); nothing when the
// output names no configuration at all, neither a file nor its absence, so
// that a compiler that cannot say is never taken for one that reads none.
std::optional<Report> parse(std::string_view output);

// The paths that the configuration line may name, the likeliest first: LDC
// puts its target triple in parentheses after the path, dmd prints the path
// alone, and a path may end in parentheses of its own. The key takes the
// content of the first one that is a file.
std::vector<std::string> configCandidates(std::string_view config);

}  // namespace compiler_report
