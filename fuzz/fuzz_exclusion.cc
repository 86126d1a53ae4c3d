// The exclusion matcher against the rules written the obvious way (a table
// over every pair of positions), with both rule sets; and any text, read as a
// pattern, matches itself, which the folder exclusions rely on when the
// project folder itself holds a '*' or '?'.

#include <string>
#include <string_view>
#include <vector>

#include "exclusion.h"
#include "fuzz_support.h"

namespace {

bool separates(char c, bool windows) { return c == (windows ? '\\' : '/') || (windows && c == '/'); }

bool referenceMatch(std::string_view p, std::string_view t, bool windows) {
  // at[i][j]: p from i matches t from j.
  std::vector<std::vector<char>> at(p.size() + 1, std::vector<char>(t.size() + 1, 0));
  at[p.size()][t.size()] = 1;
  for (std::size_t i = p.size(); i-- > 0;) {
    for (std::size_t j = t.size() + 1; j-- > 0;) {
      const bool more = j < t.size();
      const bool plain = more && !separates(t[j], windows);
      if (p[i] == '*') {
        at[i][j] = at[i + 1][j] || (plain && at[i][j + 1]);
      } else if (p[i] == '?') {
        at[i][j] = plain && at[i + 1][j + 1];
      } else if (separates(p[i], windows)) {
        at[i][j] = more && separates(t[j], windows) && at[i + 1][j + 1];
      } else {
        at[i][j] = more && t[j] == p[i] && at[i + 1][j + 1];
      }
    }
  }
  return at[0][0] != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The first byte is the length of the pattern; pattern and text share the
  // rest, which stays short enough for the table.
  if (size == 0 || size > 512) return 0;
  const std::string_view rest(reinterpret_cast<const char*>(data) + 1, size - 1);
  const std::size_t n = data[0] < rest.size() ? data[0] : rest.size();
  const std::string_view pattern = rest.substr(0, n);
  const std::string_view text = rest.substr(n);
  for (const bool windows : {true, false}) {
    const exclusion::Rules rules = windows ? exclusion::windowsRules() : exclusion::posixRules();
    QX_FUZZ_CHECK(exclusion::matches(pattern, text, rules) == referenceMatch(pattern, text, windows));
    QX_FUZZ_CHECK(exclusion::matches(text, text, rules));
  }
  return 0;
}
