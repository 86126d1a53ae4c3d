#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// A server that failed, remembered for the runs that follow: a server that
// takes connections and never answers would otherwise cost every run its
// time limit. The file lies in the cache folder (or the build's own folder
// without one), one per server, written whole through a temporary name and
// renamed into place as the cache's files are; its text is of the cache's
// one layout (cache_codec), so that a file cut short or altered is none.
namespace remote_failure {

// How long a failure keeps the server unasked.
inline constexpr std::int64_t kRememberedSeconds = 5 * 60;

struct Failure {
  std::string url;     // without user information, as the lines show it
  std::string reason;  // as the line that ended the server said it
  std::int64_t time = 0;  // seconds since 1970 (UTC), by the system's clock
  friend bool operator==(const Failure&, const Failure&) = default;
};

// The file's name for the server: "remote-" and 16 hex digits of the
// digest of its URL.
std::string fileName(std::string_view url);

std::string write(const Failure& failure);
// Nothing for a text that write did not give.
std::optional<Failure> read(std::string_view text);

// The seconds since the failure when it is of the server at url and still
// in force at now: less than kRememberedSeconds ago, and not in the future
// (a clock set back, or another machine's, must not hold the server off for
// longer). Nothing otherwise: the server is asked again.
std::optional<std::int64_t> secondsAgo(const Failure& failure, std::string_view url, std::int64_t now);

// "remotecache <url>: <reason> <n> s ago; going on without it".
std::string notice(const Failure& failure, std::int64_t seconds);

}  // namespace remote_failure
