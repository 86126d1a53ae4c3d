#include "command_line.h"

#include "text.h"

std::vector<std::string> splitCommandLine(std::string_view commandLine) {
  std::vector<std::string> args;
  std::string arg;
  bool inArg = false;  // a pair of quotes alone makes an (empty) argument
  bool quoted = false;
  std::size_t i = 0;
  while (i < commandLine.size()) {
    const char c = commandLine[i];
    if (c == '\\') {
      std::size_t run = 0;
      while (i < commandLine.size() && commandLine[i] == '\\') ++run, ++i;
      inArg = true;
      if (i < commandLine.size() && commandLine[i] == '"') {
        arg.append(run / 2, '\\');
        if (run % 2 == 1) arg.push_back('"');
        else quoted = !quoted;
        ++i;
      } else {
        arg.append(run, '\\');
      }
      continue;
    }
    if (c == '"') {
      quoted = !quoted;
      inArg = true;
    } else if (text::isBlank(c) && !quoted) {
      if (inArg) args.push_back(std::move(arg));
      arg.clear();
      inArg = false;
    } else {
      arg.push_back(c);
      inArg = true;
    }
    ++i;
  }
  if (inArg) args.push_back(std::move(arg));
  return args;
}

std::vector<std::string> splitKeepingQuotes(std::string_view list) {
  std::vector<std::string> items;
  std::string item;
  bool quoted = false;
  std::size_t backslashes = 0;  // right before the current byte
  const auto endItem = [&] {
    if (quoted) {
      item.append(backslashes, '\\');
      item.push_back('"');
    }
    if (!item.empty()) items.push_back(std::move(item));
    item.clear();
    quoted = false;
  };
  for (const char c : list) {
    if (text::isBlank(c) && !quoted) {
      endItem();
    } else {
      // An even run of backslashes leaves the quote a delimiter.
      if (c == '"' && backslashes % 2 == 0) quoted = !quoted;
      item.push_back(c);
    }
    backslashes = c == '\\' ? backslashes + 1 : 0;
  }
  endItem();
  return items;
}

std::string quoteArgument(std::string_view argument) {
  std::string quoted = "\"";
  std::size_t i = 0;
  while (i < argument.size()) {
    std::size_t run = 0;
    while (i < argument.size() && argument[i] == '\\') ++run, ++i;
    if (i == argument.size()) {
      // The closing quote follows: double them so that it stays a delimiter.
      quoted.append(run * 2, '\\');
    } else if (argument[i] == '"') {
      quoted.append(run * 2 + 1, '\\');
      quoted.push_back('"');
      ++i;
    } else {
      quoted.append(run, '\\');
      quoted.push_back(argument[i]);
      ++i;
    }
  }
  quoted.push_back('"');
  return quoted;
}
