#pragma once

#include <string>

#include "platform_types.h"

// What the end of a compiler call means for the build, apart from the runner
// that reports it, so that a build of one call and one of several word their
// failures alike.

// Whether the call failed the build: it did not start, did not end in time,
// was interrupted, or ended with a status other than 0.
bool buildFailed(platform::RunEnding ending, int status);

// The line that says how a failed call failed the build; status counts only
// for a call that ended. An interrupted call's is the run's own line,
// "Build interrupted".
std::string buildFailedLine(platform::RunEnding ending, int status);
