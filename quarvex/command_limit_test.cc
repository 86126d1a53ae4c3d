#include "command_limit.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

using namespace std::string_literals;

std::string repeat(const std::string& s, std::size_t times) {
  std::string out;
  out.reserve(s.size() * times);
  for (std::size_t i = 0; i < times; ++i) out += s;
  return out;
}

TEST(CommandLimitTest, CountsUtf8InUtf16Units) {
  struct Case {
    std::string text;
    std::size_t units;
  };
  const Case cases[] = {
      {"", 0},
      {"dmd.exe -g", 10},
      {"Zo\xC3\xAB", 3},                         // two bytes, one unit
      {"\xE6\x97\xA5\xE6\x9C\xAC", 2},           // three bytes each
      {"\xF0\x9F\x98\x80", 2},                   // four bytes: a surrogate pair
      {"a\xF4\x8F\xBF\xBF" "b", 4},              // U+10FFFF, the last code point
      // Broken sequences: each byte is one replacement character.
      {"\xC3", 1},                               // cut short at the end
      {"\xC3" "a", 2},
      {"\x80\xBF", 2},                           // continuation bytes alone
      {"\xC0\xAF", 2},                           // overlong forms
      {"\xE0\x80\xAF", 3},
      {"\xF0\x8F\xBF\xBF", 4},
      {"\xED\xA0\x80", 3},                       // a surrogate written as UTF-8
      {"\xF4\x90\x80\x80", 4},                   // past U+10FFFF
      {"\xF0\x9F\x98", 3},                       // a four-byte sequence cut short
      {"\xFF\xFE", 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.text));
    EXPECT_EQ(command_limit::utf16Units(c.text), c.units);
  }
}

TEST(CommandLimitTest, WindowsLineFitsUpTo32767UnitsWithItsNul) {
  struct Case {
    const char* name;
    std::string line;
    bool fits;
  };
  const std::string e = "\xC3\xAB";            // one unit
  const std::string smile = "\xF0\x9F\x98\x80";  // two units
  const Case cases[] = {
      {"32,766 units", std::string(32766, 'x'), true},
      {"32,767 units", std::string(32767, 'x'), false},
      {"32,768 units", std::string(32768, 'x'), false},
      // Twice as many bytes as units: a count of bytes would refuse them.
      {"32,766 two-byte characters", repeat(e, 32766), true},
      {"32,767 two-byte characters", repeat(e, 32767), false},
      // Four bytes and two units each: a count of characters would take one
      // more of them.
      {"16,383 surrogate pairs", repeat(smile, 16383), true},
      {"16,383 surrogate pairs and one more unit", repeat(smile, 16383) + "x", false},
      {"16,384 surrogate pairs", repeat(smile, 16384), false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(command_limit::fitsWindows(c.line), c.fits);
  }
}

TEST(CommandLimitTest, PosixStartFitsWhenStringsPointersAndEnvironmentDo) {
  const std::vector<std::string> args = {"/bin/cc", "-c", "a.d"};
  const command_limit::EnvironmentSize env{2, 20};
  // Environment: 20 bytes and 2 pointers; the program's path a second time
  // (8); each argument with its NUL and pointer (16, 11, 12); one pointer for
  // the end of the stack.
  const std::size_t needed = 20 + 2 * 8 + 8 + 16 + 11 + 12 + 8;
  struct Case {
    const char* name;
    std::vector<std::string> args;
    command_limit::EnvironmentSize env;
    command_limit::ArgumentSpace space;
    bool fits;
  };
  const Case cases[] = {
      {"exactly the space", args, env, {needed, 4096}, true},
      {"one byte short", args, env, {needed - 1, 4096}, false},
      {"the environment counts", args, {3, 20}, {needed, 4096}, false},
      {"no environment", args, {0, 0}, {needed - 20 - 16, 4096}, true},
      {"one string at the limit", {"/bin/cc", std::string(4095, 'x')}, {0, 0}, {1u << 20, 4096}, true},
      {"one string past it", {"/bin/cc", std::string(4096, 'x')}, {0, 0}, {1u << 20, 4096}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(command_limit::fitsPosix(c.args, c.env, c.space), c.fits);
  }
}

}  // namespace
