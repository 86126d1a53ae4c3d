#include "platform_http.h"

#include <dlfcn.h>
#include <sys/socket.h>

// Types and constants only: libcurl is loaded at run time, never linked.
#include <curl/curl.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "error.h"
#include "platform_posix_support.h"
#include "platform_process.h"

namespace platform {

namespace {

// The functions of libcurl that a client calls, looked up once per library.
struct Curl {
  CURL* (*easyInit)();
  void (*easyCleanup)(CURL*);
  CURLcode (*easySetopt)(CURL*, CURLoption, ...);
  CURLcode (*easyPerform)(CURL*);
  CURLcode (*easyGetinfo)(CURL*, CURLINFO, ...);
  const char* (*easyStrerror)(CURLcode);
  curl_slist* (*slistAppend)(curl_slist*, const char*);
  void (*slistFreeAll)(curl_slist*);
};

template <typename Function>
bool lookUp(void* library, const char* name, Function& function) {
  void* address = ::dlsym(library, name);
  if (address == nullptr) return false;
  function = reinterpret_cast<Function>(address);
  return true;
}

// libcurl from the file of that name, loaded and set up the first time a
// client asks for it, or nullptr when it cannot be loaded; either answer is
// kept for the run. Never unloaded: a worker thread may still be inside a
// request when the process ends through exit(), and OpenSSL, loaded with it,
// cleans up after itself at exit. The table is never freed for the same
// reason.
const Curl* loadCurl(std::string_view file) {
  static std::mutex mutex;
  static auto* loaded = new std::map<std::string, std::optional<Curl>, std::less<>>();
  const std::lock_guard<std::mutex> lock(mutex);
  if (const auto known = loaded->find(file); known != loaded->end()) return known->second ? &*known->second : nullptr;
  std::optional<Curl>& entry = (*loaded)[std::string(file)];
  const std::string name(file);
  void* library = holdsNul(file) ? nullptr : ::dlopen(name.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (library == nullptr) return nullptr;
  Curl curl{};
  CURLcode (*globalInit)(long) = nullptr;
  if (!lookUp(library, "curl_global_init", globalInit) || !lookUp(library, "curl_easy_init", curl.easyInit) ||
      !lookUp(library, "curl_easy_cleanup", curl.easyCleanup) ||
      !lookUp(library, "curl_easy_setopt", curl.easySetopt) ||
      !lookUp(library, "curl_easy_perform", curl.easyPerform) ||
      !lookUp(library, "curl_easy_getinfo", curl.easyGetinfo) ||
      !lookUp(library, "curl_easy_strerror", curl.easyStrerror) ||
      !lookUp(library, "curl_slist_append", curl.slistAppend) ||
      !lookUp(library, "curl_slist_free_all", curl.slistFreeAll) || globalInit(CURL_GLOBAL_DEFAULT) != CURLE_OK) {
    ::dlclose(library);
    return nullptr;
  }
  entry = curl;
  return &*entry;
}

// libcurl opens its sockets inheritable; a compiler started meanwhile would
// hold the connection open.
curl_socket_t openSocket(void*, curlsocktype, curl_sockaddr* address) {
  return ::socket(address->family, address->socktype | SOCK_CLOEXEC, address->protocol);
}

}  // namespace

struct HttpClient::State {
  const Curl* curl = nullptr;
  CURL* handle = nullptr;
  curl_slist* headers = nullptr;
  HttpServer server;
  HttpLimits limits;
  // The first option that this libcurl refused; every request then fails
  // with it.
  CURLcode setupFailure = CURLE_OK;

  // The request under way.
  enum class Method { get, head, put };
  bool keepBody = false;
  std::string body;
  const HttpClient::Receiver* receiver = nullptr;
  std::uint64_t maxBody = 0;
  std::uint64_t received = 0;
  bool lengthChecked = false;
  std::string_view upload;
  std::size_t uploaded = 0;
  curl_off_t moved = 0;
  std::chrono::steady_clock::time_point started;
  std::chrono::steady_clock::time_point lastMove;
  // Why a callback ended the request, when one did.
  HttpFailure ended = HttpFailure::none;

  State(const Curl* library, CURL* easy) : curl(library), handle(easy) {}
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  ~State() {
    curl->easyCleanup(handle);
    if (headers != nullptr) curl->slistFreeAll(headers);
  }

  template <typename Value>
  void set(CURLoption option, Value value) {
    const CURLcode code = curl->easySetopt(handle, option, value);
    if (code != CURLE_OK && setupFailure == CURLE_OK) setupFailure = code;
  }

  static std::size_t onBody(char* data, std::size_t size, std::size_t count, void* self) {
    State& s = *static_cast<State*>(self);
    const std::size_t n = size * count;
    if (platform::interrupted()) return s.end(HttpFailure::interrupted);
    long status = 0;
    if (!s.keepBody || s.curl->easyGetinfo(s.handle, CURLINFO_RESPONSE_CODE, &status) != CURLE_OK || status != 200) {
      return n;
    }
    if (s.receiver == nullptr) {
      s.body.append(data, n);
      return n;
    }
    if (!s.lengthChecked) {
      s.lengthChecked = true;
      curl_off_t length = -1;
      if (s.curl->easyGetinfo(s.handle, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0 &&
          static_cast<std::uint64_t>(length) > s.maxBody) {
        return s.end(HttpFailure::tooLarge);
      }
    }
    s.received += n;
    if (s.received > s.maxBody) return s.end(HttpFailure::tooLarge);
    if (!(*s.receiver)(std::string_view(data, n))) return s.end(HttpFailure::refused);
    return n;
  }

  // Ends the request from a callback: 0 is what the body's and the progress
  // callbacks both return to stop libcurl.
  std::size_t end(HttpFailure why) {
    ended = why;
    return 0;
  }

  static std::size_t onUpload(char* buffer, std::size_t size, std::size_t count, void* self) {
    State& s = *static_cast<State*>(self);
    const std::size_t n = std::min(size * count, s.upload.size() - s.uploaded);
    std::memcpy(buffer, s.upload.data() + s.uploaded, n);
    s.uploaded += n;
    return n;
  }

  // A request that libcurl sends again (on a new connection, when the kept
  // one turned out closed) reads the body again from the start.
  static int onSeek(void* self, curl_off_t offset, int origin) {
    State& s = *static_cast<State*>(self);
    if (origin != SEEK_SET || offset < 0 || static_cast<std::uint64_t>(offset) > s.upload.size()) {
      return CURL_SEEKFUNC_FAIL;
    }
    s.uploaded = static_cast<std::size_t>(offset);
    return CURL_SEEKFUNC_OK;
  }

  // The answer limits and the interrupt: libcurl calls this at least once a
  // second while a request is under way.
  static int onProgress(void* self, curl_off_t, curl_off_t downloaded, curl_off_t, curl_off_t uploadedNow) {
    State& s = *static_cast<State*>(self);
    const auto now = std::chrono::steady_clock::now();
    if (platform::interrupted()) {
      s.end(HttpFailure::interrupted);
      return 1;
    }
    if (now - s.started >= std::chrono::milliseconds(s.limits.wholeMs)) {
      s.end(HttpFailure::notWhole);
      return 1;
    }
    if (downloaded + uploadedNow != s.moved) {
      s.moved = downloaded + uploadedNow;
      s.lastMove = now;
    } else if (now - s.lastMove >= std::chrono::milliseconds(s.limits.answerMs)) {
      s.end(HttpFailure::noAnswer);
      return 1;
    }
    return 0;
  }

  HttpAnswer failed(CURLcode code) const {
    HttpAnswer answer;
    switch (code) {
      // The connection limit is the only time limit given to libcurl.
      case CURLE_OPERATION_TIMEDOUT: answer.failure = HttpFailure::noConnection; break;
      case CURLE_COULDNT_CONNECT: answer.failure = HttpFailure::cannotConnect; break;
      case CURLE_COULDNT_RESOLVE_HOST:
      case CURLE_COULDNT_RESOLVE_PROXY: answer.failure = HttpFailure::hostNotFound; break;
      case CURLE_PEER_FAILED_VERIFICATION: answer.failure = HttpFailure::certificateNotTrusted; break;
      case CURLE_SSL_CONNECT_ERROR: answer.failure = HttpFailure::tlsFailed; break;
      case CURLE_SEND_ERROR:
      case CURLE_RECV_ERROR:
      case CURLE_GOT_NOTHING: answer.failure = HttpFailure::connectionLost; break;
      case CURLE_PARTIAL_FILE: answer.failure = HttpFailure::cutShort; break;
      default:
        if ((code == CURLE_ABORTED_BY_CALLBACK || code == CURLE_WRITE_ERROR) && ended != HttpFailure::none) {
          answer.failure = ended;
        } else {
          answer.failure = HttpFailure::other;
          answer.detail = "curl error " + std::to_string(static_cast<int>(code)) + " (" + curl->easyStrerror(code) +
                          ")";
        }
        break;
    }
    return answer;
  }

  HttpAnswer request(Method method, std::string_view path, std::string_view bytes,
                     const HttpClient::Receiver* bodyReceiver = nullptr, std::uint64_t bodyLimit = 0) {
    if (setupFailure != CURLE_OK) return failed(setupFailure);
    if (platform::interrupted()) return failure(HttpFailure::interrupted);
    const std::string url = server.url + std::string(path);
    if (holdsNul(url)) return failed(CURLE_URL_MALFORMAT);
    set(CURLOPT_URL, url.c_str());
    // Back to a GET first: each of the others is a GET with one change.
    set(CURLOPT_HTTPGET, 1L);
    if (method == Method::put) {
      set(CURLOPT_UPLOAD, 1L);
      set(CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(bytes.size()));
    } else if (method == Method::head) {
      set(CURLOPT_NOBODY, 1L);
    }
    if (setupFailure != CURLE_OK) return failed(setupFailure);
    keepBody = method == Method::get;
    body.clear();
    receiver = bodyReceiver;
    maxBody = bodyLimit;
    received = 0;
    lengthChecked = false;
    upload = bytes;
    uploaded = 0;
    moved = 0;
    started = std::chrono::steady_clock::now();
    lastMove = started;
    ended = HttpFailure::none;
    const CURLcode code = curl->easyPerform(handle);
    upload = {};
    receiver = nullptr;
    if (code != CURLE_OK) return failed(code);
    long status = 0;
    if (const CURLcode info = curl->easyGetinfo(handle, CURLINFO_RESPONSE_CODE, &status); info != CURLE_OK) {
      return failed(info);
    }
    HttpAnswer answer;
    answer.status = static_cast<int>(status);
    if (keepBody && status == 200) answer.body = std::move(body);
    body.clear();
    return answer;
  }

  static HttpAnswer failure(HttpFailure why) {
    HttpAnswer answer;
    answer.failure = why;
    return answer;
  }
};

std::optional<HttpClient> HttpClient::open(const HttpServer& server, const HttpLimits& limits,
                                           std::string_view library) {
  const Curl* curl = loadCurl(library);
  if (curl == nullptr) return std::nullopt;
  CURL* handle = curl->easyInit();
  if (handle == nullptr) throw Error("curl_easy_init failed");
  auto state = std::make_unique<State>(curl, handle);
  State& s = *state;
  s.server = server;
  s.limits = limits;
  // Signals would reach a thread that runs compilers (and libcurl's own
  // name look-up needs none with its resolver thread).
  s.set(CURLOPT_NOSIGNAL, 1L);
  s.set(CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(limits.connectMs));
  s.set(CURLOPT_OPENSOCKETFUNCTION, &openSocket);
  s.set(CURLOPT_NOPROGRESS, 0L);
  s.set(CURLOPT_XFERINFOFUNCTION, &State::onProgress);
  s.set(CURLOPT_XFERINFODATA, state.get());
  s.set(CURLOPT_WRITEFUNCTION, &State::onBody);
  s.set(CURLOPT_WRITEDATA, state.get());
  s.set(CURLOPT_READFUNCTION, &State::onUpload);
  s.set(CURLOPT_READDATA, state.get());
  s.set(CURLOPT_SEEKFUNCTION, &State::onSeek);
  s.set(CURLOPT_SEEKDATA, state.get());
  s.set(CURLOPT_USERAGENT, "quarvex/" QUARVEX_VERSION);
  // A body goes at once; "Expect: 100-continue" would wait for a server that
  // does not answer it.
  s.headers = curl->slistAppend(nullptr, "Expect:");
  if (s.headers == nullptr) throw Error("curl_slist_append failed");
  s.set(CURLOPT_HTTPHEADER, s.headers);
  if (!server.user.empty() || !server.password.empty()) {
    s.set(CURLOPT_HTTPAUTH, static_cast<long>(CURLAUTH_BASIC));
    s.set(CURLOPT_USERNAME, s.server.user.c_str());
    s.set(CURLOPT_PASSWORD, s.server.password.c_str());
  }
  return HttpClient(std::move(state));
}

HttpClient::HttpClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpClient::HttpClient(HttpClient&& other) noexcept = default;
HttpClient::~HttpClient() = default;

HttpAnswer HttpClient::get(std::string_view path) { return state_->request(State::Method::get, path, {}); }

HttpAnswer HttpClient::get(std::string_view path, std::uint64_t maxBody, const Receiver& receiver) {
  return state_->request(State::Method::get, path, {}, &receiver, maxBody);
}

HttpAnswer HttpClient::head(std::string_view path) { return state_->request(State::Method::head, path, {}); }

HttpAnswer HttpClient::put(std::string_view path, std::string_view body) {
  return state_->request(State::Method::put, path, body);
}

}  // namespace platform
