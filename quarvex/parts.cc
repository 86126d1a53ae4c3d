/*
 * Decides how many parts the calls of a build are cut into, then deals the sources of a call out
 * to its parts. Both steps are greedy, and ties go to the earlier candidate, so equal input gives
 * equal parts.
 */
#include "parts.h"

#include <algorithm>
#include <numeric>

namespace parts {

std::vector<std::size_t> counts(const std::vector<Call>& calls, std::size_t atOnce) {
  std::vector<std::size_t> count(calls.size(), 1);
  if (calls.size() >= atOnce) return count;
  const bool measured =
      std::all_of(calls.begin(), calls.end(), [](const Call& call) { return call.measuredMs.has_value(); });
  std::vector<std::uint64_t> cost;
  for (const Call& call : calls) {
    cost.push_back(measured ? *call.measuredMs
                            : std::accumulate(call.sourceBytes.begin(), call.sourceBytes.end(), std::uint64_t{0}));
  }
  const std::uint64_t least = measured ? kLeastPartMs : kLeastPartBytes;
  for (std::size_t total = calls.size(); total < atOnce; ++total) {
    std::optional<std::size_t> costliest;
    for (std::size_t i = 0; i < calls.size(); ++i) {
      const std::uint64_t more = count[i] + 1;
      // The division rounds down: 1900 ms in two parts is 950, under 1000, so that call stays
      // whole, while 5000 ms stops at five parts.
      if (more > calls[i].sourceBytes.size() || cost[i] / more < least) continue;
      // A part of i costs more than a part of the costliest so far: compared
      // as cost[i] / count[i] > cost[c] / count[c], without the division.
      if (!costliest || cost[i] * count[*costliest] > cost[*costliest] * count[i]) costliest = i;
    }
    // No call can take a further part, so later rounds would find none either.
    if (!costliest) break;
    ++count[*costliest];
  }
  return count;
}

std::vector<std::vector<std::size_t>> cut(const std::vector<std::uint64_t>& sourceBytes, std::size_t parts) {
  // The upper bound is kept at 1 or more because clamp needs its bounds in order, even without
  // sources.
  parts = std::clamp<std::size_t>(parts, 1, std::max<std::size_t>(sourceBytes.size(), 1));
  std::vector<std::size_t> bySize(sourceBytes.size());
  std::iota(bySize.begin(), bySize.end(), std::size_t{0});
  std::stable_sort(bySize.begin(), bySize.end(),
                   [&sourceBytes](std::size_t a, std::size_t b) { return sourceBytes[a] > sourceBytes[b]; });
  std::vector<std::vector<std::size_t>> cut(parts);
  std::vector<std::uint64_t> load(parts, 0);
  for (const std::size_t source : bySize) {
    // An empty part first, so that every part gets a source however small.
    std::size_t least = 0;
    for (std::size_t p = 1; p < parts; ++p) {
      // Load alone would not do: with sizes 0, 0, 0, 9 in three parts, a part holding an empty
      // source weighs as little as an empty part.
      const bool emptier = cut[p].empty() && !cut[least].empty();
      const bool lighter = cut[p].empty() == cut[least].empty() && load[p] < load[least];
      if (emptier || lighter) least = p;
    }
    cut[least].push_back(source);
    load[least] += sourceBytes[source];
  }
  for (std::vector<std::size_t>& part : cut) std::sort(part.begin(), part.end());
  // Just a call without sources leaves an empty part; its result is then empty.
  std::erase_if(cut, [](const std::vector<std::size_t>& part) { return part.empty(); });
  // Comparing whole parts orders them by first source, as no source is in two parts.
  std::sort(cut.begin(), cut.end());
  return cut;
}

std::vector<std::vector<std::vector<std::size_t>>> split(const std::vector<Call>& calls, std::size_t atOnce) {
  const std::vector<std::size_t> count = counts(calls, atOnce);
  std::vector<std::vector<std::vector<std::size_t>>> all;
  for (std::size_t i = 0; i < calls.size(); ++i) all.push_back(cut(calls[i].sourceBytes, count[i]));
  return all;
}

}  // namespace parts
