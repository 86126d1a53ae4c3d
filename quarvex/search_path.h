#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// The PATH rules of the compiler search, as pure functions of the variable's
// value so that both rule sets can be checked on either build.
namespace search_path {

// Whether a byte starts a double-byte character of the ANSI code page.
using LeadBytePredicate = bool (*)(unsigned char);

struct Rules {
  char listSeparator;
  char pathSeparator;
  // A double quote toggles the quoted state (no list separator inside) and is
  // dropped from the entry.
  bool quotes;
  // Null: every character is one byte.
  LeadBytePredicate isLeadByte;
};

// ';' lists, '\' paths, quotes honoured, double-byte characters never split:
// their second byte is never taken for ';', '"' or '\'.
Rules windowsRules(LeadBytePredicate isLeadByte);

// ':' lists, '/' paths, no quote processing.
Rules posixRules();

// The entries from left to right. Between two separators, or before a leading
// one, lies an empty entry; a separator at the very end adds none, and an
// empty value has no entries.
std::vector<std::string> splitEntries(std::string_view value, const Rules& rules);

// The entry, a path separator unless the entry is empty or already ends in
// one, then the file name. No length limit: a candidate longer than the old
// 259-character buffers is tried like any other.
std::string candidate(std::string_view entry, std::string_view fileName, const Rules& rules);

// The first candidate, in PATH order, that accept takes, exactly as built.
std::optional<std::string> find(std::string_view value, std::string_view fileName, const Rules& rules,
                                const std::function<bool(const std::string&)>& accept);

}  // namespace search_path
