#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

// Whether a file names one of the macros whose value is the clock at compile
// time (__DATE__, __TIME__, __TIMESTAMP__), and which one comes first. The
// bytes are handed in pieces however they are cut, so that the reader that
// hashes a file scans it in the same pass: every cut of the same bytes gives
// the same answer.
//
// A D source is read as the compiler lexes it: a macro counts where it is a
// token of its own, not in a comment or a string literal, and not as a part
// of a longer identifier (__DATE__x). Token strings (q{...}) count as code,
// since they are made to be mixed in; so do the expressions of interpolated
// strings (i"...$(expr)..."). A macro spelled by a mixin of computed text
// (mixin("__TI" ~ "ME__")) is not seen. Any other file (what a source reads
// with import("...")) is searched as text: every occurrence counts.
namespace clock_scan {

enum class Macro : std::uint8_t { none, date, time, timestamp };

// "__DATE__", "__TIME__" or "__TIMESTAMP__"; empty for none.
std::string_view spelling(Macro macro);

// Whether the file at the path is read as a D source: its name ends in .d or
// .di, in either case (the compiler takes no other name for a module).
bool isSource(std::string_view path);

// The text search: every occurrence counts, in any context.
class TextScan {
 public:
  void feed(std::string_view bytes);
  Macro first() const { return found_; }

 private:
  std::string tail_;  // the last bytes of the pieces so far, which a macro may go on from
  Macro found_ = Macro::none;
};

// The reading by tokens. The encoding is D's: UTF-8, UTF-16 or UTF-32, in
// either byte order, told by a byte-order mark or else by which of the first
// four bytes are zero (a source begins with an ASCII character). A source
// that the compiler refuses (a literal left open, bytes that are no UTF)
// may be read in any way: it leaves no object to store. A number is read as
// a word, so that one followed at once by a literal's letter (1r"...", valid
// only inside a token string) does not open that literal.
class SourceScan {
 public:
  void feed(std::string_view bytes);
  Macro first() const;

 private:
  enum class Encoding : std::uint8_t { undecided, utf8, utf16le, utf16be, utf32le, utf32be };
  enum class State : std::uint8_t {
    start,        // before the first character: a #! line may follow
    startHash,    // after a # as the first character
    shebang,      // the #! line, up to its line feed
    code,         // between the literals and comments
    slash,        // after a / of code
    lineComment,  // after //
    blockComment,
    blockStar,  // after a * in a /* */ comment
    nestComment,
    nestSlash,  // after a / in a /+ +/ comment
    nestPlus,   // after a + in a /+ +/ comment
    quoted,     // "...", with escapes
    quotedEscape,
    wysiwyg,  // r"...", `...`, x"...": no escapes
    dollar,   // after a $ in an interpolated string
    postfix,  // after a string literal: c, w or d may follow
    charStart,
    charEscape,
    charRest,       // a character literal up to its closing quote
    delimOpen,      // after q"
    delimOpenUtf8,  // the opening delimiter is a character outside ASCII
    delimNest,      // q"(...)": nesting delimiters
    delimChar,      // q"/.../": one character as the delimiter
    delimEnd,       // after the closing delimiter: a " must follow
    heredocIdent,   // q"IDENT, up to the line end
    heredocBody,
    heredocMatch,  // an identifier at a line's start, compared with the heredoc's
  };
  // What a token string or an interpolated string's expression opened: the
  // code in it ends at its closing brace or parenthesis.
  struct Frame {
    bool tokenString = false;  // q{...}; otherwise $(...) in an interpolated string
    bool inBackticks = false;  // the interpolated string goes on as i`...`, not i"..."
    std::uint32_t depth = 1;   // the braces or parentheses open in it
  };
  // How far code looks back before a byte (a literal's prefix letters, the
  // byte before them, a line separator before that) and ahead of it (the
  // longest macro and a line separator after it).
  static constexpr std::size_t kHistory = 8;
  static constexpr std::size_t kLookAhead = 16;

  void decide();
  void feedDecoded(const unsigned char* p, const unsigned char* end);
  void putUtf16(std::uint32_t unit);
  void putCodePoint(std::uint32_t c);
  void lexStream(const unsigned char* p, const unsigned char* end);
  std::size_t lex(const unsigned char* begin, std::size_t size, bool final);
  void openString(State state, unsigned char terminator, bool interpolated);

  // Decoding.
  Encoding encoding_ = Encoding::undecided;
  unsigned char head_[4] = {};  // the first bytes, until the encoding is known
  std::size_t headSize_ = 0;
  unsigned char unit_[4] = {};  // a code unit cut between pieces
  std::size_t unitSize_ = 0;
  std::uint32_t highSurrogate_ = 0;
  std::string utf8_;  // a piece of UTF-16 or UTF-32, as UTF-8

  // Lexing, over UTF-8. Code is read by its bytes that may matter; a token
  // starts after a byte that is no part of a word, after a line separator,
  // and where code begins after a literal or a comment.
  State state_ = State::start;
  Macro found_ = Macro::none;
  std::int64_t position_ = 0;  // in the UTF-8 text, of the first byte not lexed yet
  std::int64_t codeFrom_ = 0;  // where code began last
  unsigned char history_[kHistory] = {};  // the bytes before position_
  std::string carry_;  // the bytes from position_ on, which code must see more of first
  std::uint32_t commentDepth_ = 0;
  unsigned char terminator_ = 0;  // of the string literal
  bool interpolated_ = false;
  unsigned char left_ = 0;  // a delimited string's nesting delimiters
  unsigned char right_ = 0;
  std::uint32_t delimDepth_ = 0;
  unsigned char delim_[4] = {};  // a delimited string's one delimiter, in UTF-8
  std::size_t delimSize_ = 0;
  std::size_t matched_ = 0;  // of delim_, or of heredoc_
  std::string heredoc_;      // the heredoc's identifier
  bool lineStart_ = false;   // in a heredoc, at the start of a line
  std::vector<Frame> frames_;
};

// The reading that fits the file: by tokens for a D source, as text
// otherwise.
class FileScan {
 public:
  explicit FileScan(std::string_view path) : source_(isSource(path)) {}
  void feed(std::string_view bytes) {
    if (source_) {
      tokens_.feed(bytes);
    } else {
      text_.feed(bytes);
    }
  }
  Macro first() const { return source_ ? tokens_.first() : text_.first(); }

 private:
  bool source_;
  SourceScan tokens_;
  TextScan text_;
};

}  // namespace clock_scan
