#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

// What the calls of a build in groups took, kept in the output's folder
// from one build to the next: each group's duration and the most memory its
// call held. They decide how a build spreads its calls over the processors
// and how many may run at once in the memory there is, and never what a
// call compiles: no key, record or cache entry holds them, and a file lost
// or damaged only makes the next build decide from the sources' sizes.
namespace measurements {

// In the output's folder, beside the groups' records.
inline constexpr std::string_view kFileName = "groups.measured";

// One group's: its call's duration (for a group compiled in parts, the sum
// of its parts'), and the most memory its call held (for parts, the largest
// part's), 0 when it is not known.
struct Measured {
  std::uint64_t durationMs = 0;
  std::uint64_t peakBytes = 0;

  bool operator==(const Measured&) const = default;
};

// By the group's id.
using Table = std::map<std::string, Measured, std::less<>>;

// The file's text: a first line that names the format, then a line
// "<id> <ms> <bytes>" for each group.
std::string write(const Table& table);

// The table the text holds; nothing for a text that is no such file
// (another format, cut short within a line, damaged) or that write would
// not have written (groups out of order, a number with a leading zero).
std::optional<Table> read(std::string_view text);

// The largest peak of the table, 0 when none is known.
std::uint64_t largestPeak(const Table& table);

// The table in the file; empty when there is none or it cannot be read.
Table load(const std::string& path);

// Writes the file under a name of its own beside it and renames it into
// place, so that a build stopped part way leaves the old file or the new
// one; a file that cannot be written is left as it is: the next build then
// decides with less.
void save(const std::string& path, const Table& table);

}  // namespace measurements
