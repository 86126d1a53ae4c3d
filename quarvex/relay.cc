#include "relay.h"

#include "console.h"

bool isRelayed(std::string_view line) { return !line.empty() && line.find("link.exe") == std::string_view::npos; }

void relayLine(std::string_view line) {
  if (isRelayed(line)) console::printLine(line);
}
