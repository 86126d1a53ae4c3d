#include "command_limit.h"

namespace command_limit {
namespace {

constexpr bool isContinuation(unsigned char c) { return (c & 0xC0) == 0x80; }

// The bytes a whole sequence that starts with lead takes (1 for a byte that
// starts none), and the range its second byte must lie in, which rules out
// overlong forms, surrogates and values past U+10FFFF.
struct Sequence {
  std::size_t length;
  unsigned char secondMin;
  unsigned char secondMax;
};

constexpr Sequence sequenceOf(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return {2, 0x80, 0xBF};
  if (lead == 0xE0) return {3, 0xA0, 0xBF};
  if (lead == 0xED) return {3, 0x80, 0x9F};
  if (lead >= 0xE1 && lead <= 0xEF) return {3, 0x80, 0xBF};
  if (lead == 0xF0) return {4, 0x90, 0xBF};
  if (lead >= 0xF1 && lead <= 0xF3) return {4, 0x80, 0xBF};
  if (lead == 0xF4) return {4, 0x80, 0x8F};
  return {1, 0, 0};
}

}  // namespace

std::size_t utf16Units(std::string_view utf8) {
  std::size_t units = 0;
  std::size_t i = 0;
  while (i < utf8.size()) {
    const Sequence seq = sequenceOf(static_cast<unsigned char>(utf8[i]));
    std::size_t length = seq.length;
    bool whole = i + length <= utf8.size();
    if (whole && length > 1) {
      const auto second = static_cast<unsigned char>(utf8[i + 1]);
      whole = second >= seq.secondMin && second <= seq.secondMax;
    }
    for (std::size_t k = 2; whole && k < length; ++k) whole = isContinuation(static_cast<unsigned char>(utf8[i + k]));
    // Counting each byte of a broken sequence on its own never counts less
    // than the conversion's replacement characters.
    if (!whole) length = 1;
    units += length == 4 ? 2 : 1;
    i += length;
  }
  return units;
}

bool fitsWindows(std::string_view commandLine) { return utf16Units(commandLine) + 1 <= kWindowsMaxUnits; }

bool fitsPosix(const std::vector<std::string>& args, const EnvironmentSize& environment, const ArgumentSpace& space) {
  constexpr std::size_t kPointer = sizeof(void*);
  if (args.empty()) return true;
  std::size_t needed = environment.bytes + environment.strings * kPointer + kPointer;
  needed += args.front().size() + 1;
  for (const std::string& arg : args) {
    if (arg.size() + 1 > space.perString) return false;
    needed += arg.size() + 1 + kPointer;
  }
  return needed <= space.total;
}

}  // namespace command_limit
