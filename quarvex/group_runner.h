#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "build_outcome.h"
#include "platform.h"

// Starting the calls of a build side by side: at most so many at once, no
// new one after the first that failed, and every started one waited for, so
// that its output can still be shown.
namespace group_runner {

using Ended = platform::ProcessSet::Ended;

// What starts the calls and reports their ends: the system's ProcessSet in
// the program, a stand-in in tests.
class Runner {
 public:
  virtual ~Runner() = default;
  virtual void start(std::size_t index, const std::string& commandLine) = 0;
  // Blocks until a started call has ended.
  virtual Ended wait() = 0;
  // Runs one call while no other runs, each line of its output handed to
  // onLine as soon as it is complete; what the runner has not printed
  // itself of its own lines stays in the notice. This one hands the lines
  // on once the call has ended.
  virtual Ended runLive(const std::string& commandLine, const platform::LineHandler& onLine);
};

// The system's runner.
class ProcessRunner : public Runner {
 public:
  void start(std::size_t index, const std::string& commandLine) override { set_.start(index, commandLine); }
  Ended wait() override { return set_.wait(); }
  // The lines as they come; the runner prints its own.
  Ended runLive(const std::string& commandLine, const platform::LineHandler& onLine) override;

 private:
  platform::ProcessSet set_;
};

struct Hooks {
  // Right before a call starts.
  std::function<void(std::size_t index)> starting;
  // When a call has ended, in the order they end.
  std::function<void(const Ended& ended)> ended;
};

// Whether a call's ending fails the build.
inline bool failed(const Ended& e) { return buildFailed(e.ending, e.exitStatus); }

// Runs the calls in order, at most parallel at once. The first call that
// failed, or nothing when all ended well.
std::optional<Ended> run(const std::vector<std::string>& commandLines, unsigned parallel, Runner& runner,
                         const Hooks& hooks);

}  // namespace group_runner
