#include "response_file.h"

#include <algorithm>
#include <utility>

#include "command_line.h"
#include "text.h"

namespace response_file {

bool canCarry(std::string_view piece) { return piece.find_first_of(std::string_view("\n\r\0\x1A", 4)) == std::string_view::npos; }

std::string write(const std::vector<std::string>& pieces) {
  std::size_t size = 0;
  for (const std::string& piece : pieces) size += piece.size() + 1;
  std::string content;
  content.reserve(size);
  for (const std::string& piece : pieces) {
    content.append(piece);
    content.push_back('\n');
  }
  return content;
}

std::string call(std::string_view program, std::string_view path) {
  std::string line(program);
  line.push_back(' ');
  // The compilers take the argument for a response file when it begins with
  // '@' once the command line is split, so the quotes may hold the '@'.
  std::string at = "@";
  at.append(path);
  // A double quote too, which only a POSIX name can hold: bare, the split
  // would take it for quoting and name another file.
  const bool quote = std::any_of(at.begin(), at.end(), [](char c) { return text::isBlank(c) || c == '"'; });
  line.append(quote ? quoteArgument(at) : at);
  return line;
}

std::optional<StartLine> startLine(std::string_view program, const std::vector<std::string>& pieces,
                                   std::string_view path, const std::vector<std::size_t>& carried, const Fits& fits,
                                   std::string* uncarriable) {
  std::string line(program);
  for (const std::string& piece : pieces) {
    line.push_back(' ');
    line.append(piece);
  }
  if (fits(line)) return StartLine{std::move(line), std::nullopt};
  for (const std::size_t i : carried) {
    if (!canCarry(pieces[i])) {
      // The piece is the path quoted, which the split undoes.
      if (uncarriable != nullptr) *uncarriable = splitCommandLine(pieces[i]).front();
      return std::nullopt;
    }
  }
  return StartLine{call(program, path), write(pieces)};
}

}  // namespace response_file
