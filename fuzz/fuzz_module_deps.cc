// The reader of the compiler's list of imports (-deps=). Arbitrary bytes
// are only read (the sanitizers watch). Then the input, less its first byte,
// is cut at line feeds into imports, each a module's name, a tab and its
// file (none when there is no tab): those that dmd's writer can carry are
// written as dmd writes them, with CRLF line ends when the first byte says
// so, and reading that text must give back exactly those imports, each once,
// while no text cut short of a line end reads as a list at all.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "deps_line.h"
#include "fuzz_support.h"
#include "module_deps.h"

namespace {

// A module's name holds no blank and no parenthesis; no name holds a line
// end; "???" is the compilers' word for no file.
bool carried(std::string_view module, const std::optional<std::string>& file) {
  if (module.empty() || module.find_first_of(" \t()\r\n") != std::string_view::npos) return false;
  return !file || (!file->empty() && *file != "???" && file->find_first_of("\r\n") == std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  (void)module_deps::parse(input);
  if (size == 0) return 0;

  const std::string_view eol = (data[0] & 1) != 0 ? "\r\n" : "\n";
  std::vector<module_deps::Import> imports;
  std::string text;
  std::string_view rest = input.substr(1);
  while (!rest.empty()) {
    const std::size_t end = std::min(rest.find('\n'), rest.size());
    const std::string_view line = rest.substr(0, end);
    rest.remove_prefix(std::min(end + 1, rest.size()));
    const std::size_t tab = line.find('\t');
    module_deps::Import import{std::string(line.substr(0, tab)), std::nullopt};
    if (tab != std::string_view::npos) import.file.emplace(line.substr(tab + 1));
    if (!carried(import.module, import.file)) continue;
    text += depsImportLine("app", "app.d", import.module, import.file, eol);
    if (std::find(imports.begin(), imports.end(), import) == imports.end()) imports.push_back(std::move(import));
  }
  const std::optional<std::vector<module_deps::Import>> back = module_deps::parse(text);
  QX_FUZZ_CHECK(back.has_value());
  QX_FUZZ_CHECK(*back == imports);
  for (std::size_t cut = 1; cut < text.size(); ++cut) {
    if (text[cut - 1] != '\n') QX_FUZZ_CHECK(!module_deps::parse(text.substr(0, cut)));
  }
  return 0;
}
