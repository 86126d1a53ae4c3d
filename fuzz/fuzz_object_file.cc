// The reader of the libraries an object file asks for: arbitrary bytes are
// only read (the sanitizers watch), and every name it gives is a piece of
// the input.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "object_file.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  for (const std::string& name : object_file::dependentLibraries(bytes)) {
    if (name.empty() || name.find('\0') != std::string::npos || bytes.find(name) == std::string_view::npos) std::abort();
  }
  return 0;
}
