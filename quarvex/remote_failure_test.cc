/*
 * Checks the round trip through write and read, the time window of secondsAgo, the wording of
 * notice and the naming by fileName. The current time is passed in as a plain number, so no test
 * waits or reads a clock.
 */
#include "remote_failure.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace {

using remote_failure::Failure;

TEST(RemoteFailureTest, ReadsWhatItWroteAndNothingElse) {
  const Failure failure{"https://cache.example.com/team", "no answer within 10 s", 1767355200};
  const std::string text = remote_failure::write(failure);
  EXPECT_EQ(remote_failure::read(text), failure);
  EXPECT_EQ(remote_failure::read(text.substr(0, text.size() - 1)), std::nullopt);
  std::string altered = text;
  // Makes "10 s" into "90 s": the length stays the same, so read must notice the changed content
  // itself.
  altered[altered.find("10 s")] = '9';
  EXPECT_EQ(remote_failure::read(altered), std::nullopt);
  EXPECT_EQ(remote_failure::read(""), std::nullopt);
}

TEST(RemoteFailureTest, HoldsTheServerOffForFiveMinutesOfTheSameServerOnly) {
  const Failure failure{"http://cache:8080", "500 Internal Server Error", 1000};
  struct Case {
    std::string url;
    std::int64_t now;
    std::optional<std::int64_t> ago;
  };
  // The failure is at 1000 and holds for 300 seconds: 1299 gives 299, while 1300 gives 300, which
  // is no longer under the limit.
  const Case cases[] = {
      {"http://cache:8080", 1000, 0},
      {"http://cache:8080", 1042, 42},
      {"http://cache:8080", 1299, 299},
      {"http://cache:8080", 1300, std::nullopt},
      {"http://cache:8080", 99999, std::nullopt},
      // A clock set back, or another machine's ahead: asked again.
      {"http://cache:8080", 999, std::nullopt},
      {"http://cache:8080/other", 1042, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(remote_failure::secondsAgo(failure, c.url, c.now), c.ago) << c.url << " at " << c.now;
  }
  EXPECT_EQ(remote_failure::notice(failure, 42),
            "remotecache http://cache:8080: 500 Internal Server Error 42 s ago; going on without it");
}

TEST(RemoteFailureTest, NamesOneFilePerServer) {
  const std::string name = remote_failure::fileName("http://cache:8080");
  EXPECT_EQ(name.size(), std::string("remote-").size() + 16);
  // With position 0, rfind can match only at the very start.
  EXPECT_EQ(name.rfind("remote-", 0), 0u);
  EXPECT_EQ(name, remote_failure::fileName("http://cache:8080"));
  // A different port alone makes another server.
  EXPECT_NE(name, remote_failure::fileName("http://cache:8081"));
}

}  // namespace
