// The response file: the pieces of a command line whose source entries are
// names of any bytes, written to the file and read back by the compilers'
// rules, give the arguments that the command-line split gives; a name the
// format cannot carry is refused, and only such a name.

#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "fuzz_support.h"
#include "source_walk.h"
#include "response_file.h"
#include "response_file_reader.h"

namespace {

std::vector<std::string> splitAfterProgram(const std::vector<std::string>& pieces) {
  std::string line = "dmd";
  for (const std::string& piece : pieces) line += " " + piece;
  std::vector<std::string> args = splitCommandLine(line);
  args.erase(args.begin());
  return args;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const fuzz::ChunkedInput input = fuzz::chunkedInput(data, size);
  // Short names cut from the text, and the whole text as one long name.
  std::vector<std::string_view> names = fuzz::cut(input.text, input.lengths);
  names.push_back(input.text);

  // The pieces as the POSIX build quotes sources (escaped) and as the Windows
  // build does (in quotes, for names that hold no quote and do not end in a
  // backslash, as no Windows path does).
  const std::vector<std::string> head = {" -g -debug -oddebug", "-w  -v", "-L/MAP", "-of./debug/app"};
  std::vector<std::string> posix = head;
  std::vector<std::string> windows = head;
  std::vector<std::string> posixNames;
  for (const std::string_view name : names) {
    const std::string posixEntry = source_walk::quoteSourcePath(name, true);
    const bool carriable = name.find_first_of(std::string_view("\n\r\0\x1A", 4)) == std::string_view::npos;
    QX_FUZZ_CHECK(response_file::canCarry(posixEntry) == carriable);
    if (!carriable) continue;
    posix.push_back(posixEntry);
    posixNames.emplace_back(name);
    if (name.find('"') == std::string_view::npos && (name.empty() || name.back() != '\\')) {
      windows.push_back(source_walk::quoteSourcePath(name, false));
    }
  }
  posix.push_back("a.lib  b.lib");
  windows.push_back("a.lib  b.lib");

  for (const std::vector<std::string>* pieces : {&posix, &windows}) {
    QX_FUZZ_CHECK(response_reader::parse(response_file::write(*pieces)) == splitAfterProgram(*pieces));
  }
  // Each name comes back whole, whatever it starts with.
  const std::vector<std::string> back = response_reader::parse(response_file::write(posix));
  QX_FUZZ_CHECK(back.size() == posixNames.size() + 9);
  QX_FUZZ_CHECK(std::vector<std::string>(back.begin() + 7, back.end() - 2) == posixNames);

  // Any bytes at all as a file: the reader ends.
  (void)response_reader::parse(input.text);
  return 0;
}
