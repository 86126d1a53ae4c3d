#include "group_runner.h"

#include "text.h"

namespace group_runner {

Ended Runner::runLive(const std::string& commandLine, const platform::LineHandler& onLine) {
  start(0, commandLine);
  Ended ended = wait();
  text::LineSplitter splitter;
  const auto handOn = [&onLine](std::string_view line) { onLine(line); };
  splitter.feed(ended.output, handOn);
  splitter.finish(handOn);
  ended.output.clear();
  return ended;
}

Ended ProcessRunner::runLive(const std::string& commandLine, const platform::LineHandler& onLine) {
  Ended ended;
  platform::runProcess(commandLine, onLine, &ended.exitStatus, platform::kDefaultWaitMs, &ended.ending);
  return ended;
}

std::optional<Ended> run(const std::vector<std::string>& commandLines, unsigned parallel, Runner& runner,
                         const Hooks& hooks) {
  if (parallel == 0) parallel = 1;
  std::optional<Ended> firstFailure;
  std::size_t next = 0;
  std::size_t running = 0;
  for (;;) {
    while (!firstFailure && next < commandLines.size() && running < parallel) {
      if (hooks.starting) hooks.starting(next);
      runner.start(next, commandLines[next]);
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

}  // namespace group_runner
