#include "console.h"

#include <cstdio>

namespace console {

void init() {
  static char buffer[1 << 16];
  std::setvbuf(stdout, buffer, _IOFBF, sizeof buffer);
}

void printLine(std::string_view text) {
  // Standard output is in text mode on Windows, so "\n" becomes "\r\n" there.
#ifdef __GLIBC__
  // The tool has one thread: the stream lock per call costs time and buys
  // nothing when a compiler relays millions of lines.
  fwrite_unlocked(text.data(), 1, text.size(), stdout);
  putc_unlocked('\n', stdout);
#else
  std::fwrite(text.data(), 1, text.size(), stdout);
  std::fputc('\n', stdout);
#endif
}

void flush() { std::fflush(stdout); }

}  // namespace console
