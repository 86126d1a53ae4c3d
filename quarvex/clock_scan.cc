/*
 * Finds the first of the compiler's clock macros in a file whose bytes arrive in pieces of any
 * size. TextScan looks for the spellings anywhere, while SourceScan reads D source by its tokens,
 * so that a name inside a string, a comment or a longer identifier does not count. A source's
 * first four bytes settle its encoding, the rest is turned into UTF-8 where needed, and lexStream
 * hands it to lex, a state machine that can stop between any two bytes and go on with the next
 * piece. Bytes that lex cannot judge yet wait in carry_, and first() settles them as the end of
 * the text. Once a macro is found, further pieces are ignored.
 */
#include "clock_scan.h"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>
#include <optional>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace clock_scan {
namespace {

// The order does not matter, as no spelling begins another: __TIME__ and __TIMESTAMP__ part at
// their seventh byte. Macro::none has no spelling and stays out.
constexpr Macro kMacros[] = {Macro::date, Macro::time, Macro::timestamp};
// The length of __TIMESTAMP__. A macro that is cut off has at most one byte less, so twelve bytes
// are what TextScan keeps between pieces.
constexpr std::size_t kLongestMacro = 13;

// ASCII only. Callers that also take characters outside ASCII test for bytes from 0x80 on
// themselves.
constexpr bool isIdentifierStart(unsigned c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; }

// A byte of an identifier, a keyword or a number: a letter, a digit, _, or
// any byte of a character outside ASCII (one that may not be in an
// identifier is an error).
constexpr std::array<bool, 256> kWordBytes = [] {
  std::array<bool, 256> word{};
  for (unsigned c = 0; c < 256; ++c) word[c] = isIdentifierStart(c) || (c >= '0' && c <= '9') || c >= 0x80;
  return word;
}();

// The first byte from p on that is one of Cs, or end. Sixteen bytes at a
// time where the processor has SSE2 (every x86-64 one): the scan runs over
// every byte the cache hashes, beside the digest.
template <char... Cs>
const unsigned char* findAny(const unsigned char* p, const unsigned char* end) {
#if defined(__SSE2__)
  // A block is loaded only while sixteen bytes are left, so the load stays inside the range; the
  // byte loop below does the rest.
  while (end - p >= 16) {
    const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
    __m128i hits = _mm_setzero_si128();
    ((hits = _mm_or_si128(hits, _mm_cmpeq_epi8(block, _mm_set1_epi8(Cs)))), ...);
    // One bit for each byte of the block, the lowest for the first byte, so the count of trailing
    // zeros is the offset of the first hit. Hits at offsets 5 and 9 give 0x220, and the result is
    // p + 5.
    const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
    if (mask != 0) return p + std::countr_zero(mask);
    p += 16;
  }
#endif
  while (p < end && ((*p != static_cast<unsigned char>(Cs)) && ...)) ++p;
  return p;
}

// Gives end, not null, when the byte is missing, so a state of lex can assign the result to p and
// stay as it is until the next piece.
const unsigned char* find(const unsigned char* p, const unsigned char* end, unsigned char c) {
  const void* at = std::memchr(p, c, static_cast<std::size_t>(end - p));
  return at != nullptr ? static_cast<const unsigned char*>(at) : end;
}

// Goes by position and asks nothing of the bytes around the name. The search moves on by one byte,
// not two, because underscores overlap: in "___DATE__" the pair at 0 fails and the one at 1
// matches.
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
  // Two examples: U+00AB, an opening angle quote, is below 0xC0 and gives false, so it is a
  // delimiter; U+00E9, an accented e, falls in none of the ranges and gives true.
  return !(c <= 0xBF || c == 0xD7 || c == 0xF7 || in(0x2000, 0x2BFF) || in(0x2E00, 0x2E7F) || in(0x3000, 0x303F) ||
           in(0xD800, 0xF8FF) || in(0xFE10, 0xFE6F) || in(0xFF01, 0xFF0F) || in(0xFF1A, 0xFF20) ||
           in(0xFF3B, 0xFF40) || in(0xFF5B, 0xFF65) || in(0xFFF0, 0xFFFF) || in(0x1F000, 0x1FBFF) || c > 0x10FFFF);
}

// The caller has gathered the bytes and gives their number; the lead byte is not checked against
// it. E2 80 A8 goes 0x2, 0x80, 0x2028.
std::uint32_t decodeUtf8(const unsigned char* bytes, std::size_t size) {
  const unsigned lead = bytes[0];
  std::uint32_t c = size == 1 ? lead : size == 2 ? lead & 0x1Fu : size == 3 ? lead & 0x0Fu : lead & 0x07u;
  for (std::size_t i = 1; i < size; ++i) c = (c << 6) | (bytes[i] & 0x3Fu);
  return c;
}

// Goes by the lead byte alone. A continuation byte in the lead's place counts as a character of
// one byte.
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
  // Searching for the separators together with the dot keeps a folder's dot from counting: in
  // "src.d/readme" the last hit is the slash, so there is no extension.
  const std::size_t dot = path.find_last_of("./\\");
  if (dot == std::string_view::npos || path[dot] != '.') return false;
  std::string extension(path.substr(dot + 1));
  // Lowers ASCII letters by hand, independent of the locale, so "A.DI" is a source too.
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
  // Twelve bytes are enough: a macro that starts in the tail's last byte needs no more than that
  // from this piece. With "__DA" in the tail and "TE__" here, across holds the whole name.
  across.append(bytes.substr(0, kLongestMacro - 1));
  found_ = firstIn(across);
  if (found_ == Macro::none) found_ = firstIn(bytes);
  if (found_ != Macro::none) {
    tail_.clear();
    return;
  }
  // A piece of twelve bytes or more supplies the new tail alone. A shorter one is added to the old
  // tail, which is then cut from the front: 10 bytes and 5 more make 15, and the first 3 go. This
  // way a macro spread over many tiny pieces is still found.
  if (bytes.size() >= kLongestMacro - 1) {
    tail_.assign(bytes.substr(bytes.size() - (kLongestMacro - 1)));
  } else {
    tail_.append(bytes);
    if (tail_.size() > kLongestMacro - 1) tail_.erase(0, tail_.size() - (kLongestMacro - 1));
  }
}

// Works on a copy, so that asking changes nothing and more pieces may still be fed. A text that
// ends in __DATE__ needs this step, because lex held the name back in case the identifier went on.
Macro SourceScan::first() const {
  if (found_ != Macro::none || carry_.empty()) return found_;
  // The last bytes waited for more that never came: they end the text.
  SourceScan rest = *this;
  rest.lex(reinterpret_cast<const unsigned char*>(rest.carry_.data()), rest.carry_.size(), true);
  return rest.found_;
}

void SourceScan::feed(std::string_view bytes) {
  if (found_ != Macro::none) return;
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const unsigned char* const end = p + bytes.size();
  // The first four bytes may themselves come in several pieces, so they gather in head_ and are
  // lexed from there by decide().
  if (encoding_ == Encoding::undecided) {
    while (headSize_ < sizeof head_ && p < end) head_[headSize_++] = *p++;
    // Fewer than four bytes hold no macro in any encoding.
    if (headSize_ < sizeof head_) return;
    decide();
  }
  feedDecoded(p, end);
}

// The order of the tests matters. FF FE begins the marks of both UTF-16 and UTF-32, and the two
// zeros after it tell them apart. Without a mark, three zeros are looked for before one: 'a' is 61
// 00 00 00 in UTF-32 and 61 00 with another unit after it in UTF-16, so the shorter test would
// take both.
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
  // What follows the mark in the head is already text: one byte after the UTF-8 mark, two after a
  // UTF-16 mark, none after a UTF-32 mark. The lexer thus starts at the first byte after the mark,
  // where a #! line may stand.
  feedDecoded(head_ + mark, head_ + sizeof head_);
}

void SourceScan::feedDecoded(const unsigned char* p, const unsigned char* end) {
  if (encoding_ == Encoding::utf8) {
    lexStream(p, end);
    return;
  }
  const bool utf16 = encoding_ == Encoding::utf16le || encoding_ == Encoding::utf16be;
  const bool little = encoding_ == Encoding::utf16le || encoding_ == Encoding::utf32le;
  const std::size_t width = utf16 ? 2 : 4;
  // Reads a unit from its most significant byte down. In little-endian UTF-16 the bytes 5F 00 are
  // taken as 00, then 5F, which gives 0x5F.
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
  // The buffer holds the text of one piece only; what lex leaves unread is copied to carry_.
  utf8_.clear();
  // A unit cut between two pieces is completed before any other, and may take several pieces to
  // fill.
  if (unitSize_ > 0) {
    while (unitSize_ < width && p < end) unit_[unitSize_++] = *p++;
    if (unitSize_ < width) return;
    put(unitAt(unit_));
    unitSize_ = 0;
  }
  // Fewer than width bytes are left after this loop, and they wait in unit_.
  for (; static_cast<std::size_t>(end - p) >= width; p += width) put(unitAt(p));
  while (p < end) unit_[unitSize_++] = *p++;
  const auto* text = reinterpret_cast<const unsigned char*>(utf8_.data());
  lexStream(text, text + utf8_.size());
}

// A high surrogate waits in highSurrogate_, across pieces too, until the next unit; zero means
// that none waits. D83D and DE00 give 0x10000 + (0x3D << 10) + 0x200, which is 0x1F600.
void SourceScan::putUtf16(std::uint32_t unit) {
  if (highSurrogate_ != 0) {
    const std::uint32_t high = highSurrogate_;
    highSurrogate_ = 0;
    if (unit >= 0xDC00 && unit <= 0xDFFF) {
      putCodePoint(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
      return;
    }
    // The waiting surrogate had no partner and becomes U+FFFD. The present unit is still to be
    // read, as it may be a character or a high surrogate itself.
    putCodePoint(0xFFFD);
  }
  if (unit >= 0xD800 && unit <= 0xDBFF) {
    highSurrogate_ = unit;
    return;
  }
  putCodePoint(unit >= 0xDC00 && unit <= 0xDFFF ? 0xFFFD : unit);
}

// Appends the character as UTF-8, the form that lex reads. U+2028 becomes E2 80 A8, the very bytes
// that lex looks for as a line's end.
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


// Feeds lex so that each call starts at the byte where the last one stopped; history_ and
// position_ depend on that. At most fifteen bytes are carried: __TIMESTAMP__ and the first two
// bytes of what may be a line separator.
void SourceScan::lexStream(const unsigned char* p, const unsigned char* end) {
  if (p == end) return;
  if (!carry_.empty()) {
    // The carried bytes and enough of these to look ahead of any of them,
    // lexed as one.
    constexpr std::size_t kJoined = 2 * kLookAhead;
    unsigned char joined[kLookAhead + kJoined];
    const std::size_t carried = carry_.size();
    const std::size_t taken = std::min(kJoined, static_cast<std::size_t>(end - p));
    std::memcpy(joined, carry_.data(), carried);
    std::memcpy(joined + carried, p, taken);
    // The carried bytes are in joined now; carry_ is filled again only with what lex leaves
    // unread.
    carry_.clear();
    const std::size_t size = carried + taken;
    const std::size_t lexed = lex(joined, size, false);
    if (found_ != Macro::none) return;
    // All of this piece is already in joined, so what lex left there is all that remains and waits
    // again.
    if (lexed < size && taken == static_cast<std::size_t>(end - p)) {
      carry_.assign(reinterpret_cast<const char*>(joined + lexed), size - lexed);
      return;
    }
    // Where it waits, these bytes go on far enough.
    p += lexed - carried;
  }
  // From here lex runs over the piece itself, without a copy.
  const auto size = static_cast<std::size_t>(end - p);
  const std::size_t lexed = lex(p, size, false);
  if (lexed < size) carry_.assign(reinterpret_cast<const char*>(p + lexed), size - lexed);
}

// The terminator also tells a quoted string from one in backticks when a $ in it turns out to be
// plain text.
void SourceScan::openString(State state, unsigned char terminator, bool interpolated) {
  state_ = state;
  terminator_ = terminator;
  interpolated_ = interpolated;
}

std::size_t SourceScan::lex(const unsigned char* const begin, const std::size_t size, const bool final) {
  const unsigned char* p = begin;
  const unsigned char* const end = begin + size;
  // The byte at an index from begin, which may be up to kHistory bytes
  // before it.
  const auto byteAt = [&](std::ptrdiff_t i) {
    // Index -1 is the last byte of history_. The deepest look back is five bytes, for a separator
    // before the i of iq{ when the brace is the first byte of a piece.
    return i >= 0 ? begin[i] : history_[static_cast<std::size_t>(static_cast<std::ptrdiff_t>(kHistory) + i)];
  };
  const auto indexOf = [begin](const unsigned char* at) { return at - begin; };
  // Whether the bytes before index i are U+2028 or U+2029, which end a line.
  const auto separatorBefore = [&](std::ptrdiff_t i) {
    const unsigned char last = byteAt(i - 1);
    return (last == 0xA8 || last == 0xA9) && byteAt(i - 2) == 0x80 && byteAt(i - 3) == 0xE2;
  };
  const auto startsToken = [&](std::ptrdiff_t i) {
    // A token also starts where code has just begun, whatever byte stands before: in "x"c__DATE__
    // the c belongs to the string, so the macro is a token although a letter precedes it. The
    // bytes of a line separator count as word bytes in the table and need their own test.
    return position_ + i == codeFrom_ || !kWordBytes[byteAt(i - 1)] || separatorBefore(i);
  };
  // Kept as a position in the whole text, so it still holds when the next piece begins.
  const auto enterCode = [&](const unsigned char* at) {
    state_ = State::code;
    codeFrom_ = position_ + indexOf(at);
  };
  // At a token's start: whether a macro is the whole token; nothing when the
  // bytes end too soon to tell.
  const auto macroAt = [&](const unsigned char* at) -> std::optional<Macro> {
    const auto left = static_cast<std::size_t>(end - at);
    // Most tokens that start with _ are no macro by their next two bytes.
    if ((left > 1 && at[1] != '_') || (left > 2 && at[2] != 'D' && at[2] != 'T')) return Macro::none;
    // Set while some macro is still possible. "__TIM" may yet become either of two, so the loop
    // goes through all the names before it answers.
    bool more = false;
    for (const Macro macro : kMacros) {
      const std::string_view name = spelling(macro);
      // Compares as many bytes as there are, so a name that is cut short passes as long as it
      // agrees so far.
      if (std::memcmp(at, name.data(), std::min(left, name.size())) != 0) continue;
      // Either the name is not complete, or E2 follows it and the separator's other two bytes are
      // not all here. At the end of the text neither is a macro.
      if (left < name.size() || (left < name.size() + 3 && left > name.size() && at[name.size()] == 0xE2)) {
        more = more || !final;
        continue;
      }
      // The name fills the rest exactly. It is a macro if the text ends here; otherwise the next
      // byte could continue the identifier, as in __DATE__s.
      if (left == name.size()) {
        if (final) return macro;
        more = true;
        continue;
      }
      const unsigned char* const after = at + name.size();
      if (!kWordBytes[*after]) return macro;
      if (after[0] == 0xE2 && after[1] == 0x80 && (after[2] == 0xA8 || after[2] == 0xA9)) return macro;
    }
    if (more) return std::nullopt;
    return Macro::none;
  };

  bool waiting = false;  // at a token that the bytes end too soon to read
  while (p < end && found_ == Macro::none && !waiting) {
    switch (state_) {
      // A #! line counts only at the very start. enterCode comes first, and a byte that is no # is
      // not consumed, so the code state reads it again.
      case State::start:
        enterCode(p);
        if (*p == '#') {
          ++p;
          state_ = State::startHash;
        }
        break;
      case State::startHash:
        enterCode(p);
        if (*p == '!') {
          ++p;
          state_ = State::shebang;
        }
        break;
      // Nothing in this line is a token, so a macro's name in it is passed over.
      case State::shebang:
        p = find(p, end, '\n');
        if (p < end) enterCode(++p);
        break;

      case State::code:
        // Stays here while code goes on: most bytes that stop the search
        // leave it in code.
        while (state_ == State::code && !waiting && found_ == Macro::none) {
          p = frames_.empty() ? findAny<'_', '"', '`', '\'', '/', '{'>(p, end)
                              : findAny<'_', '"', '`', '\'', '/', '{', '}', '(', ')'>(p, end);
          if (p == end) break;
          const std::ptrdiff_t i = indexOf(p);
          const unsigned char c = *p++;
          if (c == '_') {
            // An underscore inside an identifier is skipped, so my__DATE__ is no macro; each of
            // its underscores follows a word byte.
            if (startsToken(i)) {
              const std::optional<Macro> macro = macroAt(p - 1);
              if (!macro) {
                // Back to the underscore, so that the unread rest, which lexStream carries over,
                // begins with the whole token.
                --p;
                waiting = true;
              } else {
                found_ = *macro;
              }
            }
            continue;
          }
          // The letters that open a literal when it follows them at once, as
          // a token of their own.
          const unsigned char before = byteAt(i - 1);
          // The letter must be a token itself: in bar"..." the r ends an identifier, and the
          // string is an ordinary one with escapes.
          const bool prefixed =
              (before == 'r' || before == 'x' || before == 'q' || before == 'i') && startsToken(i - 1);
          Frame* const top = frames_.empty() ? nullptr : &frames_.back();
          switch (c) {
            // After r or x a backslash is plain text, and after q a delimiter follows. Other
            // strings have escapes, and a lone i makes them interpolated.
            case '"':
              if (prefixed && (before == 'r' || before == 'x')) {
                openString(State::wysiwyg, '"', false);
              } else if (prefixed && before == 'q') {
                state_ = State::delimOpen;
              } else {
                openString(State::quoted, '"', prefixed && before == 'i');
              }
              break;
            case '`': openString(State::wysiwyg, '`', prefixed && before == 'i'); break;
            case '\'': state_ = State::charStart; break;
            case '/': state_ = State::slash; break;
            case '{':
              // In iq{ the q does not start a token, so the i before it is tested instead. The
              // text of a token string is made of tokens, so the state stays code and a macro in
              // it is found; the frame just counts braces up to the closing one.
              if (before == 'q' && (prefixed || (byteAt(i - 2) == 'i' && startsToken(i - 2)))) {
                frames_.push_back({true, false, 1});
              } else if (top != nullptr && top->tokenString) {
                ++top->depth;
              }
              break;
            case '}':
              if (top != nullptr && top->tokenString && --top->depth == 0) {
                frames_.pop_back();
                state_ = State::postfix;
              }
              break;
            case '(':
              // Parentheses count only when the innermost frame is an expression in a string: in
              // $(f(1)) the depth goes 1, 2, 1, 0.
              if (top != nullptr && !top->tokenString) ++top->depth;
              break;
            case ')':
              if (top != nullptr && !top->tokenString && --top->depth == 0) {
                // The frame remembers the outer string's kind because strings inside the
                // expression have overwritten terminator_ since.
                const bool inBackticks = top->inBackticks;
                frames_.pop_back();
                openString(inBackticks ? State::wysiwyg : State::quoted, inBackticks ? '`' : '"', true);
              }
              break;
          }
        }
        break;
      case State::slash:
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
        } else {
          // The slash was a division. The byte after it is not consumed, so a / __DATE__ and
          // a/__DATE__ are both found.
          enterCode(p);
        }
        break;

      case State::lineComment:
        p = findAny<'\n', '\r', '\xA8', '\xA9'>(p, end);
        if (p < end) {
          // separatorBefore looks at the bytes before an index, so one is added to include the
          // byte at p. An A8 or A9 that belongs to another character leaves the comment open.
          const bool ends = *p == '\n' || *p == '\r' || separatorBefore(indexOf(p) + 1);
          ++p;
          if (ends) enterCode(p);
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
          enterCode(++p);
        } else {
          if (*p != '*') state_ = State::blockComment;
          ++p;
        }
        break;
      case State::nestComment:
        p = findAny<'/', '+'>(p, end);
        if (p < end) {
          state_ = *p == '/' ? State::nestSlash : State::nestPlus;
          ++p;
        }
        break;
      // A byte that is no + is left for nestComment, so in //+ the second slash can still open a
      // level. nestPlus does the same for ++/.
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
          ++p;
          if (--commentDepth_ == 0) enterCode(p);
        }
        break;

      case State::quoted:
        p = interpolated_ ? findAny<'"', '\\', '$'>(p, end) : findAny<'"', '\\'>(p, end);
        if (p < end) {
          state_ = *p == '"' ? State::postfix : *p == '\\' ? State::quotedEscape : State::dollar;
          ++p;
        }
        break;
      // Skips one byte, which may be a quote or a $. The rest of a longer escape holds no quote
      // and reads as plain text.
      case State::quotedEscape:
        state_ = State::quoted;
        ++p;
        break;
      case State::wysiwyg:
        // Only strings in backticks are both wysiwyg and interpolated, so the backtick can be
        // fixed in the first search; r"..." takes the second.
        p = interpolated_ ? findAny<'`', '$'>(p, end) : find(p, end, terminator_);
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
          enterCode(++p);
        } else {
          // The $ was plain text. The byte after it is not consumed, so in $$( the second one
          // still opens an expression.
          state_ = terminator_ == '`' ? State::wysiwyg : State::quoted;
        }
        break;
      case State::postfix:
        // The optional letter for the width of the characters belongs to the string; code begins
        // after it.
        if (*p == 'c' || *p == 'w' || *p == 'd') ++p;
        enterCode(p);
        break;

      // Character literals have states of their own so that '"' does not open a string. charRest
      // then skips to the closing quote, past the rest of a long escape or of a character of
      // several bytes.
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
        if (p < end) enterCode(++p);
        break;

      case State::delimOpen: {
        const unsigned char c = *p++;
        if (c == '(' || c == '[' || c == '{' || c == '<') {
          left_ = c;
          right_ = c == '(' ? ')' : c == '[' ? ']' : c == '{' ? '}' : '>';
          delimDepth_ = 1;
          state_ = State::delimNest;
        } else if (isIdentifierStart(c)) {
          heredoc_.assign(1, static_cast<char>(c));
          state_ = State::heredocIdent;
        } else {
          delim_[0] = c;
          delimSize_ = 1;
          matched_ = 0;
          // A byte outside ASCII may begin an identifier or be a symbol, which takes the whole
          // character to tell.
          state_ = c < 0x80 ? State::delimChar : State::delimOpenUtf8;
        }
        break;
      }
      case State::delimOpenUtf8: {
        const std::size_t length = utf8Length(delim_[0]);
        while (delimSize_ < length && p < end && (*p & 0xC0) == 0x80) delim_[delimSize_++] = *p++;
        // The piece ended inside the character, so the state stays and the next piece goes on
        // filling delim_.
        if (delimSize_ < length && p == end) break;
        if (beginsIdentifier(decodeUtf8(delim_, delimSize_))) {
          heredoc_.assign(reinterpret_cast<const char*>(delim_), delimSize_);
          state_ = State::heredocIdent;
        } else {
          state_ = State::delimChar;
        }
        break;
      }
      // Only the opening bracket and its partner count: q"(a (b) c)" goes 1, 2, 1, 0. Quotes and
      // comment marks in between are plain text.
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
            // p stays where it is, so the byte that did not match is tried again as the
            // delimiter's first.
            matched_ = 0;
          }
        }
        break;
      case State::delimEnd:
        if (*p == '"') {
          state_ = State::postfix;
          ++p;
        } else {
          enterCode(p);
        }
        break;

      case State::heredocIdent: {
        const unsigned char* const from = p;
        while (p < end && kWordBytes[*p]) ++p;
        // Appended, not assigned, because the identifier may be spread over several pieces.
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
          // Only a line that starts like an identifier can close the heredoc. The byte is not
          // consumed, so heredocMatch compares from the line's first byte.
          if (isIdentifierStart(*p) || *p >= 0x80) {
            matched_ = 0;
            state_ = State::heredocMatch;
            break;
          }
        }
        p = findAny<'\n', '\r', '\xA8', '\xA9'>(p, end);
        if (p < end) {
          lineStart_ = *p == '\n' || *p == '\r' || separatorBefore(indexOf(p) + 1);
          ++p;
        }
        break;
      case State::heredocMatch:
        // The identifier that begins the line ends the string when it is the
        // heredoc's, whole.
        while (p < end && kWordBytes[*p]) {
          // A line's identifier that is longer than the heredoc's is refused here: with EOS, the
          // line EOSX fails at the X, when all three bytes have matched.
          if (matched_ == heredoc_.size() || *p != static_cast<unsigned char>(heredoc_[matched_])) {
            state_ = State::heredocBody;
            break;
          }
          ++matched_;
          ++p;
        }
        // If the piece ended, the identifier may go on in the next one, so the state and matched_
        // are kept. With a byte left it is complete, and EO does not close EOS.
        if (state_ == State::heredocMatch && p < end) {
          state_ = matched_ == heredoc_.size() ? State::delimEnd : State::heredocBody;
        }
        break;
    }
  }

  const std::ptrdiff_t lexed = indexOf(p);
  unsigned char history[kHistory];
  // Filled in a separate array before history_ is overwritten, because byteAt still takes bytes
  // from the old history_ when fewer than kHistory were read.
  for (std::size_t k = 0; k < kHistory; ++k) history[k] = byteAt(lexed - static_cast<std::ptrdiff_t>(kHistory - k));
  std::memcpy(history_, history, kHistory);
  position_ += lexed;
  return static_cast<std::size_t>(lexed);
}

}  // namespace clock_scan
