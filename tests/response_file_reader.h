#pragma once

// A reader of response files by the D compilers' rules, written apart from
// the build tool's writer so that the tests, the fuzz target and the fake
// compiler can check what the writer produces. Header only: the fake compiler
// links nothing of the build tool.

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace response_reader {

// The arguments of a response file's bytes. Blanks, tabs and line ends
// separate arguments (a NUL too); a line end ends an argument even inside
// double quotes. A double quote toggles quoting; before one, 2n backslashes
// give n and the quote toggles, 2n+1 give n and a literal quote; other
// backslashes are literal. A '#' where an argument would start begins a
// comment up to the end of the line. A byte 0x1A ends the file. An argument
// that begins with '@' is returned as it is; expand() reads it.
inline std::vector<std::string> parse(std::string_view text) {
  const auto endsArgument = [](char c) { return c == '\n' || c == '\r' || c == '\0' || c == '\x1A'; };
  std::vector<std::string> args;
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '\x1A') break;
    if (c == ' ' || c == '\t' || endsArgument(c)) {
      ++i;
      continue;
    }
    if (c == '#') {
      while (i < text.size() && text[i] != '\n' && text[i] != '\r' && text[i] != '\x1A') ++i;
      continue;
    }
    std::string arg;
    bool quoted = false;
    while (i < text.size() && !endsArgument(text[i]) && (quoted || (text[i] != ' ' && text[i] != '\t'))) {
      if (text[i] == '\\') {
        std::size_t run = 0;
        while (i < text.size() && text[i] == '\\') ++run, ++i;
        if (i < text.size() && text[i] == '"') {
          arg.append(run / 2, '\\');
          if (run % 2 == 1) {
            arg.push_back('"');
          } else {
            quoted = !quoted;
          }
          ++i;
        } else {
          arg.append(run, '\\');
        }
      } else if (text[i] == '"') {
        quoted = !quoted;
        ++i;
      } else {
        arg.push_back(text[i]);
        ++i;
      }
    }
    args.push_back(std::move(arg));
  }
  return args;
}

// Arguments with every '@' argument replaced, in place, by the arguments of
// the file it names.
struct Expansion {
  std::vector<std::string> args;
  std::vector<std::string> files;  // every response file read, in order
  std::string failed;              // the one that could not be read; empty when none
};

// Expands every argument that begins with '@': the rest names a file, taken
// as it is (a relative name from the current directory), whose arguments take
// its place and are expanded in turn. read(name) gives the file's bytes, or
// nullopt when it cannot be read. Nesting deeper than 32 files counts as a
// file that cannot be read, so that a file naming itself ends.
template <class Read>
Expansion expand(const std::vector<std::string>& args, const Read& read) {
  Expansion result;
  struct Walker {
    const Read& read;
    Expansion& result;
    bool walk(const std::vector<std::string>& list, int depth) {
      for (const std::string& arg : list) {
        if (arg.empty() || arg.front() != '@') {
          result.args.push_back(arg);
          continue;
        }
        const std::string name = arg.substr(1);
        result.files.push_back(name);
        const std::optional<std::string> bytes = depth < 32 ? read(name) : std::nullopt;
        if (!bytes) {
          result.failed = name;
          return false;
        }
        if (!walk(parse(*bytes), depth + 1)) return false;
      }
      return true;
    }
  };
  Walker{read, result}.walk(args, 0);
  return result;
}

}  // namespace response_reader
