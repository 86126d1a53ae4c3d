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
};

// What starts the calls and reports their ends: the run's process set in
// the program, a stand-in in tests.
class Runner {
 public:
  virtual ~Runner() = default;
  virtual void start(const Job& job) = 0;
  // Blocks until a started call has ended.
  virtual Ended wait() = 0;
};

// The system's runner, over the process set that owns every child of the
// run.
class ProcessRunner : public Runner {
 public:
  explicit ProcessRunner(platform::ProcessSet& set) : set_(set) {}
  void start(const Job& job) override;
  Ended wait() override { return set_.wait(); }

 private:
  platform::ProcessSet& set_;
};

struct Hooks {
  // Right before a call starts.
  std::function<void(std::size_t tag)> starting;
  // When a call has ended, in the order they end.
  std::function<void(const Ended& ended)> ended;
};

// Whether a call's ending fails the build.
inline bool failed(const Ended& e) { return buildFailed(e.ending, e.exitStatus); }

// Runs the jobs in order, at most parallel at once. The first call that failed, or nothing when all ended well.
std::optional<Ended> run(const std::vector<Job>& jobs, unsigned parallel, Runner& runner, const Hooks& hooks);

}  // namespace runner
