#include "deps_file.h"

#include <cstddef>

namespace deps_file {
namespace {

bool isBlank(char c) { return c == ' ' || c == '\t'; }

// The length of the line end at i (LF or CRLF), 0 when there is none.
std::size_t lineEndAt(std::string_view s, std::size_t i) {
  if (i < s.size() && s[i] == '\n') return 1;
  if (i + 1 < s.size() && s[i] == '\r' && s[i + 1] == '\n') return 2;
  return 0;
}

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  std::optional<Rule> run() {
    while (i_ < s_.size()) {
      if (!step()) return std::nullopt;
    }
    endWord();
    // Targets without their colon, no rule at all, or more than one.
    if (phase_ == Phase::targets || extra_) return std::nullopt;
    return std::move(rule_);
  }

 private:
  enum class Phase { targets, dependencies, done };

  // Takes the next piece of the text; false when it breaks the format.
  bool step() {
    const char c = s_[i_];
    if (isBlank(c)) {
      endWord();
      ++i_;
      return true;
    }
    if (const std::size_t end = lineEndAt(s_, i_)) {
      endWord();
      i_ += end;
      return endLine();
    }
    if (c == '\\') return backslashes();
    if (c == '$') {
      if (i_ + 1 == s_.size() || s_[i_ + 1] != '$') return false;
      word_.push_back('$');
      i_ += 2;
      return true;
    }
    // make would start a comment here; the compiler escapes every '#'.
    if (c == '#') return false;
    if (c == ':' && phase_ == Phase::targets && endsTargets(i_ + 1)) {
      endWord();
      if (rule_.targets.empty()) return false;
      phase_ = Phase::dependencies;
      ++i_;
      return true;
    }
    word_.push_back(c);
    ++i_;
    return true;
  }

  // A colon ends the targets when a blank, a line end (continued or not) or
  // the end of the text follows; C:\x is a drive, not a rule.
  bool endsTargets(std::size_t next) const {
    if (next == s_.size() || isBlank(s_[next]) || lineEndAt(s_, next) != 0) return true;
    return s_[next] == '\\' && (next + 1 == s_.size() || lineEndAt(s_, next + 1) != 0);
  }

  // A run of backslashes and what it means for the byte after it.
  bool backslashes() {
    std::size_t n = 0;
    while (i_ + n < s_.size() && s_[i_ + n] == '\\') ++n;
    const std::size_t next = i_ + n;
    i_ = next;
    if (next < s_.size() && isBlank(s_[next])) {
      word_.append(n / 2, '\\');
      if (n % 2 == 1) {
        word_.push_back(s_[next]);
        ++i_;
      }
      return true;
    }
    if (next == s_.size() || lineEndAt(s_, next) != 0) {
      // The last backslash continues the line; the end of the text counts as
      // a line end.
      word_.append(n - 1, '\\');
      endWord();
      i_ += lineEndAt(s_, next);
      return true;
    }
    if (s_[next] == '#' || s_[next] == ':') {
      word_.append(n - 1, '\\');
      word_.push_back(s_[next]);
      ++i_;
      return true;
    }
    word_.append(n, '\\');
    return true;
  }

  void endWord() {
    if (word_.empty()) return;
    if (phase_ == Phase::targets) {
      rule_.targets.push_back(std::move(word_));
    } else if (phase_ == Phase::dependencies) {
      rule_.dependencies.push_back(std::move(word_));
    } else {
      extra_ = true;
    }
    word_.clear();
  }

  // An unescaped line end: it ends the rule, and only blank lines may follow.
  bool endLine() {
    if (extra_) return false;
    if (phase_ == Phase::targets) return rule_.targets.empty();
    phase_ = Phase::done;
    return true;
  }

  std::string_view s_;
  std::size_t i_ = 0;
  Phase phase_ = Phase::targets;
  Rule rule_;
  std::string word_;
  bool extra_ = false;  // a word after the rule's end
};

std::string escaped(std::string_view name) {
  std::string out;
  std::size_t slashes = 0;  // backslashes right before the current byte
  for (const char c : name) {
    if (c == '\\') {
      ++slashes;
      out.push_back(c);
      continue;
    }
    if (isBlank(c)) out.append(slashes + 1, '\\');
    if (c == '#' || c == ':') out.push_back('\\');
    if (c == '$') out.push_back('$');
    out.push_back(c);
    slashes = 0;
  }
  return out;
}

}  // namespace

std::string write(const Rule& rule, std::string_view eol) {
  std::string text;
  for (const std::string& target : rule.targets) {
    if (!text.empty()) text.push_back(' ');
    text.append(escaped(target));
  }
  text.push_back(':');
  for (const std::string& dependency : rule.dependencies) {
    text.append(" \\").append(eol).append("  ").append(escaped(dependency));
  }
  text.append(eol);
  return text;
}

std::optional<Rule> parse(std::string_view text) {
  // The compiler ends its list with a line end after the last name. A list
  // that stops anywhere else, or right after a continued line, was cut short,
  // and would read as a shorter one.
  if (text.empty() || text.back() != '\n') return std::nullopt;
  std::string_view lastLine = text.substr(0, text.size() - 1);
  if (!lastLine.empty() && lastLine.back() == '\r') lastLine.remove_suffix(1);
  if (!lastLine.empty() && lastLine.back() == '\\') return std::nullopt;
  return Parser(text).run();
}

}  // namespace deps_file
