#include "wrapgen.h"

namespace wrapgen {

namespace {

constexpr std::string_view kCallTarget = "ovk.internal.win32.winapi.";

bool isVoid(std::string_view type) {
  constexpr std::string_view kVoid = "void";
  if (type.size() != kVoid.size()) return false;
  for (std::size_t i = 0; i < type.size(); ++i) {
    char c = type[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != kVoid[i]) return false;
  }
  return true;
}

// The word after the last space; the whole text when it holds no space.
std::string_view lastWord(std::string_view s) { return s.substr(s.rfind(' ') + 1); }

// The ")" that closes a "(" standing just before `from`, counting the pairs
// inside; npos when none does.
std::size_t matchingClose(std::string_view text, std::size_t from) {
  std::size_t open = 1;
  for (std::size_t i = from; i < text.size(); ++i) {
    if (text[i] == '(') {
      ++open;
    } else if (text[i] == ')' && --open == 0) {
      return i;
    }
  }
  return std::string_view::npos;
}

// Where the parameter list ends in `rest`, the text after the line's first
// "(": npos when nothing closes it. Two readings, which agree wherever the
// first applies. A list without parentheses of its own ends at the first ")"
// (found with two plain searches, as almost every line is read). When a "("
// comes before that ")", as in const(void)* buf or a parameter of a function
// type, the first ")" closes an inner pair, so the list is read balanced.
std::size_t parameterListEnd(std::string_view rest) {
  const std::size_t first = rest.find(')');
  if (first == std::string_view::npos || rest.substr(0, first).find('(') == std::string_view::npos) return first;
  return matchingClose(rest, 0);
}

// The next "," at or after `from` that stands outside the pairs of
// parentheses in `text` (a parameter text, balanced by how it was cut), so
// that void function(int, int) cb stays one parameter; npos when none is left.
std::size_t nextParameterComma(std::string_view text, std::size_t from) {
  for (;;) {
    const std::size_t comma = text.find(',', from);
    const std::size_t open = text.substr(0, comma).find('(', from);
    if (open == std::string_view::npos) return comma;
    from = matchingClose(text, open + 1);
    if (from == std::string_view::npos) return from;
  }
}

}  // namespace

bool sameStem(std::string_view a, std::string_view b) {
  return a.size() == b.size() && !a.empty() && a.substr(0, a.size() - 1) == b.substr(0, b.size() - 1);
}

void Converter::processLine(std::string_view line) {
  ++lineNumber_;
  const std::string_view t = trim(line);
  if (t.empty() || t.starts_with("//")) return;
  // The two lookups are independent: a ")" before the "(" still qualifies.
  // Most lines hold no "(", so the ")" is looked for only when one is there.
  const std::size_t open = t.find('(');
  if (open == std::string_view::npos || open == 0) return;
  if (t.front() == ')' || t.find(')', 1) == std::string_view::npos) return;
  processDeclaration(t);
}

void Converter::processDeclaration(std::string_view line) {
  const std::size_t open = line.find('(');
  if (open == std::string_view::npos) return;
  const std::string_view head = trim(line.substr(0, open));
  const std::string_view rest = line.substr(open + 1);
  const std::size_t close = parameterListEnd(rest);
  if (close == std::string_view::npos) {
    // Typically the first line of a declaration that goes on, with a
    // parenthesised type such as const(GUID)* before its break: there is no
    // parameter text to take, so the line is passed over like any other line
    // that is not a declaration, but not in silence, as it looks like one.
    scratch_.assign("wrapgen: line ");
    scratch_.append(std::to_string(lineNumber_));
    scratch_.append(" skipped: no ')' closes its parameter list\n");
    out_.notice(scratch_);
    return;
  }
  const std::string_view parameterText = trim(rest.substr(0, close));
  const std::string_view returnType = head.substr(0, head.find(' '));
  const std::string_view declaredName = lastWord(head);

  if (previousName_.empty() || !sameStem(previousName_, declaredName)) {
    emitWrapper(returnType, declaredName, parameterText);
  }
  previousName_.assign(declaredName);
}

void Converter::emitWrapper(std::string_view returnType, std::string_view declaredName,
                            std::string_view parameterText) {
  std::string_view name = declaredName;
  if (!name.empty() && (name.back() == 'A' || name.back() == 'W')) name.remove_suffix(1);

  scratch_.assign("Func name ").append(name).append("\n");
  out_.consoleLine(scratch_);
  if (!parameterText.empty()) {
    scratch_.assign("param = ").append(parameterText).append("\n");
    out_.consoleLine(scratch_);
  }

  scratch_.assign("public static ").append(returnType).append(" ").append(name);
  scratch_.append("(").append(parameterText).append("){\r\n");
  out_.fileLine(scratch_);

  scratch_.assign("    ");
  if (!isVoid(returnType)) scratch_.append("return ");
  scratch_.append(kCallTarget).append(name).append("(");
  appendArguments(parameterText);
  scratch_.append(");\r\n");
  out_.fileLine(scratch_);

  out_.fileLine("}\r\n");
}

void Converter::appendArguments(std::string_view parameterText) {
  if (parameterText.empty()) return;
  // Looked at once per list: in one without parentheses every comma counts.
  const bool nested = parameterText.find('(') != std::string_view::npos;
  bool first = true;
  std::size_t start = 0;
  for (;;) {
    const std::size_t comma = nested ? nextParameterComma(parameterText, start) : parameterText.find(',', start);
    const std::string_view piece = trim(parameterText.substr(start, comma - start));
    // A piece with nothing in it (",," or a comma at either end) has no name
    // to pass; a stray comma in a declaration must not turn into an empty
    // argument that the call cannot compile with.
    if (!piece.empty()) {
      std::string_view word = lastWord(piece);
      if (word.starts_with('*')) word.remove_prefix(1);
      if (!first) scratch_.append(", ");
      scratch_.append(word);
      first = false;
    }
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
}

}  // namespace wrapgen
