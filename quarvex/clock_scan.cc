#include "clock_scan.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace clock_scan {
namespace {

constexpr Macro kMacros[] = {Macro::date, Macro::time, Macro::timestamp};
constexpr std::size_t kLongestMacro = 13;

// What a byte is to code between tokens.
enum Kind : unsigned char {
  kOther,         // a blank, an operator: nothing to follow
  kWord,          // a letter, a digit, _, or a byte of a character outside ASCII
  kSeparatorEnd,  // the last byte of U+2028 or U+2029 (a line end), or of another character
  kSlash,
  kQuote,
  kBacktick,
  kApostrophe,
  kOpenBrace,
  kCloseBrace,
  kOpenParen,
  kCloseParen,
};

constexpr bool isLetter(unsigned c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

constexpr std::array<unsigned char, 256> kKinds = [] {
  std::array<unsigned char, 256> kinds{};
  for (unsigned c = 0; c < 256; ++c) {
    if (isLetter(c) || (c >= '0' && c <= '9') || c >= 0x80) kinds[c] = kWord;
  }
  kinds[0xA8] = kinds[0xA9] = kSeparatorEnd;
  kinds['/'] = kSlash;
  kinds['"'] = kQuote;
  kinds['`'] = kBacktick;
  kinds['\''] = kApostrophe;
  kinds['{'] = kOpenBrace;
  kinds['}'] = kCloseBrace;
  kinds['('] = kOpenParen;
  kinds[')'] = kCloseParen;
  return kinds;
}();

using Stops = std::array<bool, 256>;

constexpr Stops stopsAt(std::string_view bytes) {
  Stops stops{};
  for (const char c : bytes) stops[static_cast<unsigned char>(c)] = true;
  return stops;
}

// A line ends at LF, at CR, and at U+2028 and U+2029 (E2 80 A8, E2 80 A9).
constexpr Stops kLineEnds = stopsAt("\n\r\xA8\xA9");
constexpr Stops kNestStops = stopsAt("/+");
constexpr Stops kQuotedStops = stopsAt("\"\\");
constexpr Stops kInterpolatedQuotedStops = stopsAt("\"\\$");
constexpr Stops kInterpolatedBacktickStops = stopsAt("`$");

const unsigned char* skipTo(const unsigned char* p, const unsigned char* end, const Stops& stops) {
  while (p < end && !stops[*p]) ++p;
  return p;
}

const unsigned char* find(const unsigned char* p, const unsigned char* end, unsigned char c) {
  const void* at = std::memchr(p, c, static_cast<std::size_t>(end - p));
  return at != nullptr ? static_cast<const unsigned char*>(at) : end;
}

Macro macroOf(std::string_view word) {
  for (const Macro macro : kMacros) {
    if (word == spelling(macro)) return macro;
  }
  return Macro::none;
}

Macro firstIn(std::string_view bytes) {
  for (std::size_t at = bytes.find("__"); at != std::string_view::npos; at = bytes.find("__", at + 1)) {
    const std::string_view rest = bytes.substr(at);
    for (const Macro macro : kMacros) {
      if (rest.substr(0, spelling(macro).size()) == spelling(macro)) return macro;
    }
  }
  return Macro::none;
}

// Whether q" followed by this character outside ASCII begins a heredoc (an
// identifier) rather than a string in delimiters. The compiler asks its
// tables of identifier characters; a delimiter is in practice a punctuation
// mark or a symbol, so the blocks of those, and what is no character, are
// taken as no letter, and everything else as one.
bool beginsIdentifier(std::uint32_t c) {
  const auto in = [c](std::uint32_t from, std::uint32_t to) { return c >= from && c <= to; };
  return !(c <= 0xBF || c == 0xD7 || c == 0xF7 || in(0x2000, 0x2BFF) || in(0x2E00, 0x2E7F) || in(0x3000, 0x303F) ||
           in(0xD800, 0xF8FF) || in(0xFE10, 0xFE6F) || in(0xFF01, 0xFF0F) || in(0xFF1A, 0xFF20) ||
           in(0xFF3B, 0xFF40) || in(0xFF5B, 0xFF65) || in(0xFFF0, 0xFFFF) || in(0x1F000, 0x1FBFF) || c > 0x10FFFF);
}

std::uint32_t decodeUtf8(const unsigned char* bytes, std::size_t size) {
  const unsigned lead = bytes[0];
  std::uint32_t c = size == 1 ? lead : size == 2 ? lead & 0x1Fu : size == 3 ? lead & 0x0Fu : lead & 0x07u;
  for (std::size_t i = 1; i < size; ++i) c = (c << 6) | (bytes[i] & 0x3Fu);
  return c;
}

std::size_t utf8Length(unsigned char lead) { return lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1; }

}  // namespace

std::string_view spelling(Macro macro) {
  switch (macro) {
    case Macro::date: return "__DATE__";
    case Macro::time: return "__TIME__";
    case Macro::timestamp: return "__TIMESTAMP__";
    case Macro::none: break;
  }
  return {};
}

bool isSource(std::string_view path) {
  const std::size_t dot = path.find_last_of("./\\");
  if (dot == std::string_view::npos || path[dot] != '.') return false;
  std::string extension(path.substr(dot + 1));
  std::transform(extension.begin(), extension.end(), extension.begin(),
                 [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; });
  return extension == "d" || extension == "di";
}

void TextScan::feed(std::string_view bytes) {
  if (found_ != Macro::none || bytes.empty()) return;
  // A macro cut between the pieces so far and this one starts in their last
  // bytes and ends in this one's first; it comes before any that starts in
  // this piece.
  std::string across = tail_;
  across.append(bytes.substr(0, kLongestMacro - 1));
  found_ = firstIn(across);
  if (found_ == Macro::none) found_ = firstIn(bytes);
  if (found_ != Macro::none) {
    tail_.clear();
    return;
  }
  if (bytes.size() >= kLongestMacro - 1) {
    tail_.assign(bytes.substr(bytes.size() - (kLongestMacro - 1)));
  } else {
    tail_.append(bytes);
    if (tail_.size() > kLongestMacro - 1) tail_.erase(0, tail_.size() - (kLongestMacro - 1));
  }
}

Macro SourceScan::first() const {
  if (found_ != Macro::none) return found_;
  // A word at the very end has no byte after it that would have ended it.
  if (state_ == State::word && wordSize_ <= kWordKept) {
    return macroOf(std::string_view(reinterpret_cast<const char*>(word_), wordSize_));
  }
  return Macro::none;
}

void SourceScan::feed(std::string_view bytes) {
  if (found_ != Macro::none) return;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* const end = p + bytes.size();
  if (encoding_ == Encoding::undecided) {
    while (headSize_ < sizeof head_ && p < end) head_[headSize_++] = *p++;
    // Fewer than four bytes hold no macro in any encoding.
    if (headSize_ < sizeof head_) return;
    decide();
  }
  feedDecoded(p, end);
}

void SourceScan::decide() {
  const unsigned char* const b = head_;
  std::size_t mark = 0;
  if (b[0] == 0xFF && b[1] == 0xFE) {
    const bool wide = b[2] == 0 && b[3] == 0;
    encoding_ = wide ? Encoding::utf32le : Encoding::utf16le;
    mark = wide ? 4 : 2;
  } else if (b[0] == 0xFE && b[1] == 0xFF) {
    encoding_ = Encoding::utf16be;
    mark = 2;
  } else if (b[0] == 0 && b[1] == 0 && b[2] == 0xFE && b[3] == 0xFF) {
    encoding_ = Encoding::utf32be;
    mark = 4;
  } else if (b[0] == 0xEF && b[1] == 0xBB && b[2] == 0xBF) {
    encoding_ = Encoding::utf8;
    mark = 3;
  } else if (b[1] == 0 && b[2] == 0 && b[3] == 0) {
    // No mark: the first character is ASCII, so its zero bytes tell.
    encoding_ = Encoding::utf32le;
  } else if (b[0] == 0 && b[1] == 0 && b[2] == 0) {
    encoding_ = Encoding::utf32be;
  } else if (b[1] == 0) {
    encoding_ = Encoding::utf16le;
  } else if (b[0] == 0) {
    encoding_ = Encoding::utf16be;
  } else {
    encoding_ = Encoding::utf8;
  }
  feedDecoded(head_ + mark, head_ + sizeof head_);
}

void SourceScan::feedDecoded(const unsigned char* p, const unsigned char* end) {
  if (encoding_ == Encoding::utf8) {
    lex(p, end);
    return;
  }
  const bool utf16 = encoding_ == Encoding::utf16le || encoding_ == Encoding::utf16be;
  const bool little = encoding_ == Encoding::utf16le || encoding_ == Encoding::utf32le;
  const std::size_t width = utf16 ? 2 : 4;
  const auto unitAt = [width, little](const unsigned char* u) {
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) value = (value << 8) | u[little ? width - 1 - i : i];
    return value;
  };
  const auto put = [this, utf16](std::uint32_t unit) {
    if (utf16) {
      putUtf16(unit);
    } else {
      putCodePoint(unit);
    }
  };
  utf8_.clear();
  if (unitSize_ > 0) {
    while (unitSize_ < width && p < end) unit_[unitSize_++] = *p++;
    if (unitSize_ < width) return;
    put(unitAt(unit_));
    unitSize_ = 0;
  }
  for (; static_cast<std::size_t>(end - p) >= width; p += width) put(unitAt(p));
  while (p < end) unit_[unitSize_++] = *p++;
  const auto* text = reinterpret_cast<const unsigned char*>(utf8_.data());
  lex(text, text + utf8_.size());
}

void SourceScan::putUtf16(std::uint32_t unit) {
  if (highSurrogate_ != 0) {
    const std::uint32_t high = highSurrogate_;
    highSurrogate_ = 0;
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      putCodePoint(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
      return;
    }
    putCodePoint(0xFFFD);
  }
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    highSurrogate_ = unit;
    return;
  }
  putCodePoint(unit >= 0xDC00 && unit <= 0xDFFF ? 0xFFFD : unit);
}

void SourceScan::putCodePoint(std::uint32_t c) {
  if (c > 0x10FFFF) c = 0xFFFD;
  const auto byte = [this](std::uint32_t value) { utf8_.push_back(static_cast<char>(value)); };
  if (c < 0x80) {
    byte(c);
  } else if (c < 0x800) {
    byte(0xC0 | (c >> 6));
    byte(0x80 | (c & 0x3F));
  } else if (c < 0x10000) {
    byte(0xE0 | (c >> 12));
    byte(0x80 | ((c >> 6) & 0x3F));
    byte(0x80 | (c & 0x3F));
  } else {
    byte(0xF0 | (c >> 18));
    byte(0x80 | ((c >> 12) & 0x3F));
    byte(0x80 | ((c >> 6) & 0x3F));
    byte(0x80 | (c & 0x3F));
  }
}

void SourceScan::keepWord(const unsigned char* from, const unsigned char* to) {
  const auto size = static_cast<std::size_t>(to - from);
  if (wordSize_ < kWordKept) std::memcpy(word_ + wordSize_, from, std::min(size, kWordKept - wordSize_));
  wordSize_ += size;
}

void SourceScan::openString(State state, unsigned char terminator, bool interpolated) {
  state_ = state;
  terminator_ = terminator;
  interpolated_ = interpolated;
}

bool SourceScan::endWord(const unsigned char* text, std::size_t size, unsigned char next) {
  wordSize_ = 0;
  state_ = State::code;
  if (size == 8 || size == kLongestMacro) {
    found_ = macroOf(std::string_view(reinterpret_cast<const char*>(text), size));
    return false;
  }
  // The letters that open a literal when it follows them at once.
  const unsigned char a = text[0];
  if (size == 1 && next == '"') {
    switch (a) {
      case 'r':
      case 'x': openString(State::wysiwyg, '"', false); return true;
      case 'q': state_ = State::delimOpen; return true;
      case 'i': openString(State::quoted, '"', true); return true;
      default: return false;
    }
  }
  if (size == 1 && a == 'i' && next == '`') {
    openString(State::wysiwyg, '`', true);
    return true;
  }
  if (next == '{' && ((size == 1 && a == 'q') || (size == 2 && a == 'i' && text[1] == 'q'))) {
    frames_.push_back({true, false, 1});
    return true;
  }
  return false;
}

bool SourceScan::punctuation(unsigned char kind) {
  Frame* const top = frames_.empty() ? nullptr : &frames_.back();
  switch (kind) {
    case kSlash: state_ = State::slash; return true;
    case kQuote: openString(State::quoted, '"', false); return true;
    case kBacktick: openString(State::wysiwyg, '`', false); return true;
    case kApostrophe: state_ = State::charStart; return true;
    case kOpenBrace:
      if (top != nullptr && top->tokenString) ++top->depth;
      return false;
    case kCloseBrace:
      if (top != nullptr && top->tokenString && --top->depth == 0) {
        frames_.pop_back();
        state_ = State::postfix;
        return true;
      }
      return false;
    case kOpenParen:
      if (top != nullptr && !top->tokenString) ++top->depth;
      return false;
    case kCloseParen:
      if (top != nullptr && !top->tokenString && --top->depth == 0) {
        const bool inBackticks = top->inBackticks;
        frames_.pop_back();
        openString(inBackticks ? State::wysiwyg : State::quoted, inBackticks ? '`' : '"', true);
        return true;
      }
      return false;
    default: return false;
  }
}

void SourceScan::lex(const unsigned char* p, const unsigned char* const end) {
  const unsigned char* const begin = p;
  // Whether the byte at `at` (A8 or A9) ends U+2028 or U+2029; the bytes
  // before it may lie in the pieces before.
  const auto endsSeparator = [&](const unsigned char* at) {
    const auto before = [&](std::size_t k) {
      const auto here = static_cast<std::size_t>(at - begin);
      return here >= k ? at[-static_cast<std::ptrdiff_t>(k)] : last_[2 - (k - here)];
    };
    return (*at == 0xA8 || *at == 0xA9) && before(1) == 0x80 && before(2) == 0xE2;
  };

  while (p < end && found_ == Macro::none) {
    switch (state_) {
      case State::start:
        state_ = State::code;
        if (*p == '#') {
          ++p;
          state_ = State::startHash;
        }
        break;
      case State::startHash:
        state_ = State::code;
        if (*p == '!') {
          ++p;
          state_ = State::shebang;
        }
        break;
      case State::shebang:
        p = find(p, end, '\n');
        if (p < end) {
          ++p;
          state_ = State::code;
        }
        break;

      case State::code:
        while (p < end) {
          const unsigned char kind = kKinds[*p];
          if (kind == kOther) {
            ++p;
          } else if (kind == kWord || kind == kSeparatorEnd) {
            state_ = State::word;
            break;
          } else {
            ++p;
            if (punctuation(kind)) break;
          }
        }
        break;
      case State::word: {
        const unsigned char* const from = p;
        while (p < end && kKinds[*p] == kWord) ++p;
        if (p < end && kKinds[*p] != kSeparatorEnd && wordSize_ == 0) {
          // The whole word lies in this piece: the common case.
          if (endWord(from, static_cast<std::size_t>(p - from), *p)) ++p;
          break;
        }
        keepWord(from, p);
        if (p == end) break;
        if (kKinds[*p] == kSeparatorEnd) {
          if (endsSeparator(p)) {
            // A line end: the word ends before its first two bytes.
            ++p;
            endWord(word_, wordSize_ >= 2 ? wordSize_ - 2 : 0, '\n');
          } else {
            keepWord(p, p + 1);
            ++p;
          }
          break;
        }
        if (endWord(word_, wordSize_, *p)) ++p;
        break;
      }
      case State::slash:
        state_ = State::code;
        if (*p == '/') {
          state_ = State::lineComment;
          ++p;
        } else if (*p == '*') {
          state_ = State::blockComment;
          ++p;
        } else if (*p == '+') {
          state_ = State::nestComment;
          commentDepth_ = 1;
          ++p;
        }
        break;

      case State::lineComment:
        p = skipTo(p, end, kLineEnds);
        if (p < end) {
          if (*p == '\n' || *p == '\r' || endsSeparator(p)) state_ = State::code;
          ++p;
        }
        break;
      case State::blockComment:
        p = find(p, end, '*');
        if (p < end) {
          ++p;
          state_ = State::blockStar;
        }
        break;
      case State::blockStar:
        if (*p == '/') {
          state_ = State::code;
        } else if (*p != '*') {
          state_ = State::blockComment;
        }
        ++p;
        break;
      case State::nestComment:
        p = skipTo(p, end, kNestStops);
        if (p < end) {
          state_ = *p == '/' ? State::nestSlash : State::nestPlus;
          ++p;
        }
        break;
      case State::nestSlash:
        state_ = State::nestComment;
        if (*p == '+') {
          ++commentDepth_;
          ++p;
        }
        break;
      case State::nestPlus:
        state_ = State::nestComment;
        if (*p == '/') {
          if (--commentDepth_ == 0) state_ = State::code;
          ++p;
        }
        break;

      case State::quoted:
        p = skipTo(p, end, interpolated_ ? kInterpolatedQuotedStops : kQuotedStops);
        if (p < end) {
          state_ = *p == '"' ? State::postfix : *p == '\\' ? State::quotedEscape : State::dollar;
          ++p;
        }
        break;
      case State::quotedEscape:
        state_ = State::quoted;
        ++p;
        break;
      case State::wysiwyg:
        p = interpolated_ ? skipTo(p, end, kInterpolatedBacktickStops) : find(p, end, terminator_);
        if (p < end) {
          state_ = *p == terminator_ ? State::postfix : State::dollar;
          ++p;
        }
        break;
      case State::dollar:
        if (*p == '(') {
          // The expression of an interpolated string: code up to its
          // closing parenthesis.
          frames_.push_back({false, terminator_ == '`', 1});
          state_ = State::code;
          ++p;
        } else {
          state_ = terminator_ == '`' ? State::wysiwyg : State::quoted;
        }
        break;
      case State::postfix:
        if (*p == 'c' || *p == 'w' || *p == 'd') ++p;
        state_ = State::code;
        break;

      case State::charStart:
        state_ = *p == '\\' ? State::charEscape : State::charRest;
        ++p;
        break;
      case State::charEscape:
        // The escaped character: it may be the quote.
        state_ = State::charRest;
        ++p;
        break;
      case State::charRest:
        p = find(p, end, '\'');
        if (p < end) {
          state_ = State::code;
          ++p;
        }
        break;

      case State::delimOpen: {
        const unsigned char c = *p++;
        if (c == '(' || c == '[' || c == '{' || c == '<') {
          left_ = c;
          right_ = c == '(' ? ')' : c == '[' ? ']' : c == '{' ? '}' : '>';
          delimDepth_ = 1;
          state_ = State::delimNest;
        } else if (isLetter(c)) {
          heredoc_.assign(1, static_cast<char>(c));
          state_ = State::heredocIdent;
        } else {
          delim_[0] = c;
          delimSize_ = 1;
          matched_ = 0;
          state_ = c < 0x80 ? State::delimChar : State::delimOpenUtf8;
        }
        break;
      }
      case State::delimOpenUtf8: {
        const std::size_t size = utf8Length(delim_[0]);
        while (delimSize_ < size && p < end && (*p & 0xC0) == 0x80) delim_[delimSize_++] = *p++;
        if (delimSize_ < size && p == end) break;
        if (beginsIdentifier(decodeUtf8(delim_, delimSize_))) {
          heredoc_.assign(reinterpret_cast<const char*>(delim_), delimSize_);
          state_ = State::heredocIdent;
        } else {
          state_ = State::delimChar;
        }
        break;
      }
      case State::delimNest:
        while (p < end) {
          const unsigned char c = *p++;
          if (c == left_) {
            ++delimDepth_;
          } else if (c == right_ && --delimDepth_ == 0) {
            state_ = State::delimEnd;
            break;
          }
        }
        break;
      case State::delimChar:
        // The delimiter's first byte begins a character and none of the
        // others does, so a mismatch can only begin a match at that byte.
        while (p < end) {
          if (matched_ == 0) {
            p = find(p, end, delim_[0]);
            if (p == end) break;
          }
          if (*p == delim_[matched_]) {
            ++p;
            if (++matched_ == delimSize_) {
              state_ = State::delimEnd;
              break;
            }
          } else {
            matched_ = 0;
          }
        }
        break;
      case State::delimEnd:
        state_ = State::code;
        if (*p == '"') {
          state_ = State::postfix;
          ++p;
        }
        break;

      case State::heredocIdent: {
        const unsigned char* const from = p;
        while (p < end && kKinds[*p] >= kWord && kKinds[*p] <= kSeparatorEnd) ++p;
        heredoc_.append(reinterpret_cast<const char*>(from), static_cast<std::size_t>(p - from));
        if (p == end) break;
        // The line must end here; anything else the compiler refuses.
        state_ = State::heredocBody;
        lineStart_ = *p == '\n' || *p == '\r';
        if (lineStart_) ++p;
        break;
      }
      case State::heredocBody:
        if (lineStart_) {
          lineStart_ = false;
          if (isLetter(*p) || *p >= 0x80) {
            matched_ = 0;
            state_ = State::heredocMatch;
            break;
          }
        }
        p = skipTo(p, end, kLineEnds);
        if (p < end) {
          lineStart_ = *p == '\n' || *p == '\r' || endsSeparator(p);
          ++p;
        }
        break;
      case State::heredocMatch:
        // The identifier that begins the line ends the string when it is the
        // heredoc's, whole.
        while (p < end && kKinds[*p] >= kWord && kKinds[*p] <= kSeparatorEnd) {
          if (matched_ == heredoc_.size() || *p != static_cast<unsigned char>(heredoc_[matched_])) {
            state_ = State::heredocBody;
            break;
          }
          ++matched_;
          ++p;
        }
        if (state_ == State::heredocMatch && p < end) {
          state_ = matched_ == heredoc_.size() ? State::delimEnd : State::heredocBody;
        }
        break;
    }
  }

  const auto size = static_cast<std::size_t>(end - begin);
  if (size >= 2) {
    last_[0] = end[-2];
    last_[1] = end[-1];
  } else if (size == 1) {
    last_[0] = last_[1];
    last_[1] = end[-1];
  }
}

}  // namespace clock_scan
