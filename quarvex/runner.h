#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "build_outcome.h"
#include "platform_process.h"
#include "platform_types.h"

// Starting the calls of a build: at most so many at once, no new one after
// the first that failed, and every started one waited for, so that its
// output can still be shown.
namespace runner {

using Ended = platform::ProcessSet::Ended;

// One call: its command line and how its output goes. Collected, the output
// comes whole with its end (Ended::output); live (onLine set), each line goes
// to onLine as soon as it is complete, and the end brings no output.
struct Job {
  std::size_t tag = 0;  // what its end is known by
  std::string commandLine;
  platform::LineHandler onLine;
  // Where it runs, the program then named by its full path; the current
  // folder when empty.
  std::string folder = {};
};

// What starts the calls and reports their ends: the run's process set in
// the program, a stand-in in tests.
class Runner {
 public:
  virtual ~Runner() = default;
  virtual void start(const Job& job) = 0;
  // Blocks until a started call has ended.
  virtual Ended wait() = 0;

  // The budget of calls that the run shares with the builds that started it
  // or that it started (see platform::CallBudget): a call beside the first
  // one running takes a token, without waiting; one that ends while others
  // run gives one back. Without a shared budget any call may start.
  virtual bool takeToken() { return true; }
  virtual void giveBackToken() {}
  // Blocks until a started call has ended, or a token was taken (then
  // nothing comes back).
  virtual std::optional<Ended> waitOrTake() { return wait(); }
};

// The system's runner, over the process set that owns every child of the
// run, within the budget when one is given.
class ProcessRunner : public Runner {
 public:
  explicit ProcessRunner(platform::ProcessSet& set, platform::CallBudget* budget = nullptr)
      : set_(set), budget_(budget) {}
  void start(const Job& job) override;
  Ended wait() override { return set_.wait(); }
  bool takeToken() override { return budget_ == nullptr || budget_->tryTake(); }
  void giveBackToken() override {
    if (budget_ != nullptr) budget_->giveBack();
  }
  std::optional<Ended> waitOrTake() override {
    return budget_ == nullptr ? std::optional<Ended>(set_.wait()) : set_.waitOrTake(*budget_);
  }

 private:
  platform::ProcessSet& set_;
  platform::CallBudget* budget_;
};

// The calls of a run as they may start: in a fixed order, or each once what
// it needs has ended.
class Queue {
 public:
  virtual ~Queue() = default;
  // Whether a call may start now.
  virtual bool ready() const = 0;
  // The call that starts now; asked only when one is ready.
  virtual Job next() = 0;
};

struct Hooks {
  // Right before a call starts.
  std::function<void(std::size_t tag)> starting;
  // When a call has ended, in the order they end.
  std::function<void(const Ended& ended)> ended;
};

// Whether a call's ending fails the build.
inline bool failed(const Ended& e) { return buildFailed(e.ending, e.exitStatus); }

// Runs the queue's calls as they become ready, at most parallel at once and
// within the runner's budget, and none after the first that failed; waits
// for every call started, so that its output can still be shown. The first
// call that failed, or nothing when all ended well.
std::optional<Ended> run(Queue& queue, unsigned parallel, Runner& runner, const Hooks& hooks);

// The same for jobs that may start in their order.
std::optional<Ended> run(const std::vector<Job>& jobs, unsigned parallel, Runner& runner, const Hooks& hooks);

}  // namespace runner
