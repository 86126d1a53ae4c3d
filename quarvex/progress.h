#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "platform_types.h"

// Every line a build prints about its calls, worded in one place.
namespace progress {

// A file that a response file has no form for: its line and the failed line.
void cannotCarry(std::string_view path);

// A file the build could not write before any call started (a response
// file): the error's message and the failed line.
void notWritten(std::string_view message);

// No call runs: every record holds.
void nothingChanged();

// Before the groups' calls start, with a cache: how many of those to build
// it had.
void cacheFound(std::size_t found, std::size_t groups, std::string_view folder);

// Before the groups' calls start: how many, and how many at a time.
void compiling(std::size_t calls, std::size_t atOnce);

// The line before a call's output: "[k/T] label", with " (from the cache)"
// for a group whose result the cache had.
void header(std::size_t ended, std::size_t total, std::string_view label, bool fromCache = false);

// The line before the output of a group compiled in parts: "[k/T] label
// (in <p> parts)".
void headerOfParts(std::size_t ended, std::size_t total, std::string_view label, std::size_t parts);

// A call held back while the calls running take the memory there is (in
// MiB, rounded up): "<label>: waits for memory (<need>M needed, <free>M
// free)".
void waitsForMemory(std::string_view label, std::uint64_t need, std::uint64_t free);

// A call's output, collected while it ran, through the line filter, and the
// runner's own line about it, if any.
void collected(std::string_view output, std::string_view notice);

// After a failed call's output, which call it was: its command line, with
// its response file named as it stands there.
void failedCall(std::string_view commandLine);

// How a failed call failed the build.
void failed(platform::RunEnding ending, int status);

}  // namespace progress
