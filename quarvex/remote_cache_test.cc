#include "remote_cache.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#include "test_http_server.h"  // before <windows.h>, which winsock2.h must precede

#ifdef _WIN32
#include <windows.h>
#else
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

#include "error.h"
#include "platform_files.h"
#include "platform_http.h"
#include "platform_process.h"
#include "platform_system.h"
#include "platform_types.h"
#include "remote_failure.h"
#include "test_folder.h"
#include "test_interrupt.h"

namespace {

using platform::HttpAnswer;
using platform::HttpFailure;
using remote_cache::Method;
using remote_cache::RemoteCache;

TEST(RemoteCacheSettingTest, TakesTheValueApart) {
  struct Case {
    std::string_view value;
    std::string url;
    std::string user;
    std::string password;
    bool readOnly;
  };
  const Case cases[] = {
      {"http://cache:8080", "http://cache:8080", "", "", false},
      {"https://cache.example/team/|read-only", "https://cache.example/team", "", "", true},
      {"HTTPS://Cache.Example//", "https://Cache.Example", "", "", false},
      // Percent escapes undone in the user information only.
      {"http://ci-bot:pa%3Ass%40w%2Frd%2542@cache:1/a%20b", "http://cache:1/a%20b", "ci-bot", "pa:ss@w/rd%42", false},
      {"http://u:p:q@cache", "http://cache", "u", "p:q", false},
      {"http://user@[::1]:9090/|read-only", "http://[::1]:9090", "user", "", true},
      {"http://:%41@cache", "http://cache", "", "A", false},
      // A '|' in the user information is the password's; |read-only counts
      // only as the value's very end.
      {"https://ci:Xk9|q2Zr@cache.example.com", "https://cache.example.com", "ci", "Xk9|q2Zr", false},
      {"https://ci:Xk9|q2Zr@cache.example.com|read-only", "https://cache.example.com", "ci", "Xk9|q2Zr", true},
      {"http://c|i:a|read-only@cache", "http://cache", "c|i", "a|read-only", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const remote_cache::Parsed parsed = remote_cache::parse(c.value);
    ASSERT_TRUE(parsed.setting) << parsed.notice;
    EXPECT_EQ(parsed.notice, "");
    EXPECT_EQ(parsed.setting->server.url, c.url);
    EXPECT_EQ(parsed.setting->server.user, c.user);
    EXPECT_EQ(parsed.setting->server.password, c.password);
    EXPECT_EQ(parsed.setting->readOnly, c.readOnly);
  }
  for (const std::string_view none : {"", "off"}) {
    const remote_cache::Parsed parsed = remote_cache::parse(none);
    EXPECT_FALSE(parsed.setting) << none;
    EXPECT_EQ(parsed.notice, "") << none;
  }
}

TEST(RemoteCacheSettingTest, AValueThatIsNoUsableURLGivesItsLineWithoutThePassword) {
  struct Case {
    std::string_view value;
    std::string shown;
    std::string reason;
  };
  const std::string scheme = "not an http:// or https:// URL";
  const std::string port = "the port must be a number from 1 to 65535";
  const std::string query = "holds a query or a fragment ('?' or '#')";
  const Case cases[] = {
      {"cache:8080", "cache:8080", scheme},
      {"u:secret@cache:8080", "cache:8080", scheme},
      {"ftp://u:secret@cache/x", "ftp://cache/x", scheme},
      {"http://u:secret@cache|readonly", "http://cache|readonly", "unknown option '|readonly' (only |read-only)"},
      {"https://u:secret@cache|read-only|x", "https://cache|read-only|x",
       "unknown option '|read-only|x' (only |read-only)"},
      // A '/' in a password ends the host early.
      {"http://u:se/cret@cache", "http://cache", "holds an '@' after the host (in a password: %40)"},
      {"http://u:se%zzcret@cache", "http://cache", "bad percent escape in the user name or password"},
      {"http://u:secret%00@cache", "http://cache", "bad percent escape in the user name or password"},
      {"http://u:secret%4@cache", "http://cache", "bad percent escape in the user name or password"},
      {"http://cache:0", "http://cache:0", port},
      {"http://cache:65536", "http://cache:65536", port},
      {"http://cache:", "http://cache:", port},
      {"http://cache:8o8o", "http://cache:8o8o", port},
      {"http://", "http://", "no host"},
      {"http://u:secret@:8080/x", "http://:8080/x", "no host"},
      {"http://cache/x?team=a", "http://cache/x?team=a", query},
      {"http://cache/x#a", "http://cache/x#a", query},
      {"http://u:secret@cache/a b", "http://cache/a b", "holds a blank or a control character"},
      {"https://u:secret|x@cache|readonly", "https://cache|readonly", "unknown option '|readonly' (only |read-only)"},
      {"https://u:secret|x@cache|read-only ", "https://cache|read-only ",
       "unknown option '|read-only ' (only |read-only)"},
      {"https://u:secret|x@ca che|read-only", "https://ca che|read-only", "holds a blank or a control character"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.value);
    const remote_cache::Parsed parsed = remote_cache::parse(c.value);
    EXPECT_FALSE(parsed.setting);
    EXPECT_EQ(parsed.notice, "remotecache " + c.shown + ": " + c.reason + "; going on without it");
    EXPECT_EQ(parsed.notice.find("secret"), std::string::npos);
  }
}

TEST(RemoteCacheSettingTest, TheLineComesBeforeTheVariable) {
  using Value = std::optional<std::string>;
  struct Case {
    Value line;
    Value variable;
    Value chosen;
  };
  const Case cases[] = {
      {"http://a", "http://b", "http://a"},
      // An empty line turns off what the variable says.
      {"", "http://b", ""},
      {std::nullopt, "http://b", "http://b"},
      {std::nullopt, "", std::nullopt},
      {std::nullopt, std::nullopt, std::nullopt},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(remote_cache::chooseValue(c.line, c.variable), c.chosen)
        << c.line.value_or("(no line)") << " / " << c.variable.value_or("(no variable)");
  }
}

TEST(RemoteCacheReasonTest, NamesEachFailure) {
  struct Case {
    Method method;
    HttpAnswer answer;
    std::optional<std::string> reason;
  };
  const platform::HttpLimits limits{2000, 10000};
  const auto status = [](int code) { return HttpAnswer{code, {}, HttpFailure::none, {}}; };
  const auto failure = [](HttpFailure kind, std::string detail = {}) { return HttpAnswer{0, {}, kind, detail}; };
  const Case cases[] = {
      {Method::get, status(200), std::nullopt},
      {Method::get, status(404), std::nullopt},
      {Method::get, status(204), "204 No Content"},
      {Method::get, status(401), "401 Unauthorized"},
      {Method::get, status(403), "403 Forbidden"},
      {Method::get, status(302), "302 Found"},
      {Method::get, status(500), "500 Internal Server Error"},
      {Method::get, status(599), "HTTP status 599"},
      {Method::put, status(201), std::nullopt},
      {Method::put, status(204), std::nullopt},
      {Method::put, status(299), std::nullopt},
      {Method::put, status(404), "404 Not Found"},
      {Method::put, status(405), "405 Method Not Allowed"},
      {Method::put, status(507), "507 Insufficient Storage"},
      {Method::get, failure(HttpFailure::noConnection), "no connection within 2 s"},
      {Method::put, failure(HttpFailure::noAnswer), "no answer within 10 s"},
      {Method::get, failure(HttpFailure::cannotConnect), "cannot connect"},
      {Method::get, failure(HttpFailure::hostNotFound), "host not found"},
      {Method::get, failure(HttpFailure::certificateNotTrusted), "certificate not trusted"},
      {Method::get, failure(HttpFailure::tlsFailed), "TLS handshake failed"},
      {Method::get, failure(HttpFailure::connectionLost), "connection lost"},
      {Method::get, failure(HttpFailure::cutShort), "answer cut short"},
      {Method::put, failure(HttpFailure::other, "WinHTTP error 12005"), "WinHTTP error 12005"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer.status);
    EXPECT_EQ(remote_cache::failureReason(c.method, c.answer, limits), c.reason);
  }
  EXPECT_EQ(remote_cache::failureReason(Method::get, failure(HttpFailure::noAnswer), {2000, 1500}),
            "no answer within 1.5 s");
}

TEST(RemoteCacheReasonTest, AHeadSaysWhetherTheServerLacksAnEntryOrEndsIt) {
  struct Case {
    int status;
    std::optional<std::string> reason;
    remote_cache::Presence presence;
  };
  using remote_cache::Presence;
  // A server that does not know HEAD cannot say: the entry goes, harmlessly.
  const Case cases[] = {
      {200, std::nullopt, Presence::has},
      {404, std::nullopt, Presence::lacks},
      {405, std::nullopt, Presence::cannotSay},
      {501, std::nullopt, Presence::cannotSay},
      {401, "401 Unauthorized", {}},
      {403, "403 Forbidden", {}},
      {500, "500 Internal Server Error", {}},
      {503, "503 Service Unavailable", {}},
      {302, "302 Found", {}},
      {204, "204 No Content", {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.status);
    const HttpAnswer answer{c.status, {}, HttpFailure::none, {}};
    EXPECT_EQ(remote_cache::failureReason(Method::head, answer, {}), c.reason);
    if (!c.reason) {
      EXPECT_EQ(remote_cache::headResult(c.status), c.presence);
    }
  }
  const auto failure = [](HttpFailure kind) { return HttpAnswer{0, {}, kind, {}}; };
  EXPECT_EQ(remote_cache::failureReason(Method::get, failure(HttpFailure::notWhole), {2000, 10000, 60000}),
            "no whole answer within 60 s");
  EXPECT_EQ(remote_cache::failureReason(Method::get, failure(HttpFailure::tooLarge), {}), "answer larger than 1 GiB");
  EXPECT_EQ(remote_cache::failureReason(Method::get, failure(HttpFailure::tooLarge), {}, 1536 << 10),
            "answer larger than 1536 KiB");
  // Neither is the server's failure.
  EXPECT_EQ(remote_cache::failureReason(Method::get, failure(HttpFailure::interrupted), {}), std::nullopt);
  EXPECT_EQ(remote_cache::failureReason(Method::get, failure(HttpFailure::refused), {}), std::nullopt);
}

TEST(RemoteCacheTest, KeysAreCheckedBeforeAnyRequest) {
  RemoteCache cache(*remote_cache::parse("http://127.0.0.1:1").setting);
  for (const std::string_view key : {"", "abc", "0123456789ABCDEF0123456789abcdef0123456789abcdef0123456789abcdef",
                                     "../ac/456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"}) {
    EXPECT_THROW(cache.get(key), Error) << key;
    EXPECT_THROW(cache.put(key, "x"), Error) << key;
  }
  EXPECT_EQ(cache.takeNotice(), std::nullopt);
}

TEST(RemoteCacheTest, WithoutTheLibraryGivesItsLineOnceAndGoesOn) {
  if (platform::kWindowsPathRules) GTEST_SKIP() << "WinHTTP is linked: it cannot be missing";
  remote_cache::Options options;
  options.library = "libcurl-missing-for-a-test.so.4";
  RemoteCache cache(*remote_cache::parse("http://127.0.0.1:1").setting, options);
  EXPECT_EQ(cache.get(std::string(64, 'a')), std::nullopt);
  EXPECT_EQ(cache.takeNotice(), "remotecache needs libcurl (libcurl-missing-for-a-test.so.4): going on without it");
  cache.put(std::string(64, 'b'), "entry");
  cache.waitForUploads();
  EXPECT_EQ(cache.get(std::string(64, 'a')), std::nullopt);
  EXPECT_FALSE(cache.active());
  EXPECT_EQ(cache.takeNotice(), std::nullopt);
}

// Against the test server that scripts/nginx-up starts (scripts/test.sh does);
// skipped without it.
class RemoteCacheServerTest : public testing::Test {
 protected:
  void SetUp() override {
    const std::optional<std::string> base = platform::getEnv("QX_TEST_HTTP");
    if (!base || base->empty()) {
      GTEST_SKIP() << "QX_TEST_HTTP is not set: no test server (scripts/test.sh starts one; by hand, "
                      "QX_NGINX_DIR=<folder> scripts/nginx-up, then source <folder>/env)";
    }
    base_ = *base;
  }

  static std::string variable(const std::string& name) {
    const std::optional<std::string> value = platform::getEnv(name);
    if (!value) ADD_FAILURE() << name << " is not set beside QX_TEST_HTTP";
    return value.value_or("");
  }

  // The base URL with the tests' credentials (scripts/nginx-up writes them
  // into the server's password file) and a location below it.
  std::string withPassword(std::string_view password, std::string_view location) const {
    return "http://ci-bot:" + std::string(password) + "@" + base_.substr(std::string_view("http://").size()) +
           std::string(location);
  }

  static remote_cache::Setting setting(const std::string& value) {
    remote_cache::Parsed parsed = remote_cache::parse(value);
    EXPECT_TRUE(parsed.setting) << parsed.notice;
    return parsed.setting.value_or(remote_cache::Setting{});
  }

  // A key that no other test, nor an earlier run on the same server, used.
  static std::string newKey() {
    static std::random_device random;
    static constexpr char kDigits[] = "0123456789abcdef";
    std::string key;
    while (key.size() < 64) key += kDigits[random() % 16];
    return key;
  }

  // The requests for the key that the server logged. nginx writes a
  // request's line after its answer, so a count below the one expected is
  // read again for a moment before it is given.
  static int requestsFor(const std::string& key, int expected) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    for (;;) {
      std::ifstream log(variable("QX_TEST_HTTP_LOG"));
      int count = 0;
      for (std::string line; std::getline(log, line);) count += line.find(key) != std::string::npos ? 1 : 0;
      if (count >= expected || std::chrono::steady_clock::now() > until) return count;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  }

  static std::string bytes(std::size_t size, unsigned seed) {
    std::mt19937 random(seed);
    std::string s(size, '\0');
    for (char& c : s) c = static_cast<char>(random() & 0xff);
    return s;
  }

  std::string base_;
};

TEST_F(RemoteCacheServerTest, GivesBackWhatWasPutAndNothingForAMissingKey) {
  RemoteCache cache(setting(base_ + "/rw/"));
  const std::string small = std::string("\0\r\n\x1a\xff", 5) + bytes(300, 1);
  const std::string large = bytes(5 * 1024 * 1024 + 3, 2);
  const std::string smallKey = newKey();
  const std::string largeKey = newKey();
  EXPECT_EQ(cache.get(smallKey), std::nullopt);
  cache.put(smallKey, small);
  cache.put(largeKey, large);
  cache.waitForUploads();
  EXPECT_EQ(cache.get(smallKey), small);
  const std::optional<std::string> got = cache.get(largeKey);
  ASSERT_TRUE(got);
  EXPECT_TRUE(*got == large) << "the large entry came back with " << got->size() << " bytes, different";
  EXPECT_EQ(cache.get(newKey()), std::nullopt);
  EXPECT_TRUE(cache.active());
  EXPECT_EQ(cache.takeNotice(), std::nullopt);
}

TEST_F(RemoteCacheServerTest, UploadsInTheBackgroundAreAllThereAfterTheWait) {
  std::vector<std::pair<std::string, std::string>> entries;
  for (unsigned i = 0; i < 24; ++i) entries.emplace_back(newKey(), bytes(1000 + i * 40000, i));
  {
    RemoteCache cache(setting(base_ + "/rw"));
    for (const auto& [key, body] : entries) cache.put(key, body);
    cache.waitForUploads();
    EXPECT_EQ(cache.takeNotice(), std::nullopt);
  }
  RemoteCache reader(setting(base_ + "/rw"));
  for (const auto& [key, body] : entries) EXPECT_TRUE(reader.get(key) == body) << key;
  EXPECT_EQ(reader.takeNotice(), std::nullopt);
}

TEST_F(RemoteCacheServerTest, SendsTheURLsUserAndPasswordAndNeverShowsThePassword) {
  // "pa:ss@w/rd%42", as the URL must write it.
  const std::string password = "pa%3Ass%40w%2Frd%2542";
  const std::string key = newKey();
  testing::internal::CaptureStdout();
  testing::internal::CaptureStderr();
  std::optional<std::string> notice;
  std::optional<std::string> got;
  std::string shownUrl;
  {
    RemoteCache cache(setting(withPassword(password, "/auth")));
    shownUrl = cache.url();
    cache.put(key, "entry");
    cache.waitForUploads();
    got = cache.get(key);
    EXPECT_EQ(cache.takeNotice(), std::nullopt);
  }
  {
    RemoteCache wrong(setting(withPassword("pa%3Ass%40w%2Frd%2543", "/auth")));
    EXPECT_EQ(wrong.get(key), std::nullopt);
    notice = wrong.takeNotice();
  }
  {
    RemoteCache anonymous(setting(base_ + "/auth"));
    EXPECT_EQ(anonymous.get(key), std::nullopt);
    EXPECT_EQ(anonymous.takeNotice(), "remotecache " + base_ + "/auth: 401 Unauthorized; going on without it");
  }
  const std::string output = testing::internal::GetCapturedStdout() + testing::internal::GetCapturedStderr();
  EXPECT_EQ(got, "entry");
  EXPECT_EQ(shownUrl, base_ + "/auth");
  EXPECT_EQ(notice, "remotecache " + base_ + "/auth: 401 Unauthorized; going on without it");
  EXPECT_EQ(output, "");
  // Sent with the request itself, not after the server asked for it.
  EXPECT_EQ(requestsFor(key, 4), 4);
  for (const std::string& secret : {std::string("pa:ss@w/rd%4"), password}) {
    EXPECT_EQ(notice.value_or("").find(secret), std::string::npos);
    EXPECT_EQ(shownUrl.find(secret), std::string::npos);
  }
}

TEST_F(RemoteCacheServerTest, AFailingServerGivesOneLineAndIsAskedNothingMore) {
  const std::string expected = "remotecache " + base_ + "/fail: 500 Internal Server Error; going on without it";
  const std::string first = newKey();
  const std::string second = newKey();
  const std::string third = newKey();
  {
    RemoteCache cache(setting(base_ + "/fail"));
    EXPECT_EQ(cache.get(first), std::nullopt);
    EXPECT_FALSE(cache.active());
    EXPECT_EQ(cache.takeNotice(), expected);
    EXPECT_EQ(cache.get(second), std::nullopt);
    cache.put(third, "entry");
    cache.waitForUploads();
    EXPECT_EQ(cache.takeNotice(), std::nullopt);
  }
  // The first failure an upload's.
  const std::string fourth = newKey();
  const std::string fifth = newKey();
  {
    RemoteCache cache(setting(base_ + "/fail"));
    cache.put(fourth, "entry");
    cache.waitForUploads();
    EXPECT_EQ(cache.takeNotice(), expected);
    cache.put(fifth, "entry");
    EXPECT_EQ(cache.get(fifth), std::nullopt);
    cache.waitForUploads();
    EXPECT_EQ(cache.takeNotice(), std::nullopt);
  }
  EXPECT_EQ(requestsFor(first, 1), 1);
  EXPECT_EQ(requestsFor(second, 0), 0);
  EXPECT_EQ(requestsFor(third, 0), 0);
  EXPECT_EQ(requestsFor(fourth, 1), 1);
  EXPECT_EQ(requestsFor(fifth, 0), 0);
}

TEST_F(RemoteCacheServerTest, ReadOnlyNeverPuts) {
  const std::string key = newKey();
  {
    RemoteCache cache(setting(base_ + "/rw|read-only"));
    EXPECT_TRUE(cache.readOnly());
    cache.put(key, "entry");
    cache.waitForUploads();
    EXPECT_EQ(cache.get(key), std::nullopt);
    EXPECT_EQ(cache.takeNotice(), std::nullopt);
  }
  EXPECT_EQ(requestsFor(key, 1), 1);  // the GET
  // A server that refuses uploads is a failure to one that is not told.
  RemoteCache cache(setting(base_ + "/ro"));
  cache.put(key, "entry");
  cache.waitForUploads();
  EXPECT_EQ(cache.takeNotice(), "remotecache " + base_ + "/ro: 405 Method Not Allowed; going on without it");
}

TEST_F(RemoteCacheServerTest, ABrokenEntryEndsTheRemoteForTheRun) {
  const std::string key = newKey();
  RemoteCache cache(setting(base_ + "/rw"));
  cache.put(key, "entry");
  cache.waitForUploads();
  ASSERT_EQ(cache.get(key), "entry");
  cache.reject(key);
  EXPECT_EQ(cache.get(key), std::nullopt);
  EXPECT_EQ(cache.takeNotice(), "remotecache " + base_ + "/rw: broken entry ac/" + key + "; going on without it");
  EXPECT_EQ(requestsFor(key, 2), 2);
}

TEST_F(RemoteCacheServerTest, FailsWithinTheLimits) {
  using Seconds = std::chrono::duration<double>;
  struct Case {
    std::string variable;
    platform::HttpLimits limits;
    std::string reason;
    double atLeast;
    double atMost;
  };
  // The answer limit made short here, so that the test does not wait 10 s.
  const Case cases[] = {
      {"QX_TEST_HTTP_CLOSED", {}, "cannot connect", 0, 1},
      {"QX_TEST_HTTP_STUCK", {}, "no connection within 2 s", 1.9, 4},
      {"QX_TEST_HTTP_SILENT", {2000, 1000}, "no answer within 1 s", 0.9, 3.5},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.variable);
    const std::string url = variable(c.variable);
    const std::string expected = "remotecache " + url + ": " + c.reason + "; going on without it";
    {
      RemoteCache cache(setting(url), {c.limits, std::string(platform::kHttpLibrary)});
      const auto start = std::chrono::steady_clock::now();
      EXPECT_EQ(cache.get(newKey()), std::nullopt);
      const double took = Seconds(std::chrono::steady_clock::now() - start).count();
      EXPECT_GE(took, c.atLeast);
      EXPECT_LE(took, c.atMost);
      EXPECT_EQ(cache.takeNotice(), expected);
    }
    // An upload keeps the build waiting only in waitForUploads.
    RemoteCache cache(setting(url), {c.limits, std::string(platform::kHttpLibrary)});
    const auto start = std::chrono::steady_clock::now();
    cache.put(newKey(), bytes(100000, 3));
    const double queued = Seconds(std::chrono::steady_clock::now() - start).count();
    cache.waitForUploads();
    const double took = Seconds(std::chrono::steady_clock::now() - start).count();
    EXPECT_LE(queued, 0.5);
    EXPECT_GE(took, c.atLeast);
    EXPECT_LE(took, c.atMost);
    EXPECT_EQ(cache.takeNotice(), expected);
  }
}

TEST_F(RemoteCacheServerTest, HttpsChecksTheCertificateAgainstTheSystemsStore) {
  const std::string url = variable("QX_TEST_HTTPS");
  RemoteCache cache(setting(url + "/x"));
  EXPECT_EQ(cache.get(newKey()), std::nullopt);
  const std::string line = cache.takeNotice().value_or("(no line)");
  const std::string start = "remotecache " + url + "/x: ";
  const std::string end = "; going on without it";
  // wine's WinHTTP reports the certificate that it did not trust as an error
  // of the secure channel, which real Windows reports for a failed handshake.
  if (platform::kWindowsPathRules && line == start + "TLS handshake failed" + end) return;
  EXPECT_EQ(line, start + "certificate not trusted" + end);
}

TEST_F(RemoteCacheServerTest, AFailureIsRememberedForFiveMinutesAndForgottenAfterASuccess) {
  const TestFolder folder("qx-remote-");
  remote_cache::Options options;
  options.folder = folder.path().string();
  const std::string memory = options.folder + platform::kPathSeparator + remote_failure::fileName(base_ + "/fail");
  const std::string first = newKey();
  {
    RemoteCache cache(setting(base_ + "/fail"), options);
    EXPECT_EQ(cache.get(first), std::nullopt);
    EXPECT_EQ(cache.takeNotice(), "remotecache " + base_ + "/fail: 500 Internal Server Error; going on without it");
  }
  // The next run sends nothing: neither a GET nor an upload.
  const std::string second = newKey();
  {
    RemoteCache cache(setting(base_ + "/fail"), options);
    EXPECT_EQ(cache.get(second), std::nullopt);
    cache.put(second, "entry");
    cache.waitForUploads();
    const std::string notice = cache.takeNotice().value_or("(no line)");
    EXPECT_TRUE(notice == "remotecache " + base_ + "/fail: 500 Internal Server Error 0 s ago; going on without it" ||
                notice == "remotecache " + base_ + "/fail: 500 Internal Server Error 1 s ago; going on without it")
        << notice;
    EXPECT_FALSE(cache.active());
  }
  EXPECT_EQ(requestsFor(first, 1), 1);
  EXPECT_EQ(requestsFor(second, 0), 0);

  // Five minutes on, the server is asked again; an answer forgets the
  // failure.
  const std::string rw = base_ + "/rw";
  const std::string rwMemory = options.folder + platform::kPathSeparator + remote_failure::fileName(rw);
  const auto now = std::chrono::system_clock::now().time_since_epoch();
  const std::int64_t seconds = std::chrono::duration_cast<std::chrono::seconds>(now).count();
  platform::writeFile(rwMemory, remote_failure::write({rw, "no answer within 10 s", seconds - 301}));
  RemoteCache cache(setting(rw), options);
  EXPECT_EQ(cache.get(newKey()), std::nullopt);
  EXPECT_EQ(cache.takeNotice(), std::nullopt);
  EXPECT_FALSE(platform::exists(rwMemory));
  EXPECT_TRUE(platform::exists(memory));
}

TEST_F(RemoteCacheServerTest, TellsWhetherTheServerLacksAnEntry) {
  RemoteCache cache(setting(base_ + "/rw"));
  const std::string key = newKey();
  EXPECT_TRUE(cache.lacks(key));
  cache.put(key, "entry");
  cache.waitForUploads();
  EXPECT_FALSE(cache.lacks(key));
  EXPECT_EQ(cache.takeNotice(), std::nullopt);
  RemoteCache failing(setting(base_ + "/fail"));
  EXPECT_FALSE(failing.lacks(key));
  EXPECT_EQ(failing.takeNotice(), "remotecache " + base_ + "/fail: 500 Internal Server Error; going on without it");
}

// Against servers of the test's own, which answer as no well-kept server
// would.
class RemoteCacheHostileServerTest : public testing::Test {
 protected:
  static remote_cache::Setting setting(const std::string& url) { return *remote_cache::parse(url).setting; }

  remote_cache::Options options(platform::HttpLimits limits = {}) const {
    remote_cache::Options o;
    o.limits = limits;
    o.folder = folder_.path().string();
    return o;
  }

  // The bodies received that are left in the folder (the failure
  // remembered lies beside them).
  std::vector<std::string> leftOver() const {
    std::vector<std::string> names;
    for (const platform::ListedFile& file : platform::listFiles(folder_.path().string())) {
      if (file.name.find(".tmp") != std::string::npos) names.push_back(file.name);
    }
    return names;
  }

  // The most this process has held at once, in KiB (nothing on Windows).
  static std::optional<long> peakKiB() {
#ifdef _WIN32
    return std::nullopt;
#else
    rusage usage{};
    if (getrusage(RUSAGE_SELF, &usage) != 0) return std::nullopt;
    return usage.ru_maxrss;
#endif
  }

  static bool sendZeros(const TestHttpServer::Write& write, std::uint64_t count) {
    const std::string chunk(64 * 1024, '\0');
    for (std::uint64_t sent = 0; sent < count; sent += chunk.size()) {
      if (!write(std::string_view(chunk).substr(0, std::min<std::uint64_t>(chunk.size(), count - sent)))) return false;
    }
    return true;
  }

  TestFolder folder_{"qx-remote-"};
};

TEST_F(RemoteCacheHostileServerTest, ABodyLargerThanTheLimitIsAMissThatEndsTheServerAndHoldsNoMemory) {
  // 2 GiB said and sent as long as the client reads; then 64 MiB with no
  // length said, past a limit of 8 MiB.
  const std::uint64_t said = 2ull << 30;
  const TestHttpServer saying([&](const std::string&, const TestHttpServer::Write& write) {
    if (write("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(said) + "\r\n\r\n")) sendZeros(write, said);
  });
  const TestHttpServer unsaid([&](const std::string&, const TestHttpServer::Write& write) {
    if (write("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n")) sendZeros(write, 64ull << 20);
  });
  // The library loaded and set up first, so that the peak measures the
  // bodies alone.
  const TestHttpServer missing([](const std::string&, const TestHttpServer::Write& write) {
    write("HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\n\r\n");
  });
  EXPECT_EQ(RemoteCache(setting(missing.url()), options()).get(std::string(64, 'a')), std::nullopt);
  const std::optional<long> before = peakKiB();
  {
    RemoteCache cache(setting(saying.url()), options());
    EXPECT_EQ(cache.get(std::string(64, 'a')), std::nullopt);
    EXPECT_EQ(cache.takeNotice(),
              "remotecache " + saying.url() + ": answer larger than 1 GiB; going on without it");
    EXPECT_EQ(cache.get(std::string(64, 'b')), std::nullopt);
  }
  {
    remote_cache::Options small = options();
    small.maxBody = 8 << 20;
    RemoteCache cache(setting(unsaid.url()), small);
    EXPECT_EQ(cache.get(std::string(64, 'a')), std::nullopt);
    EXPECT_EQ(cache.takeNotice(),
              "remotecache " + unsaid.url() + ": answer larger than 8 MiB; going on without it");
  }
  const std::optional<long> after = peakKiB();
  if (before && after) {
    EXPECT_LT(*after - *before, 16 * 1024) << "KiB more at the peak";
  }
  EXPECT_EQ(saying.requests(), 1);
  EXPECT_EQ(leftOver(), std::vector<std::string>{});
}

TEST_F(RemoteCacheHostileServerTest, ABodyThatTricklesEndsAtTheWholeAnswersLimit) {
  using Seconds = std::chrono::duration<double>;
  const TestHttpServer trickling([](const std::string&, const TestHttpServer::Write& write) {
    if (!write("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\n")) return;
    for (int i = 0; i < 100 && write("q"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  });
  RemoteCache cache(setting(trickling.url()), options({2000, 1000, 1500}));
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(cache.get(std::string(64, 'a')), std::nullopt);
  const double took = Seconds(std::chrono::steady_clock::now() - start).count();
  EXPECT_GE(took, 1.4);
  EXPECT_LE(took, 3.5);
  EXPECT_EQ(cache.takeNotice(), "remotecache " + trickling.url() + ": no whole answer within 1.5 s; going on without it");
  EXPECT_EQ(leftOver(), std::vector<std::string>{});
}

using test_interrupt::interruptThisProcess;

TEST_F(RemoteCacheHostileServerTest, AnInterruptEndsARequestAtOnceWithoutALine) {
#ifdef _WIN32
  // wine's WinHTTP does not wake a synchronous call whose handle another
  // thread closes, as Windows does: there the wait ends with the answer's
  // limit.
  if (GetProcAddress(GetModuleHandleW(L"ntdll.dll"), "wine_get_version") != nullptr) {
    GTEST_SKIP() << "wine's WinHTTP ends a request in silence only at its time-out";
  }
#endif
  using Seconds = std::chrono::duration<double>;
  std::atomic<bool> asked{false};
  const TestHttpServer silent([&asked](const std::string&, const TestHttpServer::Write& write) {
    asked = true;
    for (int i = 0; i < 200 && write(""); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(50));
  });
  platform::watchInterrupts();
  RemoteCache cache(setting(silent.url()), options());
  std::thread interrupter([&asked] {
    while (!asked) std::this_thread::sleep_for(std::chrono::milliseconds(10));
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    interruptThisProcess();
  });
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(cache.get(std::string(64, 'a')), std::nullopt);
  const double took = Seconds(std::chrono::steady_clock::now() - start).count();
  interrupter.join();
  EXPECT_TRUE(platform::interrupted());
  platform::stopWatchingInterrupts();
  // Within a second of libcurl's progress callback, not the 10 s of silence.
  EXPECT_LE(took, 2.0);
  EXPECT_FALSE(cache.active());
  EXPECT_EQ(cache.takeNotice(), std::nullopt);
  EXPECT_EQ(leftOver(), std::vector<std::string>{});
}

}  // namespace
