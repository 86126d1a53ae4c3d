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

}  // namespace compiler_search
