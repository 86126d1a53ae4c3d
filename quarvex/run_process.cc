#include "console.h"
#include "platform.h"

// The one call's program, run as a set of one in live mode, so that both
// backends start, stop and interrupt every child in one place.
namespace platform {

bool runProcess(std::string_view commandLine, const LineHandler& onLine, int* exitStatus, unsigned waitMs,
                RunEnding* ending) {
  RunEnding unused;
  RunEnding& endedAs = ending != nullptr ? *ending : unused;
  endedAs = RunEnding::notStarted;
  ProcessSet set;
  set.startLive(0, commandLine, onLine, waitMs);
  const ProcessSet::Ended done = set.wait();
  if (!done.notice.empty()) console::printLine(done.notice);
  endedAs = done.ending;
  const bool ended = done.ending == RunEnding::exited;
  if (ended && exitStatus != nullptr) *exitStatus = done.exitStatus;
  return ended;
}

}  // namespace platform
