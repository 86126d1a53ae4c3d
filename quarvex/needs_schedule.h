#pragma once

#include <cstddef>
#include <optional>
#include <vector>

// When the needed builds of a run may start, side by side, and when the
// lines of each may be shown: a build starts once every build it needs,
// directly or not, has ended well, and its lines, held until it ends, are
// shown in the order of the files, whatever the order the builds end in.
// Pure: the caller starts the builds and shows their lines.
namespace needs_schedule {

class Schedule {
 public:
  // needs[i]: the files that file i needs directly, each of them before i,
  // in the order that builds one after the other take (needs::order).
  explicit Schedule(std::vector<std::vector<std::size_t>> needs);

  // The first file in order that may start now: not started, every file it
  // needs built, and no build failed. None when none may.
  std::optional<std::size_t> next() const;

  // The file's build has started.
  void start(std::size_t file);

  // A started build has ended, well or not. The files whose lines are due
  // now, in order: those ended and not yet shown that no earlier file still
  // keeps waiting, an earlier file keeping them until it has ended or,
  // once a build has failed, when it never started (nothing starts then).
  std::vector<std::size_t> end(std::size_t file, bool built);

  // Whether a build runs.
  bool running() const { return running_ > 0; }

 private:
  enum class State { waiting, running, built, failed };

  std::vector<std::vector<std::size_t>> needs_;
  std::vector<State> states_;
  std::size_t running_ = 0;
  bool failed_ = false;
  // The files before it are shown, or will never be.
  std::size_t shown_ = 0;
};

}  // namespace needs_schedule
