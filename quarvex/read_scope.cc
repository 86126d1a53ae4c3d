/*
 * Turns paths into one comparable spelling and tests whether one lies under another, without
 * touching the file system. below compares characters, so both its arguments must have come from
 * normal under the same Rules. switchFolders and configFolders cut folders out of switches or
 * configuration text and pass them through normal, dropping those for which it returns nothing.
 * splitFlags yields the kind of pieces that switchFolders takes.
 */
#include "read_scope.h"

namespace read_scope {
namespace {

bool isSeparator(char c, const Rules& rules) { return c == '/' || (rules.windows && c == '\\'); }

// Folds ASCII letters only; other bytes stay as they are, so names differing in the case of an
// accented letter compare as different.
char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; }

// The root of a full path ("/", "C:\", "\\server\share\"), or none for a
// relative one.
std::string_view rootOf(std::string_view path, const Rules& rules) {
  if (!rules.windows) return path.starts_with('/') ? path.substr(0, 1) : std::string_view();
  if (path.size() >= 3 && path[1] == ':' && isSeparator(path[2], rules)) return path.substr(0, 3);
  if (path.size() >= 2 && isSeparator(path[0], rules) && isSeparator(path[1], rules)) {
    // \\server\share\ : the share is part of the root.
    std::size_t end = 2;
    // Each pass takes one name and the separator after it: for "\\server\share\ci" end goes from 2
    // to 9 to 15, leaving "ci" outside the root.
    for (int part = 0; part < 2 && end < path.size(); ++part) {
      while (end < path.size() && !isSeparator(path[end], rules)) ++end;
      if (end < path.size()) ++end;
    }
    return path.substr(0, end);
  }
  return {};
}

// The search resumes behind the inserted text, so a replacement that contains the pattern is not
// expanded again. The pattern must not be empty, as that would match at every position.
void replaceAll(std::string& text, std::string_view from, std::string_view to) {
  for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size())) {
    text.replace(at, from.size(), to);
  }
}

}  // namespace

Rules windowsRules() { return {true}; }
Rules posixRules() { return {false}; }

std::string normal(std::string_view path, std::string_view folder, const Rules& rules) {
  // Windows: "\x" and "C:x" count from the current drive or that drive's
  // own folder, which are not the folder's.
  if (rules.windows && rootOf(path, rules).empty() &&
      ((!path.empty() && isSeparator(path[0], rules)) || (path.size() >= 2 && path[1] == ':'))) {
    return {};
  }
  std::string full;
  if (rootOf(path, rules).empty()) {
    full.assign(folder);
    // '/' separates under both rule sets, and a doubled separator only makes an empty part that is
    // skipped below.
    full.push_back('/');
  }
  full.append(path);
  const std::string_view root = rootOf(full, rules);
  if (root.empty()) return {};
  const char separator = rules.windows ? '\\' : '/';
  // The parts are views into full, which must stay unchanged until they have been joined.
  std::vector<std::string_view> parts;
  std::string_view rest = std::string_view(full).substr(root.size());
  while (!rest.empty()) {
    std::size_t end = 0;
    while (end < rest.size() && !isSeparator(rest[end], rules)) ++end;
    const std::string_view part = rest.substr(0, end);
    rest.remove_prefix(end < rest.size() ? end + 1 : end);
    if (part.empty() || part == ".") continue;
    if (part == "..") {
      // Climbing above the root is refused rather than stopped at the root, so callers must treat
      // an empty result as no path.
      if (parts.empty()) return {};
      parts.pop_back();
      continue;
    }
    parts.push_back(part);
  }
  std::string out(root);
  for (char& c : out) {
    if (isSeparator(c, rules)) c = separator;
  }
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // The root already ends in a separator whenever parts follow it, so one is added only between
    // parts; a trailing separator in the input is lost.
    if (i > 0) out.push_back(separator);
    out.append(parts[i]);
  }
  return out;
}

bool below(std::string_view path, std::string_view folder, const Rules& rules) {
  // An empty string is what normal returns for a refused path, so it matches nothing, not even
  // another empty one.
  if (path.empty() || folder.empty() || path.size() < folder.size()) return false;
  for (std::size_t i = 0; i < folder.size(); ++i) {
    if (rules.windows ? lower(path[i]) != lower(folder[i]) : path[i] != folder[i]) return false;
  }
  // The prefix must end at a name boundary: "/home/ann/apple" fails against "/home/ann/app"
  // because 'l' follows. A folder that is a bare root such as "/" ends in its own separator. The
  // last index is in range because path is longer here.
  return path.size() == folder.size() || isSeparator(folder.back(), rules) || isSeparator(path[folder.size()], rules);
}

std::vector<std::string> switchFolders(const std::vector<std::string>& pieces, std::string_view currentFolder,
                                       const Rules& rules) {
  std::vector<std::string> folders;
  for (const std::string& piece : pieces) {
    // A bare "-I" is too short and is skipped; the piece after it is not taken as its folder.
    if (piece.size() < 3 || piece[0] != '-' || (piece[1] != 'I' && piece[1] != 'J')) continue;
    std::string_view folder = std::string_view(piece).substr(2);
    if (folder.starts_with('=')) folder.remove_prefix(1);
    if (folder.empty()) continue;
    if (std::string made = normal(folder, currentFolder, rules); !made.empty()) folders.push_back(std::move(made));
  }
  return folders;
}

std::vector<std::string> configFolders(std::string_view configText, std::string_view configFolder,
                                       std::string_view binaryFolder, const Rules& rules) {
  std::vector<std::string> folders;
  for (std::size_t at = configText.find("-I"); at != std::string_view::npos; at = configText.find("-I", at + 2)) {
    // A switch starts a word: after a blank, a quote, '=' or the start.
    if (at > 0 && std::string_view(" \t\r\n\"'=[,").find(configText[at - 1]) == std::string_view::npos) continue;
    // Inside quotes a blank or comma belongs to the folder name; without them it ends the switch.
    const bool quoted = at > 0 && (configText[at - 1] == '"' || configText[at - 1] == '\'');
    std::size_t end = at + 2;
    while (end < configText.size()) {
      const char c = configText[end];
      if (c == '"' || c == '\'' || c == '\n' || c == '\r' || (!quoted && (c == ' ' || c == '\t' || c == ','))) break;
      ++end;
    }
    std::string folder(configText.substr(at + 2, end - at - 2));
    // Placeholders must be filled in before normal sees the text: with "/opt/ldc/bin",
    // "%%ldcbinarypath%%/../import" becomes "/opt/ldc/bin/../import" and then "/opt/ldc/import".
    replaceAll(folder, "%%ldcbinarypath%%", binaryFolder);
    replaceAll(folder, "%@P%", configFolder);
    if (folder.empty()) continue;
    if (std::string made = normal(folder, configFolder, rules); !made.empty()) folders.push_back(std::move(made));
  }
  return folders;
}

// Quotes have no meaning here, so a quoted folder with a blank in it comes out as two pieces.
std::vector<std::string> splitFlags(std::string_view flags) {
  std::vector<std::string> pieces;
  std::size_t at = 0;
  while (at < flags.size()) {
    while (at < flags.size() && (flags[at] == ' ' || flags[at] == '\t')) ++at;
    std::size_t end = at;
    while (end < flags.size() && flags[end] != ' ' && flags[end] != '\t') ++end;
    if (end > at) pieces.emplace_back(flags.substr(at, end - at));
    at = end;
  }
  return pieces;
}

}  // namespace read_scope
