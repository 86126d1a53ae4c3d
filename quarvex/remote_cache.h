#pragma once

// The remote cache: entries (opaque bytes, each under a key of 64 lowercase
// hex digits) read from and stored on an HTTP server at <url>/ac/<key>, with
// GET (200: found; 404: not there), PUT (any 2xx: stored) and HEAD (whether
// the server has one). The caller checks every body it gets against its key.
// The remote never fails a build: the first failure of a run makes one line
// to print, and no request is sent after it; the failure is remembered for
// the runs of the next five minutes, which send nothing either
// (remote_failure.h). A body is received into a temporary file, never held
// in memory as it comes, and is refused past a limit.

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>

#include "platform_http.h"

namespace remote_cache {

// The variable that gives the value when the configuration has no
// remotecache line.
inline constexpr std::string_view kVariable = "QUARVEX_REMOTE_CACHE";

// The value in force: the configuration line's when there is one (an empty
// one too, which turns the remote off), else the variable's when it is set and
// not empty, else none.
std::optional<std::string> chooseValue(const std::optional<std::string>& line,
                                       const std::optional<std::string>& variable);

struct Setting {
  // url: scheme://host[:port][/path], without user information and without
  // a trailing slash: what every printed line names.
  platform::HttpServer server;
  bool readOnly = false;  // "|read-only": look up, never store
};

// A remotecache value taken apart. An empty value, or "off", is no remote
// cache and no line. A value that is not an http:// or https:// URL,
// optionally followed by |read-only, gives no setting and the line to print:
// "remotecache <value>: <reason>; going on without it", the value shown
// without its user information, so that no password is ever printed.
struct Parsed {
  std::optional<Setting> setting;
  std::string notice;
};
Parsed parse(std::string_view value);

// The most a body may hold: a longer one is a miss, and the server's failure.
inline constexpr std::uint64_t kMaxBody = 1ull << 30;

// The reason that a request failed, for the line that ends the remote for the
// run, or nothing when it did not fail. A GET fails unless it was answered
// 200 or 404; a PUT unless it was answered 2xx. Statuses are named by their
// standard phrase ("401 Unauthorized", "500 Internal Server Error"; the
// server's own phrase is text from outside and is never printed), others as
// "HTTP status 599". Failures without an answer read "no connection within
// 2 s", "no answer within 10 s", "no whole answer within 60 s", "answer
// larger than 1 GiB" (the limits' own figures), "cannot connect", "host not
// found", "certificate not trusted", "TLS handshake failed", "connection
// lost", "answer cut short", or the library's detail ("curl error 3 (...)",
// "WinHTTP error 12005"). A HEAD fails unless it was answered 200, 404, or
// 405 or 501 (a server that does not know HEAD: headResult). An interrupt,
// and a receiver's own failure, are no failure of the server: nothing.
enum class Method { get, put, head };
std::optional<std::string> failureReason(Method method, const platform::HttpAnswer& answer,
                                         const platform::HttpLimits& limits, std::uint64_t maxBody = kMaxBody);

// What a HEAD that did not fail says: the server has the entry (200), lacks
// it (404), or cannot say (405, 501: one that does not know HEAD).
enum class Presence { has, lacks, cannotSay };
Presence headResult(int status);

struct Options {
  platform::HttpLimits limits;
  // What the system's HTTP is loaded from (tests name one that is missing).
  std::string library{platform::kHttpLibrary};
  std::uint64_t maxBody = kMaxBody;
  // Where bodies are received (a temporary file each, removed on every path)
  // and the server's failure is remembered: the cache's folder, or the
  // build's own without one. Empty: bodies in memory (within maxBody), and
  // nothing remembered.
  std::string folder = {};
};

// One run's remote cache. get runs on the calling thread; put queues the
// upload for a worker thread of its own, so that uploads go while other
// groups compile. Nothing here prints: the console belongs to the main
// thread, which takes the line with takeNotice.
class RemoteCache {
 public:
  explicit RemoteCache(Setting setting, Options options = {});
  RemoteCache(const RemoteCache&) = delete;
  RemoteCache& operator=(const RemoteCache&) = delete;
  // Drops the uploads not yet begun (call waitForUploads first) and waits
  // for the one under way, which ends within the limits.
  ~RemoteCache();

  // The server's URL without user information, for printed lines.
  const std::string& url() const { return setting_.server.url; }
  bool readOnly() const { return setting_.readOnly; }

  // Whether requests still go: false after the run's first failure (or a
  // failure remembered from a run before, once a request was to go).
  bool active() const;

  // The entry stored under the key, or nothing: not there, or the remote is
  // off for the run (this request may be what failed). Blocks for one
  // request, within the limits; one thread at a time. The library is loaded
  // with the first request of either kind. Throws Error for a key that is not
  // 64 lowercase hex digits.
  std::optional<std::string> get(std::string_view key);

  // Whether the server lacks the entry, by a HEAD: true when it answered
  // 404, or cannot say (405, 501), so that sending it harms nothing; false
  // when it has it, or the remote is off for the run (this request may be
  // what failed). Blocks for one request, as get does.
  bool lacks(std::string_view key);

  // Queues the entry's upload and returns at once; does nothing with
  // |read-only or once the remote is off. From one thread (the one that
  // builds). Throws Error for a bad key.
  void put(std::string_view key, std::string bytes);

  // Blocks until every queued upload was answered, or dropped after a
  // failure: each one within the limits. Call before the final call.
  void waitForUploads();

  // The caller found the body that get gave for the key broken (cut short,
  // or not matching its digest): the run's failure, "broken entry ac/<key>".
  void reject(std::string_view key);

  // The line to print, handed over once: "remotecache <url>: <reason>; going
  // on without it" after the first failure, "remotecache <url>: <reason> <n>
  // s ago; going on without it" for a failure remembered, or "remotecache
  // needs libcurl (libcurl.so.4): going on without it" when the library is
  // missing. An interrupt ends the remote without a line. The
  // worker's failures wait here for the main thread: take it after each get,
  // whenever a compiled group's block was printed, and after waitForUploads.
  std::optional<std::string> takeNotice();

 private:
  struct Upload {
    std::string key;
    std::string bytes;
  };

  // Ends the remote for the run with the line (none: quietly), unless it
  // has ended already.
  void fail(std::optional<std::string> line);
  // The server's failure: ended for the run, and remembered.
  void failWith(const std::string& reason);
  // A failure of this side (the folder that receives bodies): ended for the
  // run, not remembered.
  void failHere(const std::string& reason);
  // Ends the remote for the answer's failure when it is one; true then.
  bool failedBy(Method method, const platform::HttpAnswer& answer);
  // Whether a request may go: not after a failure of this run, nor while
  // one remembered is in force (the first call reads it).
  bool mayAsk();
  // After an answer that was no failure: a failure remembered from long ago
  // is forgotten.
  void answered();
  std::string memoryPath() const;
  // The client of get and lacks, opened with the first of their requests.
  platform::HttpClient* getClient();
  // A client of the server, or nothing (and the run's failure) when the
  // library cannot be loaded.
  std::optional<platform::HttpClient> openClient();
  void uploadAll();

  const Setting setting_;
  const Options options_;

  // get's own client, used by one thread at a time.
  std::mutex getMutex_;
  std::optional<platform::HttpClient> getClient_;

  mutable std::mutex mutex_;
  std::condition_variable wakeWorker_;
  std::condition_variable uploadsDone_;
  std::deque<Upload> queue_;
  bool uploading_ = false;
  bool stopping_ = false;
  bool failed_ = false;
  bool recalled_ = false;   // the remembered failure was read
  bool forgetting_ = false;  // it was there, no longer in force: removed after an answer
  std::optional<std::string> notice_;
  std::thread worker_;
};

}  // namespace remote_cache
