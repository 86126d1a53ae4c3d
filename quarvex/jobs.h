#pragma once

#include <optional>
#include <string>
#include <string_view>

// The rules of building in groups side by side that look at the
// configuration alone: the jobs value, and what makes a build fall back to
// one compiler call.
namespace jobs {

// The jobs value: a whole number, 0 standing for as many calls at once as
// the machine has processors. Nothing for any other text. Values too large
// to count are taken as the largest.
std::optional<unsigned> parse(std::string_view value);

// The first word of compileflag that separate compilation cannot honour:
// one that compiles or links more than the listed sources, names one output
// file for the whole compilation, leaves nothing to link, or hides its words
// in a response file. -main is none of these: the final call alone gets it.
std::optional<std::string> oneCallSwitch(std::string_view compileFlag);

// The first word of the switches that makes every call write files besides
// its objects (-H and -Hd…, -HC and -HCd…, -D and -Dd…: headers and pages
// of the modules it compiles), which a result taken from the cache would
// leave unwritten.
std::optional<std::string> sideOutputSwitch(std::string_view switches);

// compileflag with every word -lib taken out, the rest as written.
std::string withoutLib(std::string_view compileFlag);

// compileflag as a group's call takes it: without -lib, since the final call
// makes the library, and without -main, since the final call adds the one
// main the program may hold.
std::string forGroups(std::string_view compileFlag);

// Whether a source's text may hold pragma(lib, …): the words pragma, then
// '(', then lib, with anything blank between them. Comments and strings are
// not told apart, so that the answer errs on the side of yes.
bool asksForLibrary(std::string_view source);

}  // namespace jobs
