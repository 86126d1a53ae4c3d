#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "search_path.h"

// Where the compiler is looked for when none is configured, as a pure function
// of the PATH value and of the file-system queries, so that the order can be
// checked on either build.
namespace compiler_search {

using Probe = std::function<bool(const std::string&)>;

struct Order {
  std::string_view compiler;  // dmd.exe or dmd
  std::string_view fallback;  // the fixed location of the compiler
  // Drivers that take dmd's switches, tried in this order after the fallback.
  std::span<const std::string_view> drivers;
  search_path::Rules pathRules;
};

// The first of: the compiler in the current directory (as the bare name),
// then along PATH; the fallback; then each driver in the current directory,
// then along PATH. The fallback only has to exist; every other candidate must
// be a plain file. A PATH that is not set adds no candidates.
std::optional<std::string> locate(const Order& order, const std::optional<std::string>& path,
                                  const Probe& isPlainFile, const Probe& exists);

// How the system names a program: the characters that make a name a path,
// and the extension that starting a program adds to a name without one.
struct ProgramNames {
  std::string_view separators;
  std::string_view extension;
};

// '\', '/' and a drive's ':' make a path; ".exe" is added.
ProgramNames windowsNames();

// '/' makes a path; nothing is added.
ProgramNames posixNames();

// The compiler that a configured dmdcmd value names: the value as written when
// anything exists there; otherwise, for a value that holds no separator (a
// program's name, as people write ldmd2), that program, given the extension
// when it has none, as a plain file in the current directory (the bare name)
// and then along PATH. Nothing when the value names nothing.
std::optional<std::string> locateConfigured(std::string_view value, const ProgramNames& names,
                                            const search_path::Rules& pathRules,
                                            const std::optional<std::string>& path, const Probe& isPlainFile,
                                            const Probe& exists);

}  // namespace compiler_search
