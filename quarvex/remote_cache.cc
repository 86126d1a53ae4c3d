#include "remote_cache.h"

#include <atomic>
#include <chrono>
#include <exception>
#include <system_error>

#include "error.h"
#include "platform_files.h"
#include "platform_system.h"
#include "platform_types.h"
#include "remote_failure.h"

namespace remote_cache {
namespace {

constexpr std::string_view kNoticeEnd = "; going on without it";
constexpr std::string_view kReadOnly = "|read-only";

bool isKey(std::string_view key) {
  if (key.size() != 64) return false;
  for (const char c : key) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

std::string entryPath(std::string_view key) {
  if (!isKey(key)) throw Error("remote cache key is not 64 lowercase hex digits: '" + std::string(key) + "'");
  return "/ac/" + std::string(key);
}

// The value as a line may show it: anything up to the last '@' of the value
// (after the scheme) is user information, or may be, and is left out; so is
// a '|' in a password, which the value's end may follow.
std::string shown(std::string_view value) {
  const std::size_t scheme = value.find("://");
  const std::size_t start = scheme == std::string_view::npos ? 0 : scheme + 3;
  const std::size_t at = value.rfind('@');
  if (at == std::string_view::npos || at < start) return std::string(value);
  return std::string(value.substr(0, start)) + std::string(value.substr(at + 1));
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent escapes undone; nothing for a '%' without two hex digits after it,
// or for an escaped NUL, which would end the text early in the library.
std::optional<std::string> percentDecoded(std::string_view s) {
  std::string out;
  for (std::size_t i = 0; i < s.size(); ++i) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    const int high = i + 2 < s.size() ? hexDigit(s[i + 1]) : -1;
    const int low = i + 2 < s.size() ? hexDigit(s[i + 2]) : -1;
    if (high < 0 || low < 0 || (high == 0 && low == 0)) return std::nullopt;
    out += static_cast<char>(high * 16 + low);
    i += 2;
  }
  return out;
}

std::string lowered(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// The reason that the URL part is not one the remote can use, or nothing;
// fills the setting's server when it is.
std::optional<std::string> takeApart(std::string_view url, platform::HttpServer& server) {
  for (const char c : url) {
    if (static_cast<unsigned char>(c) <= ' ' || c == '\x7f') return "holds a blank or a control character";
  }
  const std::size_t schemeEnd = url.find("://");
  const std::string scheme = schemeEnd == std::string_view::npos ? "" : lowered(url.substr(0, schemeEnd));
  if (scheme != "http" && scheme != "https") return "not an http:// or https:// URL";
  const std::size_t start = schemeEnd + 3;
  const std::size_t authorityEnd = std::min(url.find_first_of("/?#", start), url.size());
  std::string_view authority = url.substr(start, authorityEnd - start);
  const std::string_view rest = url.substr(authorityEnd);
  if (rest.find_first_of("?#") != std::string_view::npos) return "holds a query or a fragment ('?' or '#')";
  // A password with a '/' written as it is ends the host early: the rest of
  // it would be printed as the URL's path.
  if (rest.find('@') != std::string_view::npos) return "holds an '@' after the host (in a password: %40)";

  server = {};
  if (const std::size_t at = authority.rfind('@'); at != std::string_view::npos) {
    const std::string_view userInformation = authority.substr(0, at);
    const std::size_t colon = userInformation.find(':');
    const std::optional<std::string> user = percentDecoded(userInformation.substr(0, colon));
    const std::optional<std::string> password =
        colon == std::string_view::npos ? std::string() : percentDecoded(userInformation.substr(colon + 1));
    if (!user || !password) return "bad percent escape in the user name or password";
    server.user = *user;
    server.password = *password;
    authority = authority.substr(at + 1);
  }

  std::string_view host = authority;
  std::string_view port;
  const std::size_t bracket = authority.rfind(']');
  const std::size_t colon = authority.rfind(':');
  if (colon != std::string_view::npos && (bracket == std::string_view::npos || colon > bracket)) {
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
    unsigned number = 0;
    for (const char c : port) {
      if (c < '0' || c > '9' || number > 65535) return "the port must be a number from 1 to 65535";
      number = number * 10 + static_cast<unsigned>(c - '0');
    }
    if (number < 1 || number > 65535) return "the port must be a number from 1 to 65535";
  }
  if (host.empty() || host == "[]") return "no host";

  std::string_view path = rest;
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  server.url = scheme + "://" + std::string(authority) + std::string(path);
  return std::nullopt;
}

std::string statusText(int status) {
  struct Phrase {
    int status;
    std::string_view text;
  };
  static constexpr Phrase kPhrases[] = {
      {200, "OK"},
      {201, "Created"},
      {204, "No Content"},
      {206, "Partial Content"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {407, "Proxy Authentication Required"},
      {408, "Request Timeout"},
      {409, "Conflict"},
      {411, "Length Required"},
      {413, "Content Too Large"},
      {414, "URI Too Long"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {501, "Not Implemented"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
      {507, "Insufficient Storage"},
  };
  for (const Phrase& p : kPhrases) {
    if (p.status == status) return std::to_string(status) + " " + std::string(p.text);
  }
  return "HTTP status " + std::to_string(status);
}

// Where a GET's body is received: a temporary file in the folder (in memory
// without one), which goes with it on every path.
class Received {
 public:
  explicit Received(const std::string& folder) {
    if (folder.empty()) return;
    static std::atomic<std::uint64_t> made{0};
    path_ = folder + platform::kPathSeparator + "remote.tmp-" + platform::processTag() + '-' + std::to_string(made++);
  }
  Received(const Received&) = delete;
  Received& operator=(const Received&) = delete;
  ~Received() {
    file_.reset();
    if (made_) {
      try {
        platform::removeFile(path_);
      } catch (const Error&) {
        // Left for the cache's trim, once it is old.
      }
    }
  }

  // False once the piece cannot be kept; error() says why.
  bool add(std::string_view piece) {
    if (path_.empty()) {
      memory_.append(piece);
      return true;
    }
    try {
      if (!file_) {
        made_ = true;
        file_.emplace(path_);
      }
      file_->write(piece);
      return true;
    } catch (const Error& e) {
      error_ = e.message();
      return false;
    }
  }

  // The body as it came; nothing when it cannot be read back (error()).
  std::optional<std::string> whole() {
    if (path_.empty()) return std::move(memory_);
    if (!file_) return std::string();
    try {
      file_->close();
    } catch (const Error& e) {
      error_ = e.message();
      return std::nullopt;
    }
    std::optional<std::string> bytes = platform::readWholeFile(path_);
    if (!bytes) error_ = path_ + ": cannot be read back";
    return bytes;
  }

  const std::string& error() const { return error_; }

 private:
  std::string path_;
  bool made_ = false;
  std::optional<platform::OutputFile> file_;
  std::string memory_;
  std::string error_;
};

std::int64_t secondsNow() {
  return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// "1 GiB", "512 KiB", "100 bytes".
std::string size(std::uint64_t bytes) {
  for (const auto& [shift, unit] : {std::pair{30, " GiB"}, std::pair{20, " MiB"}, std::pair{10, " KiB"}}) {
    if (bytes >= (1ull << shift) && bytes % (1ull << shift) == 0) return std::to_string(bytes >> shift) + unit;
  }
  return std::to_string(bytes) + " bytes";
}

// "2 s", "1.5 s".
std::string seconds(unsigned ms) {
  std::string s = std::to_string(ms / 1000);
  if (ms % 1000 != 0) {
    s += '.';
    s += std::to_string(ms % 1000 / 100);
  }
  s += " s";
  return s;
}

}  // namespace

std::optional<std::string> chooseValue(const std::optional<std::string>& line,
                                       const std::optional<std::string>& variable) {
  if (line) return line;
  if (variable && !variable->empty()) return variable;
  return std::nullopt;
}

Parsed parse(std::string_view value) {
  if (value.empty() || value == "off") return {};
  Setting setting;
  std::string_view url = value;
  if (url.ends_with(kReadOnly)) {
    setting.readOnly = true;
    url.remove_suffix(kReadOnly.size());
  }
  // A '|' in the user information is the password's own (a CI secret may
  // hold one); one after it starts an option.
  const std::size_t scheme = url.find("://");
  const std::size_t at = url.rfind('@');
  const std::size_t hostStart =
      at != std::string_view::npos && (scheme == std::string_view::npos || at > scheme) ? at + 1 : 0;
  const std::size_t bar = url.find('|', hostStart);
  std::optional<std::string> reason;
  if (bar != std::string_view::npos) {
    reason = "unknown option '" + std::string(value.substr(bar)) + "' (only |read-only)";
  } else {
    reason = takeApart(url, setting.server);
  }
  if (reason) return {std::nullopt, "remotecache " + shown(value) + ": " + *reason + std::string(kNoticeEnd)};
  return {std::move(setting), {}};
}

std::optional<std::string> failureReason(Method method, const platform::HttpAnswer& answer,
                                         const platform::HttpLimits& limits, std::uint64_t maxBody) {
  using platform::HttpFailure;
  if (answer.status != 0) {
    bool fine = false;
    switch (method) {
      case Method::get: fine = answer.status == 200 || answer.status == 404; break;
      case Method::put: fine = answer.status >= 200 && answer.status <= 299; break;
      case Method::head:
        fine = answer.status == 200 || answer.status == 404 || answer.status == 405 || answer.status == 501;
        break;
    }
    if (fine) return std::nullopt;
    return statusText(answer.status);
  }
  switch (answer.failure) {
    case HttpFailure::noConnection: return "no connection within " + seconds(limits.connectMs);
    case HttpFailure::noAnswer: return "no answer within " + seconds(limits.answerMs);
    case HttpFailure::notWhole: return "no whole answer within " + seconds(limits.wholeMs);
    case HttpFailure::tooLarge: return "answer larger than " + size(maxBody);
    case HttpFailure::cannotConnect: return "cannot connect";
    case HttpFailure::hostNotFound: return "host not found";
    case HttpFailure::certificateNotTrusted: return "certificate not trusted";
    case HttpFailure::tlsFailed: return "TLS handshake failed";
    case HttpFailure::cutShort: return "answer cut short";
    case HttpFailure::other: return answer.detail;
    case HttpFailure::interrupted:
    case HttpFailure::refused: return std::nullopt;
    case HttpFailure::none:
    case HttpFailure::connectionLost: break;
  }
  return "connection lost";
}

Presence headResult(int status) {
  if (status == 200) return Presence::has;
  if (status == 404) return Presence::lacks;
  return Presence::cannotSay;
}

RemoteCache::RemoteCache(Setting setting, Options options)
    : setting_(std::move(setting)), options_(std::move(options)) {}

RemoteCache::~RemoteCache() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    stopping_ = true;
    queue_.clear();
  }
  wakeWorker_.notify_all();
  if (worker_.joinable()) worker_.join();
}

bool RemoteCache::active() const {
  const std::lock_guard<std::mutex> lock(mutex_);
  return !failed_;
}

void RemoteCache::fail(std::optional<std::string> line) {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (failed_) return;
  failed_ = true;
  notice_ = std::move(line);
  queue_.clear();
  uploadsDone_.notify_all();
}

void RemoteCache::failWith(const std::string& reason) {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (failed_) return;
  }
  fail("remotecache " + url() + ": " + reason + std::string(kNoticeEnd));
  if (options_.folder.empty()) return;
  // Through a name of this process's own, so that a reader finds the whole
  // file or none; a folder that takes no file only means that the next run
  // asks again.
  const std::string path = memoryPath();
  const std::string temporary = path + ".tmp-" + platform::processTag();
  try {
    platform::writeFile(temporary, remote_failure::write({url(), reason, secondsNow()}));
    platform::renameFile(temporary, path);
  } catch (const Error&) {
    try {
      platform::removeFile(temporary);
    } catch (const Error&) {
      // Left for the cache's trim.
    }
  }
}

void RemoteCache::failHere(const std::string& reason) {
  fail("remotecache " + url() + ": " + reason + std::string(kNoticeEnd));
}

bool RemoteCache::failedBy(Method method, const platform::HttpAnswer& answer) {
  if (answer.failure == platform::HttpFailure::interrupted) {
    // The build ends as interrupted: no line of the remote's.
    fail(std::nullopt);
    return true;
  }
  if (const std::optional<std::string> reason = failureReason(method, answer, options_.limits, options_.maxBody)) {
    failWith(*reason);
    return true;
  }
  answered();
  return false;
}

std::string RemoteCache::memoryPath() const {
  return options_.folder + platform::kPathSeparator + remote_failure::fileName(url());
}

bool RemoteCache::mayAsk() {
  const std::lock_guard<std::mutex> lock(mutex_);
  if (failed_) return false;
  if (recalled_ || options_.folder.empty()) return true;
  recalled_ = true;
  const std::optional<std::string> text = platform::readWholeFile(memoryPath());
  if (!text) return true;
  const std::optional<remote_failure::Failure> failure = remote_failure::read(*text);
  const std::optional<std::int64_t> ago =
      failure ? remote_failure::secondsAgo(*failure, url(), secondsNow()) : std::nullopt;
  if (!ago) {
    forgetting_ = true;
    return true;
  }
  failed_ = true;
  notice_ = remote_failure::notice(*failure, *ago);
  return false;
}

void RemoteCache::answered() {
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (!std::exchange(forgetting_, false)) return;
  }
  try {
    platform::removeFile(memoryPath());
  } catch (const Error&) {
    // The file says only what the next run finds out again.
  }
}

std::optional<platform::HttpClient> RemoteCache::openClient() {
  std::optional<platform::HttpClient> client =
      platform::HttpClient::open(setting_.server, options_.limits, options_.library);
  if (!client) fail("remotecache needs libcurl (" + options_.library + "): going on without it");
  return client;
}

platform::HttpClient* RemoteCache::getClient() {
  if (!getClient_) {
    std::optional<platform::HttpClient> opened = openClient();
    if (!opened) return nullptr;
    getClient_.emplace(std::move(*opened));
  }
  return &*getClient_;
}

std::optional<std::string> RemoteCache::get(std::string_view key) {
  const std::string path = entryPath(key);
  const std::lock_guard<std::mutex> lock(getMutex_);
  if (!mayAsk()) return std::nullopt;
  try {
    platform::HttpClient* client = getClient();
    if (client == nullptr) return std::nullopt;
    Received body(options_.folder);
    const platform::HttpAnswer answer =
        client->get(path, options_.maxBody, [&body](std::string_view piece) { return body.add(piece); });
    if (answer.failure == platform::HttpFailure::refused) {
      failHere(body.error());
      return std::nullopt;
    }
    if (failedBy(Method::get, answer) || answer.status != 200) return std::nullopt;
    std::optional<std::string> bytes = body.whole();
    if (!bytes) failHere(body.error());
    return bytes;
  } catch (const Error& e) {
    failWith(e.message());
  } catch (const std::exception& e) {
    failWith(e.what());
  }
  return std::nullopt;
}

bool RemoteCache::lacks(std::string_view key) {
  const std::string path = entryPath(key);
  const std::lock_guard<std::mutex> lock(getMutex_);
  if (!mayAsk()) return false;
  try {
    platform::HttpClient* client = getClient();
    if (client == nullptr) return false;
    const platform::HttpAnswer answer = client->head(path);
    if (failedBy(Method::head, answer)) return false;
    return headResult(answer.status) != Presence::has;
  } catch (const Error& e) {
    failWith(e.message());
  } catch (const std::exception& e) {
    failWith(e.what());
  }
  return false;
}

void RemoteCache::put(std::string_view key, std::string bytes) {
  entryPath(key);
  if (setting_.readOnly || !mayAsk()) return;
  {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (failed_ || stopping_) return;
    queue_.push_back({std::string(key), std::move(bytes)});
  }
  try {
    // One thread puts, so only it starts the worker.
    if (!worker_.joinable()) worker_ = std::thread([this] { uploadAll(); });
  } catch (const std::system_error& e) {
    failWith(std::string("no thread for the uploads (") + e.what() + ")");
  }
  wakeWorker_.notify_one();
}

void RemoteCache::uploadAll() {
  std::optional<platform::HttpClient> client;
  std::unique_lock<std::mutex> lock(mutex_);
  for (;;) {
    wakeWorker_.wait(lock, [this] { return stopping_ || !queue_.empty(); });
    if (stopping_) return;
    Upload next = std::move(queue_.front());
    queue_.pop_front();
    uploading_ = true;
    lock.unlock();
    try {
      if (!client) {
        if (std::optional<platform::HttpClient> opened = openClient()) client.emplace(std::move(*opened));
      }
      if (client) failedBy(Method::put, client->put(entryPath(next.key), next.bytes));
    } catch (const Error& e) {
      failWith(e.message());
    } catch (const std::exception& e) {
      failWith(e.what());
    }
    next = {};
    lock.lock();
    uploading_ = false;
    if (queue_.empty()) uploadsDone_.notify_all();
  }
}

void RemoteCache::waitForUploads() {
  std::unique_lock<std::mutex> lock(mutex_);
  uploadsDone_.wait(lock, [this] { return queue_.empty() && !uploading_; });
}

void RemoteCache::reject(std::string_view key) {
  failWith("broken entry ac/" + std::string(key));
}

std::optional<std::string> RemoteCache::takeNotice() {
  const std::lock_guard<std::mutex> lock(mutex_);
  return std::exchange(notice_, std::nullopt);
}

}  // namespace remote_cache
