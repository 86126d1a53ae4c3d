#include "exclusion.h"

#include <cstddef>

namespace exclusion {
namespace {

constexpr std::size_t kNone = std::string_view::npos;

bool isSeparator(char c, const Rules& rules) { return c == rules.separator || (rules.slashSeparates && c == '/'); }

std::size_t findSeparator(std::string_view s, const Rules& rules) {
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (isSeparator(s[i], rules)) return i;
  }
  return s.size();
}

// One path component against one pattern component: neither holds a
// separator, so '*' runs freely. On a mismatch the last '*' takes one more
// character and the match goes on from there.
bool matchesComponent(std::string_view pattern, std::string_view text) {
  std::size_t p = 0;
  std::size_t t = 0;
  std::size_t star = kNone;
  std::size_t resume = 0;
  while (t < text.size()) {
    if (p < pattern.size() && pattern[p] == '*') {
      star = p++;
      resume = t;
    } else if (p < pattern.size() && (pattern[p] == '?' || pattern[p] == text[t])) {
      ++p;
      ++t;
    } else if (star != kNone) {
      p = star + 1;
      t = ++resume;
    } else {
      return false;
    }
  }
  while (p < pattern.size() && pattern[p] == '*') ++p;
  return p == pattern.size();
}

}  // namespace

Rules windowsRules() { return Rules{'\\', true}; }

Rules posixRules() { return Rules{'/', false}; }

bool matches(std::string_view pattern, std::string_view text, const Rules& rules) {
  // Wildcards never cross a separator, so the two match component by
  // component, and only when they have as many components.
  for (;;) {
    const std::size_t p = findSeparator(pattern, rules);
    const std::size_t t = findSeparator(text, rules);
    if (!matchesComponent(pattern.substr(0, p), text.substr(0, t))) return false;
    const bool patternEnds = p == pattern.size();
    const bool textEnds = t == text.size();
    if (patternEnds || textEnds) return patternEnds && textEnds;
    pattern.remove_prefix(p + 1);
    text.remove_prefix(t + 1);
  }
}

std::string_view withoutLeadingDot(std::string_view item, const Rules& rules) {
  if (item.size() >= 2 && item[0] == '.' && isSeparator(item[1], rules)) item.remove_prefix(2);
  return item;
}

std::string_view folderItem(std::string_view item, const Rules& rules) {
  item = withoutLeadingDot(item, rules);
  while (!item.empty() && isSeparator(item.back(), rules)) item.remove_suffix(1);
  return item;
}

std::optional<std::string_view> below(std::string_view path, std::string_view root, const Rules& rules) {
  if (path.size() <= root.size() + 1 || path.substr(0, root.size()) != root || !isSeparator(path[root.size()], rules)) {
    return std::nullopt;
  }
  return path.substr(root.size() + 1);
}

bool excludesFile(std::string_view entry, std::string_view name, std::string_view path, std::string_view root,
                  const Rules& rules) {
  if (findSeparator(entry, rules) == entry.size()) return matches(entry, name, rules);
  const std::optional<std::string_view> relative = below(path, root, rules);
  return relative && matches(withoutLeadingDot(entry, rules), *relative, rules);
}

}  // namespace exclusion
