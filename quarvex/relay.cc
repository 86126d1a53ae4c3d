#include "relay.h"

#include "console.h"

void relayLine(std::string_view line) {
  if (line.empty() || line.find("link.exe") != std::string_view::npos) return;
  console::printLine(line);
}
