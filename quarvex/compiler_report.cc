/*
 * Reads a compiler's output line by line through one callback that fills the report, where a later
 * line of the same kind replaces an earlier one. A report comes back only if some line spoke of
 * the configuration, and its config text can then be turned into paths to try.
 */
#include "compiler_report.h"

#include "text.h"

namespace compiler_report {
namespace {

// The value of a line "<label><blanks><value>", or nothing when the line has
// another label.
std::optional<std::string_view> valueOf(std::string_view line, std::string_view label) {
  // The length is compared before the byte after the label is read. That byte must be a blank, so
  // "configuration: none" does not pass for "config".
  if (line.substr(0, label.size()) != label || line.size() == label.size() || !text::isBlank(line[label.size()])) {
    return std::nullopt;
  }
  return text::trim(line.substr(label.size()));
}

}  // namespace

std::optional<Report> parse(std::string_view output) {
  Report report;
  // An empty config alone could not tell "reads no file" from "never said", so this flag records
  // that a line was seen.
  bool configSaid = false;
  text::LineSplitter splitter;
  const auto take = [&](std::string_view line) {
    if (const auto value = valueOf(line, "binary")) {
      report.binary = *value;
    } else if (const auto version = valueOf(line, "version")) {
      report.version = *version;
    } else if (const auto config = valueOf(line, "config")) {
      configSaid = true;
      if (*config == "(none)") {
        report.config.reset();
      } else {
        report.config = std::string(*config);
      }
    } else if (line.substr(0, 12) == "Config file:") {
      // dmd's usage: the line stands there, empty, when no file was found.
      configSaid = true;
      const std::string_view path = text::trim(line.substr(12));
      if (path.empty()) {
        report.config.reset();
      } else {
        report.config = std::string(path);
      }
    }
  };
  // The finish call delivers a last line that has no line end.
  splitter.feed(output, take);
  splitter.finish(take);
  if (!configSaid) return std::nullopt;
  return report;
}

std::vector<std::string> configCandidates(std::string_view config) {
  std::vector<std::string> candidates;
  // The last " (" counts, so parentheses earlier in the path stay. One at position 0 leaves no
  // path before it, and only the whole text is offered.
  if (config.size() > 3 && config.back() == ')') {
    const std::size_t open = config.rfind(" (");
    if (open != std::string_view::npos && open > 0) candidates.emplace_back(text::trim(config.substr(0, open)));
  }
  candidates.emplace_back(config);
  return candidates;
}

}  // namespace compiler_report
