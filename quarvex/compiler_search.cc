/*
 * Finds the compiler by asking the caller's probes about one candidate after another and returning
 * the first that passes. The default and the configured search share one helper that tries a name
 * in the current directory and then along PATH; they differ in what they try around it.
 */
#include "compiler_search.h"

namespace compiler_search {
namespace {

// A hit in the current directory returns the bare name, not a full path.
std::optional<std::string> findProgram(std::string_view name, const std::optional<std::string>& path,
                                       const search_path::Rules& rules, const Probe& isPlainFile) {
  std::string bare(name);
  if (isPlainFile(bare)) return bare;
  if (!path) return std::nullopt;
  return search_path::find(*path, name, rules, isPlainFile);
}

}  // namespace

std::optional<std::string> locate(const Order& order, const std::optional<std::string>& path,
                                  const Probe& isPlainFile, const Probe& exists) {
  if (auto found = findProgram(order.compiler, path, order.pathRules, isPlainFile)) return found;
  std::string fallback(order.fallback);
  if (exists(fallback)) return fallback;
  for (const std::string_view driver : order.drivers) {
    if (auto found = findProgram(driver, path, order.pathRules, isPlainFile)) return found;
  }
  return std::nullopt;
}

ProgramNames windowsNames() { return ProgramNames{"\\/:", ".exe"}; }

ProgramNames posixNames() { return ProgramNames{"/", ""}; }

std::optional<std::string> locateConfigured(std::string_view value, const ProgramNames& names,
                                            const search_path::Rules& pathRules,
                                            const std::optional<std::string>& path, const Probe& isPlainFile,
                                            const Probe& exists) {
  std::string asWritten(value);
  // Comes before the separator test, so a relative path such as bin/ldmd2 is taken when it exists
  // and refused otherwise. A folder passes too, since only existence is asked.
  if (exists(asWritten)) return asWritten;
  // An empty value must stop here, or the extension alone would be searched for as a name.
  if (value.empty() || value.find_first_of(names.separators) != std::string_view::npos) return std::nullopt;
  // A dot anywhere counts as an extension: dmd-2.100 is searched for unchanged.
  std::string name = std::move(asWritten);
  // Starting a program adds the extension only to a name that has none.
  if (name.find('.') == std::string::npos) name.append(names.extension);
  return findProgram(name, path, pathRules, isPlainFile);
}

}  // namespace compiler_search
