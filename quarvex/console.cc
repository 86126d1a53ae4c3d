#include "console.h"

#include <cstddef>
#include <cstdio>
#include <cstring>

namespace console {

namespace {

// The tool's own output buffer, in front of an unbuffered stdout: a relayed
// line costs one memcpy rather than a trip through the C runtime's stream
// machinery, which shows when a compiler writes millions of lines. It holds a
// whole 64 KiB chunk of relayed output with its line ends, so the flush after
// each chunk is usually that chunk's one write.
constexpr std::size_t kBufferSize = 128 * 1024;
char gBuffer[kBufferSize];
std::size_t gUsed = 0;

void drain() {
  // Standard output is in text mode on Windows, so "\n" becomes "\r\n" there.
  if (gUsed > 0) std::fwrite(gBuffer, 1, gUsed, stdout);
  gUsed = 0;
}

}  // namespace

void init() { std::setvbuf(stdout, nullptr, _IONBF, 0); }

void printLine(std::string_view text) {
  if (text.size() + 1 > kBufferSize - gUsed) {
    drain();
    if (text.size() + 1 > kBufferSize) {
      std::fwrite(text.data(), 1, text.size(), stdout);
      std::fputc('\n', stdout);
      return;
    }
  }
  std::memcpy(gBuffer + gUsed, text.data(), text.size());
  gUsed += text.size();
  gBuffer[gUsed++] = '\n';
}

void flush() {
  drain();
  std::fflush(stdout);
}

}  // namespace console
