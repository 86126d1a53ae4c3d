#pragma once

#include <cstdint>
#include <optional>
#include <vector>

#include "platform_types.h"

// An input saved in the same tick of the file system's clock as the build's
// start (a generator, or a script that writes a source and builds at once)
// cannot be told from one changed while the compiler ran, so the next run
// would build again. Before the compiler starts, the run therefore waits
// until a file written then is stamped later than every input it knows: the
// start, taken after that, is later than all of them. On ext4 and NTFS that
// is a few milliseconds at most, and only when an input is that recent; a
// file system that stamps in seconds, or an input stamped in the future,
// would keep the run waiting, so the wait is bounded and the run then starts
// as it would have without it. These are the decisions, without a clock.
namespace settle {

// The longest wait, in file-system time units.
inline constexpr std::int64_t kLimit = platform::kTicksPerSecond / 10;

enum class Step {
  start,        // every input is older than a file written now
  wait,         // the clock may pass them soon: look again a little later
  startAnyway,  // it will not within the limit
};

// newest: the latest modification or change time of the inputs (nothing when
// none is a file); stampNow: the time that a file written now gets (nothing
// when that cannot be told); waited: the time since the first look. All in
// file-system time units.
Step next(std::optional<std::int64_t> newest, std::optional<std::int64_t> stampNow, std::int64_t waited,
          std::int64_t limit = kLimit);

// The latest modification or change time among the files that a query gave.
std::optional<std::int64_t> newest(const std::vector<std::optional<platform::FileInfo>>& infos);

// The same, with each modification time at or past `future` left out: set by
// a program, it says nothing of when the file was written, and no record
// judges the file by it (up_to_date::settledBefore), so the run neither waits
// for it nor gives up waiting for the others because of it.
std::optional<std::int64_t> newest(const std::vector<std::optional<platform::FileInfo>>& infos,
                                   std::int64_t future);

}  // namespace settle
