#pragma once

#include <optional>
#include <string>
#include <string_view>

// Where an installed copy of the program keeps its documentation: the layout
// that `cmake --install` and the release archives give, <prefix>/bin/<program>
// beside <prefix>/share/doc/quarvex/.

// The README that belongs to the program at programPath, when the program
// stands in a folder named bin; nothing otherwise. Windows: '\' and '/' both
// separate, bin matches in any letter case, and the path is joined with '\'.
std::optional<std::string> installedReadme(std::string_view programPath, bool windows);
