#pragma once

// Shared by the fuzz targets: a check that survives NDEBUG, the input layout
// that carries chunk boundaries, and a plain reference line splitter.

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

namespace fuzz {

[[noreturn]] inline void fail(const char* condition, const char* file, int line) {
  std::fputs(file, stderr);
  std::fputs(":", stderr);
  std::fputs(std::to_string(line).c_str(), stderr);
  std::fputs(": property violated: ", stderr);
  std::fputs(condition, stderr);
  std::fputs("\n", stderr);
  // libFuzzer reports the abort as a crash and saves the input.
  std::abort();
}

// The input as chunk lengths and text. The first byte says how many of the
// next bytes (its value modulo 16) are chunk lengths; the rest is the text.
// Keeping the cuts apart from the text lets the fuzzer move a cut without
// changing a byte of the text.
struct ChunkedInput {
  std::string_view lengths;
  std::string_view text;
};

inline ChunkedInput chunkedInput(const std::uint8_t* data, std::size_t size) {
  // Views into the input even when it is empty: libFuzzer's buffer is never
  // null, and a default-constructed view (null data) is no chunk a caller of
  // the splitters hands in.
  const std::string_view all(reinterpret_cast<const char*>(data), size);
  if (all.empty()) return {all, all};
  const std::string_view lengths = all.substr(1, static_cast<unsigned char>(all[0]) % 16u);
  return {lengths, all.substr(1 + lengths.size())};
}

// The text cut into pieces whose lengths are the length bytes modulo 32 (0
// gives an empty piece), used in turn until the text is used up; with no
// lengths the text is one piece. Every piece points into the text.
inline std::vector<std::string_view> cut(std::string_view text, std::string_view lengths) {
  std::vector<std::string_view> chunks;
  std::size_t pos = 0;
  std::size_t idle = 0;  // empty pieces in a row
  for (std::size_t i = 0; pos < text.size(); ++i) {
    std::size_t length = lengths.empty() ? text.size() : static_cast<unsigned char>(lengths[i % lengths.size()]) % 32u;
    if (length == 0) {
      // Lengths that are all 0 would never get through the text.
      if (++idle > lengths.size()) length = text.size();
    } else {
      idle = 0;
    }
    if (length > text.size() - pos) length = text.size() - pos;
    chunks.push_back(text.substr(pos, length));
    pos += length;
  }
  return chunks;
}

// One line of the reference split: its text and the same with its terminator.
struct RefLine {
  std::string_view text;
  std::string_view withEnd;
};

// The line rules written the obvious way: a line ends at LF, at CR LF or at a
// CR not followed by LF; text after the last terminator is one more line, and
// a terminator at the very end adds no empty line.
inline std::vector<RefLine> referenceLines(std::string_view s) {
  std::vector<RefLine> lines;
  std::size_t start = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    if (s[i] != '\n' && s[i] != '\r') {
      ++i;
      continue;
    }
    std::size_t next = i + 1;
    if (s[i] == '\r' && next < s.size() && s[next] == '\n') ++next;
    lines.push_back({s.substr(start, i - start), s.substr(start, next - start)});
    start = i = next;
  }
  if (start < s.size()) lines.push_back({s.substr(start), s.substr(start)});
  return lines;
}

}  // namespace fuzz

#define QX_FUZZ_CHECK(condition) ((condition) ? void() : ::fuzz::fail(#condition, __FILE__, __LINE__))
