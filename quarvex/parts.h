#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

// Cutting the calls of a build in groups into parts, so that a build with
// fewer calls to run than it may run at once keeps every processor busy:
// which calls are cut, into how many parts, and which of a call's sources
// each part compiles. A group's sources stay its own (its record, its cache
// entry and its output are the group's); only the calls that compile them
// this time are more. Decided from numbers alone: no I/O here.
namespace parts {

// A call to run: the sizes in bytes of its sources, in its order, and its
// group's last measured duration, when there is one.
struct Call {
  std::vector<std::uint64_t> sourceBytes;
  std::optional<std::uint64_t> measuredMs;
};

// The least a part is expected to cost, by measured time or, for a build
// that has not measured every call, by the size of its sources: a
// compiler's start and the analysis of the imports, which every part does
// again, cost about so much, and a smaller part gains nothing.
inline constexpr std::uint64_t kLeastPartMs = 1000;
inline constexpr std::uint64_t kLeastPartBytes = 16 * 1024;

// How many parts each call is cut into (at least 1): with fewer calls than
// atOnce, the costliest calls are cut, one part more at a time to the call
// whose parts would cost most (the earlier call when two are equal), until
// there are atOnce calls, every part is one source, or a further part would
// cost less than the least. The cost of a call is its measured duration
// when every call has one, else, for all of them, the size of its sources.
// With atOnce calls or more, nothing is cut.
std::vector<std::size_t> counts(const std::vector<Call>& calls, std::size_t atOnce);

// A call's sources cut into parts of balanced size (at most one part per
// source): the largest source first, each into the part that holds the
// least so far (the earlier part when two hold as much). Each part gives
// the positions of its sources in the call, in the call's order, and the
// parts come in the order of their first sources.
std::vector<std::vector<std::size_t>> cut(const std::vector<std::uint64_t>& sourceBytes, std::size_t parts);

// Both: for each call, its parts as cut gives them; a call not cut is one
// part of all its sources.
std::vector<std::vector<std::vector<std::size_t>>> split(const std::vector<Call>& calls, std::size_t atOnce);

}  // namespace parts
