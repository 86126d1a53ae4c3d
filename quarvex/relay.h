#pragma once

#include <string_view>

// The line handler for the compiler's output: prints every line but the empty
// ones and those that mention the linker ("link.exe", exact bytes).
void relayLine(std::string_view line);
