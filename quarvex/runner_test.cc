#include "runner.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <optional>
#include <string>
#include <vector>

namespace {

using platform::RunEnding;

// Calls that end in the order they started, each as its command line says:
// "ok", "fail" (status 1), "unstartable", "slow" or "interrupted".
class FakeRunner : public runner::Runner {
 public:
  void start(const runner::Job& job) override {
    started.push_back(job.tag);
    running.push_back({job.tag, job.commandLine});
    mostAtOnce = std::max(mostAtOnce, running.size());
  }
  runner::Ended wait() override {
    const auto [index, line] = running.front();
    running.pop_front();
    runner::Ended e;
    e.tag = index;
    e.output = "out of " + line;
    if (line == "fail") {
      e.ending = RunEnding::exited;
      e.exitStatus = 1;
    } else if (line == "unstartable") {
      e.ending = RunEnding::notStarted;
    } else if (line == "slow") {
      e.ending = RunEnding::timedOut;
    } else if (line == "interrupted") {
      e.ending = RunEnding::interrupted;
    } else {
      e.ending = RunEnding::exited;
    }
    return e;
  }

  std::vector<std::size_t> started;
  std::deque<std::pair<std::size_t, std::string>> running;
  std::size_t mostAtOnce = 0;
};

std::vector<runner::Job> jobsOf(const std::vector<std::string>& commandLines) {
  std::vector<runner::Job> jobs;
  for (const std::string& line : commandLines) jobs.push_back({jobs.size(), line, nullptr});
  return jobs;
}

TEST(RunnerTest, RunsEveryCallAtMostSoManyAtOnce) {
  for (const unsigned parallel : {0u, 1u, 3u, 10u}) {
    FakeRunner fake;
    std::vector<std::size_t> starting;
    std::vector<std::size_t> ended;
    const std::vector<std::string> calls(7, "ok");
    const auto failure = runner::run(
        jobsOf(calls), parallel, fake,
        {[&](std::size_t i) { starting.push_back(i); }, [&](const runner::Ended& e) { ended.push_back(e.tag); }});
    EXPECT_FALSE(failure);
    EXPECT_EQ(fake.started, (std::vector<std::size_t>{0, 1, 2, 3, 4, 5, 6}));
    EXPECT_EQ(starting, fake.started);
    EXPECT_EQ(ended.size(), 7u);
    EXPECT_EQ(fake.mostAtOnce, std::min<std::size_t>(std::max(parallel, 1u), 7));
  }
}

TEST(RunnerTest, StartsNothingAfterAFailureAndWaitsForTheRunningCalls) {
  for (const char* failure : {"fail", "unstartable", "slow", "interrupted"}) {
    FakeRunner fake;
    std::vector<std::string> outputs;
    const std::vector<std::string> calls = {failure, "ok", "fail", "ok", "ok"};
    const auto first = runner::run(jobsOf(calls), 3, fake,
                                         {nullptr, [&](const runner::Ended& e) { outputs.push_back(e.output); }});
    // Three started at once; the first failed before any other ended, so no
    // further call was started, the other two were still waited for, and the
    // failure reported is the first.
    EXPECT_EQ(fake.started, (std::vector<std::size_t>{0, 1, 2})) << failure;
    EXPECT_EQ(outputs, (std::vector<std::string>{std::string("out of ") + failure, "out of ok", "out of fail"}));
    ASSERT_TRUE(first);
    EXPECT_EQ(first->tag, 0u);
  }
}

// The same, within a budget: tokens free now, and tokens that others give
// back while this run waits, which its wait then takes.
class BudgetedRunner : public FakeRunner {
 public:
  BudgetedRunner(int tokens, int comingBack) : free(tokens), arrivals(comingBack) {}
  bool takeToken() override {
    if (free == 0) return false;
    --free;
    return true;
  }
  void giveBackToken() override { ++free; }
  std::optional<runner::Ended> waitOrTake() override {
    if (arrivals == 0) return wait();
    --arrivals;
    return std::nullopt;
  }

  int free;
  int arrivals;
};

TEST(RunnerTest, RunsACallBesideTheFirstOnlyWithATokenAndGivesEveryTokenBack) {
  struct Case {
    int tokens;
    int arrivals;
    unsigned parallel;
    std::vector<std::string> calls;
    std::size_t mostAtOnce;
  };
  const std::vector<Case> cases = {
      {0, 0, 4, std::vector<std::string>(5, "ok"), 1},
      {2, 0, 4, std::vector<std::string>(5, "ok"), 3},
      // Its own bound holds within the budget.
      {5, 0, 2, std::vector<std::string>(5, "ok"), 2},
      {0, 2, 4, std::vector<std::string>(5, "ok"), 3},
      {2, 0, 4, {"fail", "ok", "ok", "ok"}, 3},
  };
  for (const Case& c : cases) {
    BudgetedRunner fake(c.tokens, c.arrivals);
    runner::run(jobsOf(c.calls), c.parallel, fake, {});
    EXPECT_EQ(fake.mostAtOnce, c.mostAtOnce) << c.tokens << " " << c.arrivals;
    // What it took, it gave back, the tokens its waits took as well.
    EXPECT_EQ(fake.free, c.tokens + c.arrivals);
    EXPECT_EQ(fake.arrivals, 0);
  }
}

}  // namespace
