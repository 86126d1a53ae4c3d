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

// The items of a list such as linkflag, split at the blanks that the rules
// above leave outside double quotes, each kept as written, quotes and
// backslashes included, so that the split of an item gives one argument. An
// item whose quote is never closed is closed at its end (its trailing
// backslashes doubled, so that they stay what they were): left open, it
// would take every piece after it into its argument.
std::vector<std::string> splitKeepingQuotes(std::string_view list);

// The argument in double quotes, with a double quote inside it, and the
// backslashes right before one or at its end, escaped so that
// splitCommandLine gives back exactly the argument.
std::string quoteArgument(std::string_view argument);
