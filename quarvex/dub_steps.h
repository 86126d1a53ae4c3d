#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "dub_description.h"

// What a dub recipe asks for around the compiler's calls: its commands, each
// run through the system's shell in its package's folder with dub's
// variables, and its copyFiles, copied beside the target. Pure: the run
// starts and copies what these say.
namespace dub_steps {

// The command line that runs a recipe's command through the shell, as dub
// runs it: POSIX `/bin/sh -c <command>`, the command one argument;
// Windows `<shell> /c "<command>"`, cmd taking the text between the first
// and the last quote as written, with shell the ComSpec value (in quotes
// when it holds a blank), or cmd.exe without one.
std::string shellCommandLine(std::string_view command, bool windows, std::string_view comSpec = {});

// One command of a recipe, as the run starts it.
struct Command {
  std::string package;  // its name, which the line before it shows
  std::string text;     // as dub describe gives it
  std::string folder;   // the package's folder, where it runs
  dub_description::Variables environment;
};

// The commands of the kind of each package for which wanted says yes (an
// index into the description's packages), dependencies first, each package's
// in the recipe's order.
std::vector<Command> commands(const dub_description::Description& description, dub_description::CommandKind kind,
                              const dub_description::Tools& tools, const std::function<bool(std::size_t)>& wanted);

// The line before a command's output, and the line after one that failed.
std::string commandLine(const Command& command);
std::string failedLine(const Command& command, int status);

// What stands at a path, for the copies: a file, a folder (with the names
// of its entries), or nothing.
struct Entry {
  enum class Kind { missing, file, folder };
  Kind kind = Kind::missing;
  std::vector<std::string> names;  // a folder's entries
};
using Lookup = std::function<Entry(const std::string& path)>;

// The files that the root's copyFiles copy beside the target: each entry a
// file, copied into targetFolder by its name; a folder, copied there whole
// by its name (its tree, file by file); or a pattern whose last component
// holds * or ? (any run of characters, one character), each match taken as
// such an entry. What names nothing copies nothing. Each copy as (from, to).
std::vector<std::pair<std::string, std::string>> copies(const std::vector<std::string>& copyFiles,
                                                        const std::string& targetFolder, char separator,
                                                        const Lookup& lookup);

}  // namespace dub_steps
