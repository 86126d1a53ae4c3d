#include "console.h"

#include <cstdio>

namespace console {

void printLine(std::string_view text) {
  // Standard output is in text mode on Windows, so "\n" becomes "\r\n" there.
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
}

void flush() { std::fflush(stdout); }

}  // namespace console
