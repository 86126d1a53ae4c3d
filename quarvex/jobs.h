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
// one that compiles or links more than the listed sources, adds a main to
// every call, names one output file for the whole compilation, leaves
// nothing to link, or hides its words in a response file.
std::optional<std::string> oneCallSwitch(std::string_view compileFlag);

// compileflag with every word -lib taken out, the rest as written.
std::string withoutLib(std::string_view compileFlag);

}  // namespace jobs
