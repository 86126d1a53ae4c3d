#pragma once

#include <string>
#include <string_view>
#include <vector>

// The Windows command-line rules, for both builds: the POSIX backend splits the
// compiler command line with them, and the POSIX build quotes source paths by
// them so that every path reaches the compiler as exactly one argument.

// Blanks separate arguments outside double quotes; quotes are removed; 2n
// backslashes before a quote give n backslashes and the quote toggles the
// quoted state; 2n+1 give n backslashes and a literal quote; other backslashes
// are literal.
std::vector<std::string> splitCommandLine(std::string_view commandLine);

// The argument in double quotes, with a double quote inside it, and the
// backslashes right before one or at its end, escaped so that
// splitCommandLine gives back exactly the argument.
std::string quoteArgument(std::string_view argument);
