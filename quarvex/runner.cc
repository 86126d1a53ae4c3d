#include "runner.h"

namespace runner {

void ProcessRunner::start(const Job& job) {
  if (job.onLine) {
    set_.startLive(job.tag, job.commandLine, job.onLine);
  } else {
    set_.start(job.tag, job.commandLine);
  }
}

std::optional<Ended> run(const std::vector<Job>& jobs, unsigned parallel, Runner& runner, const Hooks& hooks) {
  return run(jobs, parallel, runner, hooks, nullptr);
}

std::optional<Ended> run(const std::vector<Job>& jobs, unsigned parallel, Runner& runner, const Hooks& hooks,
                         const std::function<bool(std::size_t tag)>& mayStart) {
  if (parallel == 0) parallel = 1;
  std::optional<Ended> firstFailure;
  std::size_t next = 0;
  std::size_t running = 0;
  for (;;) {
    while (!firstFailure && next < jobs.size() && running < parallel) {
      if (running > 0 && mayStart && !mayStart(jobs[next].tag)) break;
      if (hooks.starting) hooks.starting(jobs[next].tag);
      runner.start(jobs[next]);
      ++next;
      ++running;
    }
    if (running == 0) break;
    Ended ended = runner.wait();
    --running;
    if (!firstFailure && failed(ended)) {
      firstFailure = ended;
      firstFailure->output.clear();
    }
    if (hooks.ended) hooks.ended(ended);
  }
  return firstFailure;
}

}  // namespace runner
