/*
 * Weighs a call against the tags now running. Deciding changes nothing, so the caller must report
 * each start and end itself, or later decisions count the wrong calls.
 */
#include "memory_gate.h"

#include <algorithm>
#include <utility>

namespace memory_gate {

std::string sizeError(std::string_view value) {
  std::string line = "memory must be a size such as 8G: '";
  line.append(value);
  line.push_back('\'');
  return line;
}

std::uint64_t mebibytes(std::uint64_t bytes) {
  constexpr std::uint64_t kMiB = std::uint64_t{1} << 20;
  // Adding the one after the division cannot overflow, as rounding up before it could for sizes
  // near the top of the range.
  return bytes / kMiB + (bytes % kMiB != 0 ? 1 : 0);
}

Gate::Gate(std::uint64_t limit, std::function<std::optional<std::uint64_t>(std::size_t tag)> expected)
    : limit_(limit), expected_(std::move(expected)) {}

Gate::Decision Gate::decide(std::size_t tag) const {
  std::uint64_t held = 0;
  for (const std::size_t running : running_) held += expected_(running).value_or(0);
  Decision d;
  d.need = expected_(tag).value_or(0);
  // Peaks are asked anew and may outgrow the limit while calls run; the unsigned subtraction would
  // then wrap to a huge free size.
  d.free = held < limit_ ? limit_ - held : 0;
  d.starts = running_.empty() || d.need <= d.free;
  return d;
}

void Gate::started(std::size_t tag) { running_.push_back(tag); }

void Gate::ended(std::size_t tag) {
  const auto at = std::find(running_.begin(), running_.end(), tag);
  if (at != running_.end()) running_.erase(at);
}

}  // namespace memory_gate
