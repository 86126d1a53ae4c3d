#pragma once

// The program's exit statuses, so that scripts can tell the endings apart.
namespace exit_status {
inline constexpr int kBuilt = 0;           // the compiler ran and exited with 0
inline constexpr int kShown = 0;           // help or version shown
inline constexpr int kUnhandledError = 1;  // "Error: " + message
inline constexpr int kUsage = 2;           // usage shown, or the configuration file is missing
inline constexpr int kStoppedEarly = 3;    // configuration, compiler search or sources failed
inline constexpr int kBuildFailed = 4;     // compiler not started, not ended in time, or non-zero
}  // namespace exit_status
