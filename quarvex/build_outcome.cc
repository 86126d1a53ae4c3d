/*
 * Judges how a compiler process ended: one function gives the verdict, the other the line to show
 * for it, and neither keeps any state.
 */
#include "build_outcome.h"

bool buildFailed(platform::RunEnding ending, int status) {
  return ending != platform::RunEnding::exited || status != 0;
}

std::string buildFailedLine(platform::RunEnding ending, int status) {
  switch (ending) {
    case platform::RunEnding::exited:
      return "Build failed: the compiler exited with status " + std::to_string(status);
    case platform::RunEnding::notStarted:
      return "Build failed: the compiler could not be started";
    case platform::RunEnding::timedOut:
      return "Build failed: the compiler did not end in time";
    case platform::RunEnding::interrupted:
      return "Build interrupted";
  }
  // Reached only for an ending that no case above names.
  return "Build failed";
}
