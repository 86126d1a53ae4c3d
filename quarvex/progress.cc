#include "progress.h"

#include <string>

#include "build_outcome.h"
#include "console.h"
#include "memory_gate.h"
#include "relay.h"
#include "text.h"

namespace progress {

void cannotCarry(std::string_view path) {
  std::string line(path);
  line.append(": name cannot be passed in a response file");
  console::printLine(line);
  failed(platform::RunEnding::notStarted, 0);
}

void notWritten(std::string_view message) {
  console::printLine(message);
  failed(platform::RunEnding::notStarted, 0);
}

void nothingChanged() { console::printLine("Nothing changed since the last build"); }

void compiling(std::size_t calls, std::size_t atOnce) {
  std::string line = "Compiling ";
  line.append(std::to_string(calls)).append(calls == 1 ? " group, " : " groups, ");
  line.append(std::to_string(atOnce)).append(" at a time");
  console::printLine(line);
}

void cacheFound(std::size_t found, std::size_t groups, std::string_view folder) {
  std::string line = "Cache: ";
  line.append(std::to_string(found)).append(" of ").append(std::to_string(groups)).append(" groups found in ");
  line.append(folder);
  console::printLine(line);
}

void header(std::size_t ended, std::size_t total, std::string_view label, bool fromCache) {
  std::string line = "[";
  line.append(std::to_string(ended)).append("/").append(std::to_string(total)).append("] ").append(label);
  if (fromCache) line.append(" (from the cache)");
  console::printLine(line);
}

void headerOfParts(std::size_t ended, std::size_t total, std::string_view label, std::size_t parts) {
  std::string line(label);
  line.append(" (in ").append(std::to_string(parts)).append(" parts)");
  header(ended, total, line);
}

void waitsForMemory(std::string_view label, std::uint64_t need, std::uint64_t free) {
  std::string line(label);
  line.append(": waits for memory (").append(std::to_string(memory_gate::mebibytes(need))).append("M needed, ");
  line.append(std::to_string(memory_gate::mebibytes(free))).append("M free)");
  console::printLine(line);
}

void collected(std::string_view output, std::string_view notice) {
  text::LineSplitter splitter;
  const auto relay = [](std::string_view line) { relayLine(line); };
  splitter.feed(output, relay);
  splitter.finish(relay);
  if (!notice.empty()) console::printLine(notice);
}

void failedCall(std::string_view commandLine) {
  std::string line = "Failed: ";
  line.append(commandLine);
  console::printLine(line);
}

void failed(platform::RunEnding ending, int status) { console::printLine(buildFailedLine(ending, status)); }

}  // namespace progress
