#include "search_path.h"

#include <cstddef>

namespace search_path {
namespace {

bool startsDoubleByte(const Rules& rules, std::string_view s, std::size_t i) {
  return rules.isLeadByte != nullptr && i + 1 < s.size() && rules.isLeadByte(static_cast<unsigned char>(s[i]));
}

// Scanned from the start, since a trailing byte that looks like the separator
// may be the second half of a double-byte character.
bool endsInSeparator(std::string_view entry, const Rules& rules) {
  bool last = false;
  std::size_t i = 0;
  while (i < entry.size()) {
    if (startsDoubleByte(rules, entry, i)) {
      last = false;
      i += 2;
    } else {
      last = entry[i] == rules.pathSeparator;
      ++i;
    }
  }
  return last;
}

}  // namespace

Rules windowsRules(LeadBytePredicate isLeadByte) { return Rules{';', '\\', true, isLeadByte}; }

Rules posixRules() { return Rules{':', '/', false, nullptr}; }

std::vector<std::string> splitEntries(std::string_view value, const Rules& rules) {
  std::vector<std::string> entries;
  std::string entry;
  bool quoted = false;
  bool pending = false;  // bytes (or an empty entry) seen since the last separator
  std::size_t i = 0;
  while (i < value.size()) {
    const char c = value[i];
    if (startsDoubleByte(rules, value, i)) {
      entry.append(value.substr(i, 2));
      pending = true;
      i += 2;
      continue;
    }
    if (rules.quotes && c == '"') {
      quoted = !quoted;
      pending = true;
    } else if (c == rules.listSeparator && !quoted) {
      entries.push_back(std::move(entry));
      entry.clear();
      pending = false;
    } else {
      entry.push_back(c);
      pending = true;
    }
    ++i;
  }
  if (pending) entries.push_back(std::move(entry));
  return entries;
}

std::string candidate(std::string_view entry, std::string_view fileName, const Rules& rules) {
  std::string path(entry);
  if (!entry.empty() && !endsInSeparator(entry, rules)) path.push_back(rules.pathSeparator);
  path.append(fileName);
  return path;
}

std::optional<std::string> find(std::string_view value, std::string_view fileName, const Rules& rules,
                                const std::function<bool(const std::string&)>& accept) {
  for (const std::string& entry : splitEntries(value, rules)) {
    std::string path = candidate(entry, fileName, rules);
    if (accept(path)) return path;
  }
  return std::nullopt;
}

}  // namespace search_path
