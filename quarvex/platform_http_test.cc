/*
 * Runs one client through a fixed series of PUTs and GETs against a live server, checking that
 * error statuses come back as answers and that only a GET answered 200 yields a body.
 */
#include "platform_http.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>

#include "platform_system.h"

namespace {

// Against the test server that scripts/nginx-up starts; skipped without it.
TEST(HttpClientTest, GivesTheServersStatusAndTheBodyOfA200Only) {
  const std::optional<std::string> base = platform::getEnv("QX_TEST_HTTP");
  if (!base || base->empty()) GTEST_SKIP() << "QX_TEST_HTTP is not set: no test server (see scripts/nginx-up)";
  std::optional<platform::HttpClient> client = platform::HttpClient::open({*base, "", ""});
  // On POSIX, open gives nothing when libcurl cannot be loaded; stopping here keeps the loop from
  // dereferencing an empty optional.
  ASSERT_TRUE(client);
  std::random_device random;
  // Entries are never deleted, so a fresh name is needed for the first GET to find nothing.
  const std::string entry = "/rw/platform-" + std::to_string(random()) + std::to_string(random());
  // The explicit length keeps all five bytes; without it the string would end at the NUL, after
  // one.
  const std::string bytes("a\0\r\n\xff", 5);
  struct Step {
    bool put;
    std::string path;
    int status;
    std::string body;
  };
  // One client throughout: its kept connection carries every next request.
  const Step steps[] = {
      {false, entry, 404, ""},
      {true, entry, 201, ""},
      {true, entry, 204, ""},
      {false, entry, 200, bytes},
      {true, "/ro/x", 405, ""},
      {false, "/fail/x", 500, ""},
  };
  // Order matters: the first PUT creates the entry (201), the second replaces it (204), and the
  // GET then reads it back.
  for (const Step& step : steps) {
    SCOPED_TRACE((step.put ? "PUT " : "GET ") + step.path);
    const platform::HttpAnswer answer = step.put ? client->put(step.path, bytes) : client->get(step.path);
    EXPECT_EQ(answer.failure, platform::HttpFailure::none) << answer.detail;
    EXPECT_EQ(answer.status, step.status);
    EXPECT_EQ(answer.body, step.body);
  }
}

}  // namespace
