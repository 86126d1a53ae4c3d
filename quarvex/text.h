#pragma once

#include <cstddef>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

// Byte-string helpers shared by the configuration reader, the PATH search and
// the output relay. Blanks are the bytes 9 to 13 and 32; bytes of 128 and above
// are never blanks.
namespace text {

// What Notepad and PowerShell write at the start of a UTF-8 file.
inline constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

constexpr bool isBlank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

std::string_view trim(std::string_view s);

// Maximal runs of non-blank bytes, in order.
std::vector<std::string> splitItems(std::string_view s);

// Equality that folds only the ASCII letters A to Z onto a to z.
bool equalsIgnoreAsciiCase(std::string_view a, std::string_view b);

// Incremental line splitter: feed bytes as they arrive, get every complete line
// as soon as it is known to be complete. A line ends at LF, at CR LF, or at a CR
// followed by any other byte (that byte starts the next line). A CR at the end
// of a chunk is held until the next byte, or finish(), decides.
class LineSplitter {
 public:
  template <typename OnLine>
  void feed(std::string_view chunk, OnLine&& onLine) {
    const std::size_t n = chunk.size();
    std::size_t pos = 0;
    if (pendingCr_ && n > 0) {
      pendingCr_ = false;
      emitPartial(onLine);
      if (chunk[0] == '\n') pos = 1;
    }
    // The next LF and the next CR are looked up with memchr and remembered
    // until passed, so every byte is scanned about once.
    std::size_t nextLf = find(chunk, '\n', pos);
    std::size_t nextCr = find(chunk, '\r', pos);
    while (pos < n) {
      if (nextLf < pos) nextLf = find(chunk, '\n', pos);
      if (nextCr < pos) nextCr = find(chunk, '\r', pos);
      const std::size_t end = nextLf < nextCr ? nextLf : nextCr;
      if (end == n) break;
      const std::string_view line = chunk.substr(pos, end - pos);
      if (chunk[end] == '\r' && end + 1 == n) {
        // Whether an LF follows is known only with the next chunk.
        append(line);
        pendingCr_ = true;
        return;
      }
      if (!partial_.empty()) {
        append(line);
        emitPartial(onLine);
      } else {
        onLine(line);  // straight from the caller's buffer, no copy
      }
      pos = end + 1;
      if (chunk[end] == '\r' && chunk[pos] == '\n') ++pos;
    }
    append(chunk.substr(pos));
  }

  // The end of the input: hands on a last line that has no terminator.
  template <typename OnLine>
  void finish(OnLine&& onLine) {
    if (pendingCr_ || !partial_.empty()) emitPartial(onLine);
    pendingCr_ = false;
  }

 private:
  // Position of the first c at or after from, or the size when there is none.
  static std::size_t find(std::string_view s, char c, std::size_t from) {
    // An empty view may have no data at all, and memchr must not see null.
    if (from >= s.size()) return s.size();
    const void* hit = std::memchr(s.data() + from, c, s.size() - from);
    return hit == nullptr ? s.size() : static_cast<std::size_t>(static_cast<const char*>(hit) - s.data());
  }
  void append(std::string_view bytes) { partial_.append(bytes); }
  template <typename OnLine>
  void emitPartial(OnLine& onLine) {
    onLine(std::string_view(partial_));
    partial_.clear();
  }

  std::string partial_;
  bool pendingCr_ = false;
};

}  // namespace text
