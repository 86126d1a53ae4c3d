// The wrapper generator on arbitrary module text, fed whole and in the chunks
// the input describes. Checked: both feeds produce the same bytes on all three
// outputs; the file holds whole wrappers only (lines in threes, each ended by
// its one "\r\n": the signature ending "){", the forwarding call ending ");",
// then "}"); there is one "Func name " console line per wrapper; console lines
// and notices are single lines ended by "\n". Each line converted on its own
// (so that no twin hides it) gets the parameter text and the arguments of
// the reading below, written the plain way, or a notice exactly when that
// reading finds nothing that closes the list.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "wrapgen.h"

namespace {

struct Capture : wrapgen::Output {
  std::vector<std::string> console;
  std::vector<std::string> file;
  std::vector<std::string> notices;
  void consoleLine(std::string_view line) override { console.emplace_back(line); }
  void fileLine(std::string_view line) override { file.emplace_back(line); }
  void notice(std::string_view line) override { notices.emplace_back(line); }
};

Capture convert(const std::vector<std::string_view>& chunks) {
  Capture out;
  wrapgen::Converter converter(out);
  wrapgen::LineSplitter splitter;
  const auto onLine = [&converter](std::string_view line) { converter.processLine(line); };
  for (const std::string_view chunk : chunks) splitter.feed(chunk, onLine);
  splitter.finish(onLine);
  return out;
}

// The line end is the only CR or LF in the line.
bool endsOnce(std::string_view line, std::string_view end) {
  return line.size() >= end.size() && line.substr(line.size() - end.size()) == end &&
         line.substr(0, line.size() - end.size()).find_first_of("\r\n") == std::string_view::npos;
}

bool startsEnds(std::string_view line, std::string_view start, std::string_view end) {
  return line.size() >= start.size() + end.size() && line.starts_with(start) && line.ends_with(end);
}

// The parameter text of a declaration line: from its first "(", one byte at a
// time with a count of the open pairs, to the ")" that brings the count back
// to zero, trimmed; nothing when no ")" does.
std::optional<std::string_view> referenceParameters(std::string_view line) {
  const std::size_t open = line.find('(');
  int depth = 0;
  for (std::size_t i = open; i < line.size(); ++i) {
    if (line[i] == '(') ++depth;
    if (line[i] == ')' && --depth == 0) return wrapgen::trim(line.substr(open + 1, i - open - 1));
  }
  return std::nullopt;
}

// The argument list of a parameter text: pieces between the commas at depth
// zero, each trimmed; a blank piece passes nothing, any other its last
// space-separated word less one leading "*".
std::string referenceArguments(std::string_view parameters) {
  std::string arguments;
  bool first = true;
  std::size_t start = 0;
  int depth = 0;
  for (std::size_t i = 0; i <= parameters.size(); ++i) {
    if (i < parameters.size()) {
      if (parameters[i] == '(') ++depth;
      if (parameters[i] == ')') --depth;
      if (parameters[i] != ',' || depth != 0) continue;
    }
    const std::string_view piece = wrapgen::trim(parameters.substr(start, i - start));
    start = i + 1;
    if (piece.empty()) continue;
    std::string_view word = piece.substr(piece.rfind(' ') + 1);
    if (word.starts_with('*')) word.remove_prefix(1);
    if (!first) arguments.append(", ");
    arguments.append(word);
    first = false;
  }
  return arguments;
}

// One line through a converter of its own, checked against the reference.
void checkLineAlone(std::string_view line) {
  Capture out;
  wrapgen::Converter converter(out);
  converter.processLine(line);
  const std::string_view trimmed = wrapgen::trim(line);
  if (!out.notices.empty()) {
    QX_FUZZ_CHECK(out.file.empty() && out.console.empty() && !referenceParameters(trimmed));
    return;
  }
  if (out.file.empty()) return;
  const std::optional<std::string_view> parameters = referenceParameters(trimmed);
  QX_FUZZ_CHECK(parameters.has_value());
  if (parameters->empty()) {
    QX_FUZZ_CHECK(out.console.size() == 1);
  } else {
    QX_FUZZ_CHECK(out.console.size() == 2 && out.console[1] == "param = " + std::string(*parameters) + "\n");
  }
  // The call's own text before its "(" holds none: neither the module path
  // nor the name, which comes from before the line's first "(".
  const std::string& call = out.file[1];
  const std::size_t open = call.find('(');
  QX_FUZZ_CHECK(open != std::string::npos && call.ends_with(");\r\n"));
  QX_FUZZ_CHECK(call.substr(open + 1, call.size() - open - 5) == referenceArguments(*parameters));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::ChunkedInput in = fuzz::chunkedInput(data, size);
  const Capture whole = convert({in.text});
  const Capture chunked = convert(fuzz::cut(in.text, in.lengths));
  QX_FUZZ_CHECK(chunked.console == whole.console);
  QX_FUZZ_CHECK(chunked.file == whole.file);
  QX_FUZZ_CHECK(chunked.notices == whole.notices);

  QX_FUZZ_CHECK(whole.file.size() % 3 == 0);
  for (std::size_t i = 0; i < whole.file.size(); ++i) {
    const std::string& line = whole.file[i];
    QX_FUZZ_CHECK(endsOnce(line, "\r\n"));
    switch (i % 3) {
      case 0: QX_FUZZ_CHECK(startsEnds(line, "public static ", "){\r\n")); break;
      case 1: QX_FUZZ_CHECK(startsEnds(line, "    ", ");\r\n")); break;
      default: QX_FUZZ_CHECK(line == "}\r\n"); break;
    }
  }
  std::size_t funcLines = 0;
  for (const std::string& line : whole.console) {
    QX_FUZZ_CHECK(endsOnce(line, "\n"));
    if (line.starts_with("Func name ")) ++funcLines;
    else QX_FUZZ_CHECK(line.starts_with("param = "));
  }
  QX_FUZZ_CHECK(funcLines == whole.file.size() / 3);
  for (const std::string& line : whole.notices) {
    QX_FUZZ_CHECK(endsOnce(line, "\n") && line.starts_with("wrapgen: line "));
  }
  for (const fuzz::RefLine& line : fuzz::referenceLines(in.text)) checkLineAlone(line.text);
  return 0;
}
