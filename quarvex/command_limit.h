#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// How long a command line each system takes, as pure functions, so that both
// rules can be checked on either build. The platform layer feeds them what it
// reads from the system.
namespace command_limit {

// CreateProcess takes at most this many UTF-16 units, the terminating NUL
// included.
inline constexpr std::size_t kWindowsMaxUnits = 32767;

// The length of UTF-8 text in UTF-16 units, as the system's conversion gives
// it: a four-byte sequence is a surrogate pair, any other whole sequence one
// unit, and each byte that starts no whole sequence one replacement character.
std::size_t utf16Units(std::string_view utf8);

// Whether CreateProcess accepts the command line: its length in UTF-16 units
// plus the terminating NUL within kWindowsMaxUnits.
bool fitsWindows(std::string_view commandLine);

// The room a POSIX system gives the strings of a program start.
struct ArgumentSpace {
  // Arguments and environment strings, their NULs and a pointer for each,
  // together.
  std::size_t total;
  // The longest single string, its NUL included.
  std::size_t perString;
};

// The environment that a started program inherits, as the kernel counts it.
struct EnvironmentSize {
  std::size_t strings;  // how many
  std::size_t bytes;    // their lengths, a NUL each included
};

// Whether a program started with these arguments (the first names the
// program) and that environment fits in the space. The program's path is
// counted twice, since the kernel copies it besides argv[0], and one pointer
// more for the end of the stack.
bool fitsPosix(const std::vector<std::string>& args, const EnvironmentSize& environment, const ArgumentSpace& space);

}  // namespace command_limit
