#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Byte-string helpers shared by the configuration reader, the PATH search and
// the output relay. Blanks are the bytes 9 to 13 and 32; bytes of 128 and above
// are never blanks.
namespace text {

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
    std::size_t start = 0;
    std::size_t i = 0;
    if (pendingCr_ && !chunk.empty()) {
      pendingCr_ = false;
      emit(onLine);
      if (chunk[0] == '\n') start = i = 1;
    }
    for (; i < chunk.size(); ++i) {
      const char c = chunk[i];
      if (c != '\n' && c != '\r') continue;
      append(chunk.substr(start, i - start));
      if (c == '\r') {
        if (i + 1 == chunk.size()) {
          pendingCr_ = true;
          return;
        }
        if (chunk[i + 1] == '\n') ++i;
      }
      emit(onLine);
      start = i + 1;
    }
    append(chunk.substr(start));
  }

  // The end of the input: hands on a last line that has no terminator.
  template <typename OnLine>
  void finish(OnLine&& onLine) {
    if (pendingCr_ || hasPartial_) emit(onLine);
    pendingCr_ = false;
  }

 private:
  void append(std::string_view bytes) {
    if (bytes.empty()) return;
    partial_.append(bytes);
    hasPartial_ = true;
  }
  template <typename OnLine>
  void emit(OnLine& onLine) {
    onLine(std::string_view(partial_));
    partial_.clear();
    hasPartial_ = false;
  }

  std::string partial_;
  bool hasPartial_ = false;
  bool pendingCr_ = false;
};

}  // namespace text
