#pragma once

// The wrapper generator's converter: turns the lines of a Win32 declaration
// module into forwarding wrappers. Everything here is pure; the bytes it
// produces go to an Output, so the program writes them to its streams and the
// tests capture them.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

namespace wrapgen {

// Whitespace wherever text is trimmed: the bytes 9 to 13 and 32. Bytes above
// 127 never count, so multibyte text passes through untouched.
constexpr bool isWhitespace(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }

inline std::string_view trim(std::string_view s) {
  std::size_t begin = 0;
  std::size_t end = s.size();
  while (begin < end && isWhitespace(s[begin])) ++begin;
  while (end > begin && isWhitespace(s[end - 1])) --end;
  return s.substr(begin, end - begin);
}

// True when a and b, each without its last byte, are equal byte for byte.
// Both must be non-empty.
bool sameStem(std::string_view a, std::string_view b);

// Where the converter's bytes go. Every argument is one whole line including
// its line end, so a sink hands it on with a single write.
class Output {
 public:
  virtual ~Output() = default;
  // A console line, ended by "\n" (a text-mode stream turns it into the
  // platform's line end).
  virtual void consoleLine(std::string_view line) = 0;
  // A line of the output file, always ended by "\r\n".
  virtual void fileLine(std::string_view line) = 0;
  // A notice about input the rules cannot convert, ended by "\n"; meant for
  // standard error, because the console lines on standard output are fixed.
  virtual void notice(std::string_view line) = 0;
};

class Converter {
 public:
  explicit Converter(Output& out) : out_(out) {}

  // One input line without its terminator: the line-loop checks, then
  // processDeclaration for a declaration line. Lines are counted from 1 for
  // the notices.
  void processLine(std::string_view line);

  // One trimmed declaration line (it holds "(" and ")" past position 0).
  void processDeclaration(std::string_view line);

  void emitWrapper(std::string_view returnType, std::string_view declaredName, std::string_view parameterText);

  const std::string& previousName() const { return previousName_; }

 private:
  void appendArguments(std::string_view parameterText);

  Output& out_;
  std::string previousName_;
  std::uint64_t lineNumber_ = 0;
  // Reused for every line built, so that a long run allocates only while the
  // longest line so far grows.
  std::string scratch_;
};

// Incremental line splitter: feed the input in chunks of any size and get each
// line, without its terminator, as soon as it is known to be complete. A line
// ends at LF, at CR LF, or at a CR followed by any other byte (that byte starts
// the next line). Only the current partial line is kept between chunks; lines
// that lie wholly inside a chunk are handed on as views into it, uncopied.
class LineSplitter {
 public:
  template <typename OnLine>
  void feed(std::string_view chunk, OnLine&& onLine) {
    const char* p = chunk.data();
    const char* const end = p + chunk.size();
    if (p == end) return;
    if (crEnded_) {
      // The line was already handed on at the CR; only now can the LF that
      // completes a CR LF pair be told apart from the start of the next line.
      crEnded_ = false;
      if (*p == '\n') ++p;
    }
    // Next LF and next CR at or after p, each searched once per occurrence, so
    // that a file of CR-ended lines is not rescanned to the end for every line.
    const char* lf = nullptr;
    const char* cr = nullptr;
    while (p < end) {
      if (lf == nullptr || lf < p) lf = find(p, end, '\n');
      if (cr == nullptr || cr < p) cr = find(p, end, '\r');
      const char* stop = lf < cr ? lf : cr;
      if (stop == end) break;
      const std::string_view piece(p, static_cast<std::size_t>(stop - p));
      if (partial_.empty()) {
        onLine(piece);
      } else {
        partial_.append(piece);
        onLine(std::string_view(partial_));
        partial_.clear();
      }
      p = stop + 1;
      if (*stop == '\r') {
        if (p == end) {
          crEnded_ = true;
        } else if (*p == '\n') {
          ++p;
        }
      }
    }
    partial_.append(p, static_cast<std::size_t>(end - p));
  }

  // The end of the input: hands on a last line that has no terminator.
  template <typename OnLine>
  void finish(OnLine&& onLine) {
    if (!partial_.empty()) onLine(std::string_view(partial_));
    partial_.clear();
    crEnded_ = false;
  }

 private:
  static const char* find(const char* from, const char* end, char c) {
    const void* hit = std::memchr(from, c, static_cast<std::size_t>(end - from));
    return hit != nullptr ? static_cast<const char*>(hit) : end;
  }

  // Never empty while a line is open: a line is opened only by a byte.
  std::string partial_;
  bool crEnded_ = false;
};

}  // namespace wrapgen
