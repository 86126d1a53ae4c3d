// Both incremental line splitters (the build tool's and wrapgen's) against the
// reference split: fed the text whole and fed it in the chunks the input
// describes, each must hand on exactly the reference lines.

#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "text.h"
#include "wrapgen.h"

namespace {

using Lines = std::vector<std::string>;

template <typename Splitter>
Lines split(const std::vector<std::string_view>& chunks) {
  Splitter splitter;
  Lines lines;
  const auto onLine = [&lines](std::string_view line) { lines.emplace_back(line); };
  for (const std::string_view chunk : chunks) {
    splitter.feed(chunk, onLine);
    // An empty view with no data behind it must change nothing.
    splitter.feed(std::string_view{}, onLine);
  }
  splitter.finish(onLine);
  return lines;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::ChunkedInput in = fuzz::chunkedInput(data, size);
  Lines expected;
  for (const fuzz::RefLine& line : fuzz::referenceLines(in.text)) expected.emplace_back(line.text);

  const std::vector<std::string_view> whole{in.text};
  const std::vector<std::string_view> chunks = fuzz::cut(in.text, in.lengths);
  QX_FUZZ_CHECK(split<text::LineSplitter>(whole) == expected);
  QX_FUZZ_CHECK(split<text::LineSplitter>(chunks) == expected);
  QX_FUZZ_CHECK(split<wrapgen::LineSplitter>(whole) == expected);
  QX_FUZZ_CHECK(split<wrapgen::LineSplitter>(chunks) == expected);
  return 0;
}
