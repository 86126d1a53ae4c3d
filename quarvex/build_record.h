#pragma once

#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "import_probes.h"
#include "platform_types.h"

// The record of the last good build, kept in the output directory, and its
// text form. Writer and reader live together: read(write(r)) gives back r.
namespace build_record {

// How the compiler was started: two builds with equal invocations compile the
// same files the same way.
struct Invocation {
  std::string commandLine;
  std::string responseFile;  // the response file's content; empty without one
  std::optional<std::string> lib;
  std::optional<std::string> dflags;
  std::string compiler;  // the compiler's path as the command line names it
  friend bool operator==(const Invocation&, const Invocation&) = default;
};

struct StampedFile {
  std::string path;
  platform::FileStamp stamp;
  friend bool operator==(const StampedFile&, const StampedFile&) = default;
};

struct Record {
  Invocation invocation;
  platform::FileStamp compiler;
  // Taken before the compiler started: a file with this time or a later one
  // may have changed after the compiler read it.
  std::int64_t start = 0;
  // When the stamps were taken, after the compiler ended. No write stamps a
  // file later than the moment it is queried, so a modification time well
  // past this one was set by a program (touch -d, an archive made where the
  // clock runs ahead). The largest value stands for a moment not known.
  std::int64_t taken = std::numeric_limits<std::int64_t>::max();
  std::vector<StampedFile> outputs;
  std::vector<StampedFile> inputs;
  // Where the compiler looked for modules and string imports and found
  // none: a file that appears there changes the build as an edit does.
  import_probes::Probes probes;
  friend bool operator==(const Record&, const Record&) = default;
};

// Length-prefixed fields, one per line, and a last line with a hash of all
// before it, so that a record cut short by a full disk or a kill, or zeroed
// by a crash, reads as malformed rather than as a shorter record.
std::string write(const Record& record);

// The record, or nothing when the text is not exactly what write gives.
std::optional<Record> read(std::string_view text);

}  // namespace build_record
