#pragma once

#include <string_view>

// Console output of the build tool. Lines are written as bytes, never through
// a format string; standard output is fully buffered and flushed explicitly.
namespace console {

// Gives standard output a 64 KiB buffer of its own; call once, first. (Left
// alone, a file or pipe gets 4 KiB from the C runtime: ten times the writes.)
void init();

// Writes the text and the platform's line end.
void printLine(std::string_view text);

// Pushes everything written so far to the console.
void flush();

}  // namespace console
