/*
 * Runs the calls of a queue in one loop that starts as many as the limit, the budget and the
 * absence of a failure allow, then waits for one to end. While calls run, the run holds one token
 * fewer than it has calls. A failure only stops new starts; the loop goes on until nothing is
 * running.
 */
#include "runner.h"

namespace runner {

namespace {

// The jobs of a list, one after the other.
class InOrder : public Queue {
 public:
  // Only a reference is kept, so the list must outlive the queue.
  explicit InOrder(const std::vector<Job>& jobs) : jobs_(jobs) {}
  bool ready() const override { return next_ < jobs_.size(); }
  Job next() override { return jobs_[next_++]; }

 private:
  const std::vector<Job>& jobs_;
  std::size_t next_ = 0;
};

// The tokens that the calls running beside the first hold, given back
// however the run ends.
class Tokens {
 public:
  explicit Tokens(Runner& runner) : runner_(runner) {}
  Tokens(const Tokens&) = delete;
  Tokens& operator=(const Tokens&) = delete;
  ~Tokens() {
    for (; held_ > 0; --held_) runner_.giveBackToken();
  }
  void took() { ++held_; }
  void giveBack() {
    --held_;
    runner_.giveBackToken();
  }

 private:
  Runner& runner_;
  std::size_t held_ = 0;
};

}  // namespace

void ProcessRunner::start(const Job& job) {
  if (job.onLine) {
    set_.startLive(job.tag, job.commandLine, job.onLine);
  } else {
    set_.start(job.tag, job.commandLine, platform::kDefaultWaitMs, job.folder);
  }
}

std::optional<Ended> run(Queue& queue, unsigned parallel, Runner& runner, const Hooks& hooks) {
  // With a limit of 0 nothing would start, and the run would look like a success.
  if (parallel == 0) parallel = 1;
  std::optional<Ended> firstFailure;
  std::size_t running = 0;
  Tokens tokens(runner);
  const auto startNext = [&] {
    const Job job = queue.next();
    if (hooks.starting) hooks.starting(job.tag);
    runner.start(job);
    ++running;
  };
  const auto mayStartMore = [&] { return !firstFailure && running < parallel && queue.ready(); };
  for (;;) {
    // The first call running is this run's own; each one beside it needs a
    // token.
    while (mayStartMore()) {
      if (running > 0) {
        if (!runner.takeToken()) break;
        tokens.took();
      }
      startNext();
    }
    if (running == 0) break;
    std::optional<Ended> ended;
    // Another call could still start here only because no token was free, so the wait ends on
    // either event.
    if (mayStartMore()) {
      ended = runner.waitOrTake();
      if (!ended) {
        tokens.took();
        startNext();
        continue;
      }
    } else {
      ended = runner.wait();
    }
    --running;
    // Three running calls hold two tokens: the first two ends give one back each, the last none.
    if (running > 0) tokens.giveBack();
    if (!firstFailure && failed(*ended)) {
      firstFailure = *ended;
      // Only the returned copy loses its output; the hook below still gets it.
      firstFailure->output.clear();
    }
    if (hooks.ended) hooks.ended(*ended);
  }
  return firstFailure;
}

std::optional<Ended> run(const std::vector<Job>& jobs, unsigned parallel, Runner& runner, const Hooks& hooks) {
  InOrder queue(jobs);
  return run(queue, parallel, runner, hooks);
}

}  // namespace runner
