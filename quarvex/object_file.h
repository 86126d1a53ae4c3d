#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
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

// Up to size bytes of a file from offset on: fewer at its end, none past it
// or when it cannot be read.
using ReadAt = std::function<std::string(std::uint64_t offset, std::size_t size)>;

// The same, reading only the parts it looks at: the header, the section
// table and the sections of libraries, a few KiB of objects that hold
// megabytes of code and debugging information.
std::vector<std::string> dependentLibraries(const ReadAt& readAt);

}  // namespace object_file
