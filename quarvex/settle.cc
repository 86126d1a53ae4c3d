#include "settle.h"

#include <algorithm>
#include <limits>

namespace settle {

Step next(std::optional<std::int64_t> newest, std::optional<std::int64_t> stampNow, std::int64_t waited,
          std::int64_t limit) {
  if (!newest) return Step::start;
  if (!stampNow) return Step::startAnyway;
  if (*stampNow > *newest) return Step::start;
  // A clock that has this far to go cannot pass the inputs in the time left.
  const std::int64_t left = limit - waited;
  if (left <= 0 || *newest - *stampNow >= left) return Step::startAnyway;
  return Step::wait;
}

std::optional<std::int64_t> newest(const std::vector<std::optional<platform::FileInfo>>& infos) {
  return newest(infos, std::numeric_limits<std::int64_t>::max());
}

std::optional<std::int64_t> newest(const std::vector<std::optional<platform::FileInfo>>& infos,
                                   std::int64_t future) {
  std::optional<std::int64_t> latest;
  for (const std::optional<platform::FileInfo>& info : infos) {
    if (!info || info->kind != platform::FileInfo::Kind::file) continue;
    const platform::FileStamp& stamp = info->stamp;
    const std::int64_t time = stamp.time < future ? std::max(stamp.time, stamp.changeTime) : stamp.changeTime;
    if (!latest || time > *latest) latest = time;
  }
  return latest;
}

}  // namespace settle
