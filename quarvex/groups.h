#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// How the sources are split into groups that compile side by side. The rule
// looks at the source list alone, never at the number of calls allowed or at
// the machine, so that another jobs value or another machine reuses the same
// objects:
//
// - A folder whose tree holds at most kMaxGroupSize sources is never split.
// - A larger folder is split among its parts (its own files taken together,
//   and each subfolder's tree), which are spread over a binary tree by a hash
//   of their names: a node of the tree whose parts hold at most
//   kMaxGroupSize sources is one group, a larger one is halved by the next
//   bit of the hash. A part too large for a group on its own is split the
//   same way, its own files by a hash of each file's name.
//
// Whether a node is a group depends only on the sources below it, so adding
// or removing one source changes the members of its own group alone, or
// splits that group in two, or merges it with its one neighbour.
namespace groups {

// The largest group. Every call analyses again what its sources import, so
// small groups cost processor time (with 8, a binding library of 906 modules
// took three times the one call's), and large ones leave processors idle.
// 48 and 64 built fastest on 15 processors and alone stayed below the one
// call's time on two; 48 leaves more groups for machines of more processors.
inline constexpr std::size_t kMaxGroupSize = 48;

struct Group {
  // A name that stays the same as long as the members do: a hash of their
  // paths, in hexadecimal.
  std::string id;
  // Indexes into the source list, ascending, so that a group compiles its
  // sources in walk order.
  std::vector<std::size_t> members;
};

// The groups of the sources, given relative to the project folder with
// separator between their components, ordered by their first member. Every
// source is in exactly one group; no group holds more than maxSize.
std::vector<Group> split(const std::vector<std::string_view>& sources, char separator,
                         std::size_t maxSize = kMaxGroupSize);

}  // namespace groups
