#pragma once

#include <string>
#include <string_view>
#include <vector>

// What an object file itself says about its link.
namespace object_file {

// The libraries that an ELF object asks the linker for, in order: LDC writes
// those of pragma(lib) into a section of their own (of the type LLVM names
// dependent libraries), one NUL-ended name after another, which only lld
// reads; the GNU linkers need them named on the command line. Nothing for
// anything else, a damaged file included.
std::vector<std::string> dependentLibraries(std::string_view bytes);

}  // namespace object_file
