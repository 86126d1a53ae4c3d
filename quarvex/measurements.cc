#include "measurements.h"

#include <algorithm>
#include <charconv>

#include "error.h"
#include "platform_files.h"

namespace measurements {
namespace {

constexpr std::string_view kHeader = "quarvex measurements 1";

// A number as write writes it: digits, no leading zero but for 0 itself.
std::optional<std::uint64_t> number(std::string_view digits) {
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
  if (digits.size() > 1 && digits.front() == '0') return std::nullopt;
  std::uint64_t value = 0;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), value);
  if (ec != std::errc() || end != digits.data() + digits.size()) return std::nullopt;
  return value;
}

}  // namespace

std::string write(const Table& table) {
  std::string text(kHeader);
  text.push_back('\n');
  for (const auto& [id, measured] : table) {
    text.append(id).push_back(' ');
    text.append(std::to_string(measured.durationMs)).push_back(' ');
    text.append(std::to_string(measured.peakBytes)).push_back('\n');
  }
  return text;
}

std::optional<Table> read(std::string_view text) {
  // Every line ends with its line end: a file without one was cut short.
  if (text.empty() || text.back() != '\n') return std::nullopt;
  text.remove_suffix(1);
  Table table;
  bool first = true;
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view line = text.substr(start, end - start);
    start = end + 1;
    if (first) {
      if (line != kHeader) return std::nullopt;
      first = false;
      continue;
    }
    const std::size_t a = line.find(' ');
    const std::size_t b = a == std::string_view::npos ? a : line.find(' ', a + 1);
    if (a == 0 || b == std::string_view::npos) return std::nullopt;
    const std::optional<std::uint64_t> ms = number(line.substr(a + 1, b - a - 1));
    const std::optional<std::uint64_t> bytes = number(line.substr(b + 1));
    if (!ms || !bytes) return std::nullopt;
    // The groups in the order write gives them, each once.
    const std::string_view id = line.substr(0, a);
    if (!table.empty() && !(table.rbegin()->first < id)) return std::nullopt;
    table.emplace_hint(table.end(), std::string(id), Measured{*ms, *bytes});
  }
  return table;
}

std::uint64_t largestPeak(const Table& table) {
  std::uint64_t largest = 0;
  for (const auto& entry : table) largest = std::max(largest, entry.second.peakBytes);
  return largest;
}

Table load(const std::string& path) {
  const std::optional<std::string> text = platform::readWholeFile(path);
  if (!text) return {};
  return read(*text).value_or(Table{});
}

void save(const std::string& path, const Table& table) {
  // One build at a time writes an output's folder (its lock): the name
  // beside is the same for all of them.
  const std::string beside = path + ".new";
  try {
    platform::writeFile(beside, write(table));
    platform::renameFile(beside, path);
  } catch (const Error&) {
    try {
      platform::removeFile(beside);
    } catch (const Error&) {
    }
  }
}

}  // namespace measurements
