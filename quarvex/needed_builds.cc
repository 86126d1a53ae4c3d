#include "needed_builds.h"

#include <cstddef>
#include <optional>
#include <string_view>
#include <utility>

#include "command_line.h"
#include "console.h"
#include "error.h"
#include "exit_status.h"
#include "needs_schedule.h"
#include "platform_files.h"
#include "platform_system.h"
#include "platform_types.h"
#include "prj_model.h"
#include "runner.h"
#include "settings.h"
#include "text.h"

namespace needed_builds {

namespace {

needs::Rules rules() { return platform::kWindowsPathRules ? needs::windowsRules() : needs::posixRules(); }

// The identity of a needed file: its canonical path, or, for an entry that
// does not resolve (a dangling link), the path itself, which its build then
// refuses as it refuses any file it cannot read.
std::optional<std::string> identify(const std::string& path) {
  if (!platform::exists(path)) return std::nullopt;
  return platform::canonicalPath(path).value_or(path);
}

// The mode variable, set while the needed builds start.
class ModeForPrograms {
 public:
  ModeForPrograms() { platform::setEnv(std::string(kModeVariable), "1"); }
  ModeForPrograms(const ModeForPrograms&) = delete;
  ModeForPrograms& operator=(const ModeForPrograms&) = delete;
  ~ModeForPrograms() {
    try {
      platform::unsetEnv(std::string(kModeVariable));
    } catch (const Error&) {
    }
  }
};

std::vector<std::vector<std::size_t>> needsOf(const std::vector<needs::Needed>& files) {
  std::vector<std::vector<std::size_t>> needs;
  for (const needs::Needed& file : files) needs.push_back(file.needs);
  return needs;
}

// The needed builds of a run, each a program of its own, started as the
// schedule lets them, each one's output held until it is shown.
class Builds : public runner::Queue {
 public:
  Builds(std::vector<needs::Needed> files, bool verbose)
      : files_(std::move(files)), schedule_(needsOf(files_)), ends_(files_.size()), verbose_(verbose) {}

  // Runs them within a budget of that many calls at once, which they share.
  int run(platform::ProcessSet& processes, unsigned calls) {
    platform::CallBudget budget = platform::CallBudget::create(calls);
    const ModeForPrograms mode;
    runner::ProcessRunner runner(processes, &budget);
    const std::optional<runner::Ended> failure =
        runner::run(*this, budget.calls(), runner, {nullptr, [this](const runner::Ended& e) { ended(e); }});
    if (!failure) return exit_status::kBuilt;
    if (platform::interrupted()) {
      console::printLine("Build interrupted");
      return exit_status::kBuildFailed;
    }
    return failure->ending == platform::RunEnding::exited ? failure->exitStatus : exit_status::kBuildFailed;
  }

  bool ready() const override { return schedule_.next().has_value(); }

  // `quarvex <name>` in the folder of the file, with --verbose when this run
  // has it.
  runner::Job next() override {
    const std::size_t file = *schedule_.next();
    schedule_.start(file);
    needs::Place place = needs::placeOf(files_[file].item.path, rules());
    std::string commandLine = quoteArgument(platform::programPath());
    commandLine.append(" ").append(quoteArgument(place.name));
    if (verbose_) commandLine.append(" --verbose");
    return {file, std::move(commandLine), nullptr, std::move(place.folder)};
  }

 private:
  void ended(const runner::Ended& e) {
    ends_[e.tag] = e;
    for (const std::size_t file : schedule_.end(e.tag, !runner::failed(e))) show(file);
  }

  // A build's lines, after the one that names it as the first file to need
  // it names it; nothing of one stopped part way, whose lines are not the
  // whole of it.
  void show(std::size_t file) {
    const runner::Ended ended = std::move(*ends_[file]);
    ends_[file].reset();
    if (ended.ending == platform::RunEnding::interrupted) return;
    console::printLine(needs::buildingLine(files_[file].item.written));
    // Line by line, so that each gets this console's line end.
    text::LineSplitter lines;
    const auto print = [](std::string_view line) { console::printLine(line); };
    lines.feed(ended.output, print);
    lines.finish(print);
    if (!ended.notice.empty()) console::printLine(ended.notice);
    console::flush();
  }

  std::vector<needs::Needed> files_;
  needs_schedule::Schedule schedule_;
  std::vector<std::optional<runner::Ended>> ends_;  // ended, not yet shown
  bool verbose_;
};

}  // namespace

std::optional<AsNeeded> asNeeded() {
  const std::string name(kModeVariable);
  if (!platform::getEnv(name)) return std::nullopt;
  platform::unsetEnv(name);
  return AsNeeded{platform::CallBudget::join()};
}

std::vector<needs::Item> neededFiles(const std::string& path) {
  // Its run starts there, and takes the folder's name as the system gives it.
  const std::string start = needs::placeOf(path, rules()).folder;
  Settings s;
  s.workDir = platform::canonicalPath(start).value_or(start);
  if (!settings::load(s, path, settings::Mode::ahead)) return {};
  std::vector<needs::Item> files;
  for (const std::string& item : s.needs) files.push_back({needs::join(s.workDir, item, rules()), item});
  return files;
}

int buildFirst(const PrjModel& model, const std::string& configFile, const std::string& startDir,
               platform::ProcessSet& processes) {
  const std::vector<std::string>& needed = model.settings.needs;
  if (needed.empty()) return exit_status::kBuilt;
  std::vector<needs::Item> items;
  for (const std::string& item : needed) items.push_back({needs::join(model.settings.workDir, item, rules()), item});
  const std::string self = needs::join(startDir, configFile, rules());
  needs::Order order = needs::order(identify(self).value_or(self), items, {identify, neededFiles});
  if (order.trouble) {
    console::printLine(*order.trouble);
    return exit_status::kStoppedEarly;
  }
  // The run has refused any other jobs value before.
  const unsigned jobs = model.settings.jobs.value_or(1);
  return Builds(std::move(order.files), model.verbose).run(processes, jobs == 0 ? platform::processorCount() : jobs);
}

}  // namespace needed_builds
