// The scans for the clock's macros, by tokens and as text: fed the text
// whole and fed it in the pieces the input describes, each must give the
// same answer. And in a text that is UTF-8 (no byte-order mark of another
// encoding, no zero among its first two bytes), a macro read as a token is
// in the text as it stands.

#include <string_view>
#include <vector>

#include "clock_scan.h"
#include "fuzz_support.h"

namespace {

using clock_scan::Macro;

template <typename Scan>
Macro scanned(const std::vector<std::string_view>& pieces) {
  Scan scan;
  for (const std::string_view piece : pieces) {
    scan.feed(piece);
    // An empty view with no data behind it must change nothing.
    scan.feed(std::string_view{});
  }
  return scan.first();
}

bool isUtf8(std::string_view text) {
  if (text.size() < 4) return false;
  const auto byte = [text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
  const bool mark16 = (byte(0) == 0xFF && byte(1) == 0xFE) || (byte(0) == 0xFE && byte(1) == 0xFF);
  return !mark16 && byte(0) != 0 && byte(1) != 0;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::ChunkedInput in = fuzz::chunkedInput(data, size);
  const std::vector<std::string_view> whole{in.text};
  const std::vector<std::string_view> pieces = fuzz::cut(in.text, in.lengths);

  const Macro tokens = scanned<clock_scan::SourceScan>(whole);
  QX_FUZZ_CHECK(scanned<clock_scan::SourceScan>(pieces) == tokens);
  const Macro text = scanned<clock_scan::TextScan>(whole);
  QX_FUZZ_CHECK(scanned<clock_scan::TextScan>(pieces) == text);
  if (tokens != Macro::none && isUtf8(in.text)) {
    QX_FUZZ_CHECK(in.text.find(clock_scan::spelling(tokens)) != std::string_view::npos);
    QX_FUZZ_CHECK(text != Macro::none);
  }
  return 0;
}
