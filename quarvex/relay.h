#pragma once

#include <string_view>

// The line filter for the compiler's output: every line passes but the empty
// ones and those that mention the linker ("link.exe", exact bytes).
bool isRelayed(std::string_view line);

// The line handler for the compiler's output: prints the lines that pass.
void relayLine(std::string_view line);
