#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

// Which calls may start in the memory there is: a call starts only while
// the peaks expected of the calls running and its own fit in the limit, and
// one call always runs, however large. A call's expected peak is asked
// anew at every decision, so that what a build measures of its first calls
// bounds the calls that follow, the running ones included.
namespace memory_gate {

// The message for a memory value that is no size.
std::string sizeError(std::string_view value);

// A whole number of MiB, rounded up, as the lines that name memory show it.
std::uint64_t mebibytes(std::uint64_t bytes);

class Gate {
 public:
  // limit: what the calls running at once may be expected to take, in
  // bytes. expected: the peak expected of the call of a tag, nothing when
  // none is known (it then counts as none).
  Gate(std::uint64_t limit, std::function<std::optional<std::uint64_t>(std::size_t tag)> expected);

  struct Decision {
    bool starts = true;
    std::uint64_t need = 0;  // the call's expected peak
    std::uint64_t free = 0;  // the limit less the peaks expected of the calls running
  };
  // Whether the call of the tag may start now.
  Decision decide(std::size_t tag) const;

  // A call that started, and one that ended.
  void started(std::size_t tag);
  void ended(std::size_t tag);

 private:
  std::uint64_t limit_;
  std::function<std::optional<std::uint64_t>(std::size_t tag)> expected_;
  std::vector<std::size_t> running_;
};

}  // namespace memory_gate
