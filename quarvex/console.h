#pragma once

#include <string_view>

// Console output of the build tool. Lines are written as bytes, never through
// a format string, into a buffer that is flushed explicitly: after each chunk
// of relayed output, before the compiler starts, and at the end.
namespace console {

// Call once, first: the buffering is this module's, not the C runtime's.
void init();

// Writes the text and the platform's line end.
void printLine(std::string_view text);

// Pushes everything written so far to the console.
void flush();

}  // namespace console
