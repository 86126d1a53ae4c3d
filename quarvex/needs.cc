#include "needs.h"

#include <algorithm>
#include <map>
#include <utility>

#include "text.h"

namespace needs {

namespace {

bool isSeparator(char c, const Rules& rules) { return c == rules.separator || (rules.windows && c == '/'); }

bool isDriveLetter(char c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

class Walk {
 public:
  explicit Walk(const Graph& graph) : graph_(graph) {}

  // Walks what the file of that identity needs, each needed file first
  // given its place in the order, and notes the places in needs; false at
  // the first trouble.
  bool from(const std::string& id, const std::vector<Item>& items, std::vector<std::size_t>& needs) {
    chain_.push_back(id);
    for (const Item& item : items) {
      const std::optional<std::string> needed = graph_.identify(item.path);
      if (!needed) {
        order.trouble = missingLine(item.path);
        return false;
      }
      const auto again = std::find(chain_.begin(), chain_.end(), *needed);
      if (again != chain_.end()) {
        std::vector<std::string> cycle(again, chain_.end());
        cycle.push_back(*needed);
        order.trouble = cycleLine(cycle);
        return false;
      }
      std::size_t place = 0;
      if (const auto known = places_.find(*needed); known != places_.end()) {
        place = known->second;
      } else {
        std::vector<std::size_t> below;
        if (!from(*needed, graph_.needed(item.path), below)) return false;
        place = order.files.size();
        order.files.push_back({*needed, item, std::move(below)});
        places_.emplace(*needed, place);
      }
      if (std::find(needs.begin(), needs.end(), place) == needs.end()) needs.push_back(place);
    }
    chain_.pop_back();
    return true;
  }

  Order order;

 private:
  const Graph& graph_;
  // From the root to the file being walked.
  std::vector<std::string> chain_;
  // The files walked, by identity.
  std::map<std::string, std::size_t> places_;
};

}  // namespace

Rules windowsRules() { return {'\\', true}; }
Rules posixRules() { return {'/', false}; }

std::vector<std::string> splitList(std::string_view value) {
  std::vector<std::string> items;
  std::string item;
  bool quoted = false;
  for (const char c : value) {
    if (c == '"') {
      quoted = !quoted;
    } else if (text::isBlank(c) && !quoted) {
      if (!item.empty()) items.push_back(std::move(item));
      item.clear();
    } else {
      item.push_back(c);
    }
  }
  if (!item.empty()) items.push_back(std::move(item));
  return items;
}

bool isAbsolute(std::string_view path, const Rules& rules) {
  if (path.empty()) return false;
  if (isSeparator(path[0], rules)) return true;
  return rules.windows && path.size() >= 3 && isDriveLetter(path[0]) && path[1] == ':' && isSeparator(path[2], rules);
}

std::string join(std::string_view folder, std::string_view item, const Rules& rules) {
  if (isAbsolute(item, rules)) return std::string(item);
  std::string path(folder);
  path.push_back(rules.separator);
  path.append(item);
  return path;
}

Place placeOf(std::string_view path, const Rules& rules) {
  std::size_t end = path.size();
  while (end > 0 && isSeparator(path[end - 1], rules)) --end;
  const auto isDrive = [&rules](std::string_view s) { return rules.windows && s.size() == 2 && s[1] == ':'; };
  if (end == 0 || isDrive(path.substr(0, end))) return {std::string(path), "."};
  std::size_t sep = end;
  while (sep > 0 && !isSeparator(path[sep - 1], rules)) --sep;
  const std::string name(path.substr(sep, end - sep));
  if (sep == 0) return {".", name};
  // The separator stays where the folder would otherwise be nothing (/) or a
  // drive's current folder (C:).
  const std::string_view before = path.substr(0, sep - 1);
  const bool root = before.empty() || isDrive(before);
  return {std::string(path.substr(0, root ? sep : sep - 1)), name};
}

std::string buildingLine(std::string_view item) {
  std::string line = "Building ";
  line.append(item).append(" first");
  return line;
}

std::string missingLine(std::string_view path) {
  std::string line = "needs: ";
  line.append(path).append(": file not found");
  return line;
}

std::string cycleLine(const std::vector<std::string>& chain) {
  std::string line = "needs: ";
  if (!chain.empty()) line.append(chain.front());
  line.append(" needs itself: ");
  for (std::size_t i = 0; i < chain.size(); ++i) {
    if (i > 0) line.append(" -> ");
    line.append(chain[i]);
  }
  return line;
}

Order order(const std::string& root, const std::vector<Item>& rootNeeds, const Graph& graph) {
  Walk walk(graph);
  std::vector<std::size_t> direct;
  if (!walk.from(root, rootNeeds, direct)) walk.order.files.clear();
  return std::move(walk.order);
}

}  // namespace needs
