#pragma once

#include <string_view>

// Console output of the build tool. Lines are written as bytes, never through
// a format string; standard output is fully buffered and flushed explicitly.
namespace console {

// Writes the text and the platform's line end.
void printLine(std::string_view text);

// Pushes everything written so far to the console.
void flush();

}  // namespace console
