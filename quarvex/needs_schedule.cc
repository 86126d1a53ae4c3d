/*
 * Holds a state for each file and a cursor over the files shown. The caller takes a file from
 * next, reports it with start, and later with end; next changes nothing, so it gives the same file
 * again until start is called. end moves the cursor forward only, so no file is due twice.
 */
#include "needs_schedule.h"

#include <algorithm>
#include <utility>

#include "error.h"

namespace needs_schedule {

Schedule::Schedule(std::vector<std::vector<std::size_t>> needs)
    : needs_(std::move(needs)), states_(needs_.size(), State::waiting) {}

std::optional<std::size_t> Schedule::next() const {
  if (failed_) return std::nullopt;
  for (std::size_t file = 0; file < states_.size(); ++file) {
    if (states_[file] != State::waiting) continue;
    const std::vector<std::size_t>& needed = needs_[file];
    if (std::all_of(needed.begin(), needed.end(), [this](std::size_t n) { return states_[n] == State::built; })) {
      return file;
    }
  }
  return std::nullopt;
}

void Schedule::start(std::size_t file) {
  if (states_.at(file) != State::waiting) throw Error("needed build started twice");
  states_[file] = State::running;
  ++running_;
}

std::vector<std::size_t> Schedule::end(std::size_t file, bool built) {
  if (states_.at(file) != State::running) throw Error("needed build ended without a start");
  states_[file] = built ? State::built : State::failed;
  --running_;
  if (!built) failed_ = true;
  std::vector<std::size_t> due;
  // With 1 failed, 2 waiting and 3 built, the cursor stops at 0 while that one runs; when 0 ends,
  // 0, 1 and 3 are due and 2 is skipped.
  for (; shown_ < states_.size(); ++shown_) {
    const State state = states_[shown_];
    if (state == State::built || state == State::failed) {
      due.push_back(shown_);
    } else if (state == State::running || !failed_) {
      break;
    }
  }
  return due;
}

}  // namespace needs_schedule
