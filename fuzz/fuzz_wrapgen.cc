// The wrapper generator on arbitrary module text, fed whole and in the chunks
// the input describes. Checked: both feeds produce the same bytes on all three
// outputs; the file holds whole wrappers only (lines in threes, each ended by
// its one "\r\n": the signature ending "){", the forwarding call ending ");",
// then "}"); there is one "Func name " console line per wrapper; console lines
// and notices are single lines ended by "\n".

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
  return 0;
}
