// The command-line rules: quoting any two byte strings and splitting the
// result gives them back, and any bytes split into arguments that survive
// being quoted and split again. Any bytes as a list of items (linkflag): each
// item is one argument, also beside the others on one command line, and a
// list without a quote splits as at blanks.

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "command_line.h"
#include "fuzz_support.h"
#include "text.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view input(reinterpret_cast<const char*>(data), size);

  // Arbitrary bytes as a command line.
  const std::vector<std::string> args = splitCommandLine(input);
  std::string requoted;
  for (std::size_t i = 0; i < args.size(); ++i) {
    if (i > 0) requoted.push_back(' ');
    requoted.append(quoteArgument(args[i]));
  }
  QX_FUZZ_CHECK(splitCommandLine(requoted) == args);

  const std::vector<std::string> items = splitKeepingQuotes(input);
  std::string line;
  std::vector<std::string> itemArgs;
  for (const std::string& item : items) {
    const std::vector<std::string> one = splitCommandLine(item);
    QX_FUZZ_CHECK(one.size() == 1);
    itemArgs.push_back(one.front());
    line += item + " ";
  }
  QX_FUZZ_CHECK(splitCommandLine(line) == itemArgs);
  if (input.find('"') == std::string_view::npos) QX_FUZZ_CHECK(items == text::splitItems(input));

  // The first byte is the length of a; a and b share the rest.
  if (size > 0) {
    const std::string_view rest = input.substr(1);
    const std::size_t n = std::min<std::size_t>(data[0], rest.size());
    const std::string a(rest.substr(0, n));
    const std::string b(rest.substr(n));
    QX_FUZZ_CHECK(splitCommandLine(quoteArgument(a) + " " + quoteArgument(b)) == (std::vector<std::string>{a, b}));
  }
  return 0;
}
