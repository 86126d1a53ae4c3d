#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Response files, which the D compilers read when an argument is '@' and a
// file name: the way to hand over a command line too long for the system.
// The compilers' reader splits at blanks, tabs and line ends; a line end ends
// an argument even inside double quotes, which otherwise work as on the
// Windows command line; '#' where an argument starts begins a comment up to
// the end of the line; a byte 0x1A ends the file.
namespace response_file {

// The one call's file, in the build's output directory.
inline constexpr std::string_view kFileName = "quarvex.rsp";

// Whether a piece has a form in the file: it holds no line end, NUL or 0x1A,
// each of which the reader takes for the end of an argument or of the file.
bool canCarry(std::string_view piece);

// The file's bytes: each piece as it stands on the command line, on a line of
// its own ended by "\n". A piece that canCarry reads back as the arguments that
// the command-line split gives it unless it holds an unbalanced double quote,
// a vertical tab or form feed outside quotes, or a word that starts with '#':
// text the configuration passes as written. A quoted source entry always does.
std::string write(const std::vector<std::string>& pieces);

// The command line that passes the file to the program: the program, one
// blank, '@' and the file's path, all in double quotes when the path holds a
// blank or a double quote.
std::string call(std::string_view program, std::string_view path);

// How a compiler call is started: its command line, and, when the pieces do
// not fit on it, the content of the response file that it names instead.
struct StartLine {
  std::string commandLine;
  std::optional<std::string> responseFile;
};

// Whether a command line can start a program (platform::commandLineFits in
// the program, a stand-in in tests).
using Fits = std::function<bool(std::string_view commandLine)>;

// The start of a call: the program and the pieces, each after one blank,
// when fits takes that line; else the call of the response file at path (as
// the compiler, in its current directory, finds it) and the file's text.
// Nothing when the file cannot carry one of the pieces that carried names
// (those that name files); that file's path, the piece's quoting undone,
// goes to *uncarriable.
std::optional<StartLine> startLine(std::string_view program, const std::vector<std::string>& pieces,
                                   std::string_view path, const std::vector<std::size_t>& carried, const Fits& fits,
                                   std::string* uncarriable);

}  // namespace response_file
