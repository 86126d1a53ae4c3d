#include "dub_steps.h"

#include "command_line.h"
#include "exclusion.h"
#include "text.h"

namespace dub_steps {
namespace {

bool isSeparator(char c, char separator) { return c == separator || c == '/'; }

std::string join(const std::string& folder, std::string_view name, char separator) {
  std::string path = folder;
  if (!path.empty() && !isSeparator(path.back(), separator)) path.push_back(separator);
  path.append(name);
  return path;
}

// The last component of a path, and the folder before it.
std::pair<std::string, std::string> splitLast(const std::string& path, char separator) {
  std::size_t end = path.size();
  while (end > 1 && isSeparator(path[end - 1], separator)) --end;
  std::size_t sep = end;
  while (sep > 0 && !isSeparator(path[sep - 1], separator)) --sep;
  std::string folder = path.substr(0, sep > 0 ? sep - 1 : 0);
  if (sep == 1) folder = path.substr(0, 1);
  return {folder, path.substr(sep, end - sep)};
}

// A file or a folder's whole tree, copied into target by its name.
void copyEntry(const std::string& from, const std::string& to, char separator, const Lookup& lookup,
               std::vector<std::pair<std::string, std::string>>& out) {
  const Entry entry = lookup(from);
  if (entry.kind == Entry::Kind::file) {
    out.emplace_back(from, to);
  } else if (entry.kind == Entry::Kind::folder) {
    for (const std::string& name : entry.names) {
      copyEntry(join(from, name, separator), join(to, name, separator), separator, lookup, out);
    }
  }
}

}  // namespace

std::string shellCommandLine(std::string_view command, bool windows, std::string_view comSpec) {
  if (!windows) return "/bin/sh -c " + quoteArgument(command);
  std::string shell(comSpec.empty() ? std::string_view("cmd.exe") : comSpec);
  if (shell.find(' ') != std::string::npos || shell.find('\t') != std::string::npos) shell = quoteArgument(shell);
  std::string line = shell + " /c \"";
  line.append(command);
  line.push_back('"');
  return line;
}

std::vector<Command> commands(const dub_description::Description& d, dub_description::CommandKind kind,
                              const dub_description::Tools& tools, const std::function<bool(std::size_t)>& wanted) {
  std::vector<Command> list;
  for (std::size_t p = 0; p < d.packages.size(); ++p) {
    const dub_description::Package& package = d.packages[p];
    const std::vector<std::string>& texts = kind == dub_description::CommandKind::preGenerate ? package.preGenerateCommands
                                            : kind == dub_description::CommandKind::preBuild  ? package.preBuildCommands
                                                                                              : package.postBuildCommands;
    if (texts.empty() || !wanted(p)) continue;
    const dub_description::Variables environment = dub_description::commandEnvironment(d, package, kind, tools);
    for (const std::string& text : texts) list.push_back({package.name, text, package.folder, environment});
  }
  return list;
}

std::string commandLine(const Command& command) { return command.package + ": " + command.text; }

std::string failedLine(const Command& command, int status) {
  return commandLine(command) + " failed with status " + std::to_string(status);
}

std::vector<std::pair<std::string, std::string>> copies(const std::vector<std::string>& copyFiles,
                                                        const std::string& targetFolder, char separator,
                                                        const Lookup& lookup) {
  const exclusion::Rules rules{separator, separator != '/'};
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& item : copyFiles) {
    const auto [folder, name] = splitLast(item, separator);
    if (name.find_first_of("*?") == std::string::npos) {
      copyEntry(join(folder, name, separator), join(targetFolder, name, separator), separator, lookup, out);
      continue;
    }
    const Entry listed = lookup(folder);
    if (listed.kind != Entry::Kind::folder) continue;
    for (const std::string& entry : listed.names) {
      if (!exclusion::matches(name, entry, rules)) continue;
      copyEntry(join(folder, entry, separator), join(targetFolder, entry, separator), separator, lookup, out);
    }
  }
  return out;
}

}  // namespace dub_steps
