#include "platform_http.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <cwchar>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "platform_process.h"
#include "platform_win32_support.h"

namespace platform {

namespace {

// The one owner of a WinHTTP handle.
class Internet {
 public:
  Internet() = default;
  explicit Internet(HINTERNET h) : h_(h) {}
  Internet(Internet&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Internet& operator=(Internet&& other) noexcept {
    if (this != &other) {
      close();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  Internet(const Internet&) = delete;
  Internet& operator=(const Internet&) = delete;
  ~Internet() { close(); }

  HINTERNET get() const { return h_; }
  void close() {
    if (h_ != nullptr) WinHttpCloseHandle(h_);
    h_ = nullptr;
  }

 private:
  HINTERNET h_ = nullptr;
};

// A failed WinHTTP call's error as the caller's failure; connecting: the
// request had not gone out yet, so that a time-out means no connection.
HttpAnswer httpFailure(DWORD error, bool connecting) {
  HttpAnswer answer;
  // wine hands on a socket's own error where Windows gives WinHTTP's.
  switch (error) {
    case ERROR_WINHTTP_TIMEOUT:
    case WSAETIMEDOUT: answer.failure = connecting ? HttpFailure::noConnection : HttpFailure::noAnswer; break;
    case ERROR_WINHTTP_CANNOT_CONNECT:
    case WSAECONNREFUSED: answer.failure = HttpFailure::cannotConnect; break;
    case ERROR_WINHTTP_NAME_NOT_RESOLVED: answer.failure = HttpFailure::hostNotFound; break;
    // Windows: one or more problems with the certificate, told apart only by
    // a callback. wine reports an untrusted one as a secure channel error.
    case ERROR_WINHTTP_SECURE_FAILURE:
    case ERROR_WINHTTP_SECURE_INVALID_CA:
    case ERROR_WINHTTP_SECURE_INVALID_CERT:
    case ERROR_WINHTTP_SECURE_CERT_CN_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_DATE_INVALID:
    case ERROR_WINHTTP_SECURE_CERT_REV_FAILED:
    case ERROR_WINHTTP_SECURE_CERT_REVOKED:
    case ERROR_WINHTTP_SECURE_CERT_WRONG_USAGE: answer.failure = HttpFailure::certificateNotTrusted; break;
    case ERROR_WINHTTP_SECURE_CHANNEL_ERROR: answer.failure = HttpFailure::tlsFailed; break;
    case ERROR_WINHTTP_CONNECTION_ERROR:
    case ERROR_WINHTTP_INVALID_SERVER_RESPONSE:
    case WSAECONNRESET:
    case WSAECONNABORTED: answer.failure = HttpFailure::connectionLost; break;
    default:
      answer.failure = HttpFailure::other;
      answer.detail = "WinHTTP error " + std::to_string(error);
      break;
  }
  return answer;
}

HttpAnswer lastHttpFailure(bool connecting) { return httpFailure(GetLastError(), connecting); }

// A header's value as a number, or nothing when the answer has none.
std::optional<DWORD> numberHeader(HINTERNET request, DWORD header) {
  DWORD value = 0;
  DWORD size = sizeof value;
  if (!WinHttpQueryHeaders(request, header | WINHTTP_QUERY_FLAG_NUMBER, WINHTTP_HEADER_NAME_BY_INDEX, &value, &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  return value;
}

// Requests without WINHTTP_FLAG_ASYNC report their progress too. Once the
// request went out, a time-out is the answer's: wine reads the answer's
// headers inside WinHttpSendRequest already, Windows in
// WinHttpReceiveResponse.
void CALLBACK onRequestSent(HINTERNET, DWORD_PTR context, DWORD status, LPVOID, DWORD) {
  if (status == WINHTTP_CALLBACK_STATUS_REQUEST_SENT && context != 0) *reinterpret_cast<bool*>(context) = true;
}

// The length the answer gives for its body, or nothing when it gives none
// (WINHTTP_QUERY_FLAG_NUMBER reads only 32 bits).
std::optional<std::uint64_t> contentLength(HINTERNET request) {
  wchar_t text[32];
  DWORD size = sizeof text;
  if (!WinHttpQueryHeaders(request, WINHTTP_QUERY_CONTENT_LENGTH, WINHTTP_HEADER_NAME_BY_INDEX, text, &size,
                           WINHTTP_NO_HEADER_INDEX)) {
    return std::nullopt;
  }
  std::uint64_t length = 0;
  const std::size_t digits = size / sizeof(wchar_t);
  if (digits == 0 || digits > 19) return std::nullopt;
  for (std::size_t i = 0; i < digits; ++i) {
    if (text[i] < L'0' || text[i] > L'9') return std::nullopt;
    length = length * 10 + static_cast<std::uint64_t>(text[i] - L'0');
  }
  return length;
}

// Ends a request that an interrupt should end, or that was not answered
// whole within its limit: a thread of its own closes the request's handle,
// which makes the call that waits on it return at once (WinHTTP's own
// time-outs bound one wait each, not the whole, and nothing else wakes a
// synchronous call). The request's thread calls through the handle's value
// and never closes it while the watch runs; the watch is joined before the
// owner goes, so the handle is closed exactly once, by one of the two.
class RequestWatch {
 public:
  RequestWatch(Internet& request, unsigned wholeMs)
      : request_(request), deadline_(std::chrono::steady_clock::now() + std::chrono::milliseconds(wholeMs)) {
    thread_ = std::thread([this] { watch(); });
  }
  RequestWatch(const RequestWatch&) = delete;
  RequestWatch& operator=(const RequestWatch&) = delete;
  ~RequestWatch() {
    {
      const std::lock_guard<std::mutex> lock(mutex_);
      done_ = true;
    }
    wake_.notify_all();
    thread_.join();
  }

  // The failure to report: the watch's own when it ended the request, else
  // the one the call gave.
  HttpAnswer failure(HttpAnswer given) {
    const std::lock_guard<std::mutex> lock(mutex_);
    if (ended_ == HttpFailure::none) return given;
    HttpAnswer answer;
    answer.failure = ended_;
    return answer;
  }

 private:
  void watch() {
    std::unique_lock<std::mutex> lock(mutex_);
    while (!done_) {
      // An interrupt is polled: the console handler runs on a thread of the
      // system's and only notes it.
      wake_.wait_for(lock, std::chrono::milliseconds(50));
      if (done_) return;
      if (interrupted()) {
        ended_ = HttpFailure::interrupted;
      } else if (std::chrono::steady_clock::now() >= deadline_) {
        ended_ = HttpFailure::notWhole;
      } else {
        continue;
      }
      request_.close();
      return;
    }
  }

  Internet& request_;
  const std::chrono::steady_clock::time_point deadline_;
  std::mutex mutex_;
  std::condition_variable wake_;
  bool done_ = false;
  HttpFailure ended_ = HttpFailure::none;
  std::thread thread_;
};

}  // namespace

struct HttpClient::State {
  std::wstring user;
  std::wstring password;
  Internet session;
  Internet connection;
  std::wstring basePath;
  bool secure = false;
  DWORD answerMs = 0;
  unsigned wholeMs = 0;
  // Why no connection handle could be made, for every request to report.
  DWORD setupError = ERROR_SUCCESS;

  enum class Method { get, head, put };

  HttpAnswer request(Method method, std::string_view path, std::string_view body,
                     const HttpClient::Receiver* receiver = nullptr, std::uint64_t maxBody = 0,
                     std::string* whole = nullptr) {
    if (setupError != ERROR_SUCCESS) return httpFailure(setupError, true);
    if (interrupted()) return failure(HttpFailure::interrupted);
    if (holdsNul(path)) return httpFailure(ERROR_WINHTTP_INVALID_URL, true);
    const std::wstring object = basePath + toWide(std::string(path));
    const wchar_t* verb = method == Method::put ? L"PUT" : method == Method::head ? L"HEAD" : L"GET";
    Internet request(WinHttpOpenRequest(connection.get(), verb, object.c_str(), nullptr, WINHTTP_NO_REFERER,
                                        WINHTTP_DEFAULT_ACCEPT_TYPES, secure ? WINHTTP_FLAG_SECURE : 0));
    if (request.get() == nullptr) return lastHttpFailure(true);
    // Every call goes through this value: the watch may close the handle.
    const HINTERNET h = request.get();
    // A 3xx is an answer like any other; the user's own logon is never sent;
    // the answer's headers are waited for no longer than any other part of
    // it (that time-out is not among WinHttpSetTimeouts').
    DWORD disabled = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
    DWORD logon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
    DWORD answerWait = answerMs;
    if (!WinHttpSetOption(h, WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled) ||
        !WinHttpSetOption(h, WINHTTP_OPTION_AUTOLOGON_POLICY, &logon, sizeof logon) ||
        !WinHttpSetOption(h, WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &answerWait, sizeof answerWait) ||
        WinHttpSetStatusCallback(h, onRequestSent, WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0) ==
            WINHTTP_INVALID_STATUS_CALLBACK) {
      return lastHttpFailure(true);
    }
    // Set before the request is sent, basic credentials go with it.
    if ((!user.empty() || !password.empty()) &&
        !WinHttpSetCredentials(h, WINHTTP_AUTH_TARGET_SERVER, WINHTTP_AUTH_SCHEME_BASIC, user.c_str(),
                               password.c_str(), nullptr)) {
      return lastHttpFailure(true);
    }
    if (body.size() > MAXDWORD) return httpFailure(ERROR_NOT_ENOUGH_MEMORY, false);
    RequestWatch watch(request, wholeMs);
    bool requestSent = false;
    if (!WinHttpSendRequest(h, WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                            static_cast<DWORD>(body.size()), reinterpret_cast<DWORD_PTR>(&requestSent))) {
      return watch.failure(lastHttpFailure(!requestSent));
    }
    // In pieces of 64 KiB: the send time-out bounds each write, so that it
    // limits a stall rather than the speed of a large upload.
    for (std::size_t sent = 0; sent < body.size();) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(body.size() - sent, kReadChunk));
      if (!WinHttpWriteData(h, body.data() + sent, chunk, &written)) return watch.failure(lastHttpFailure(false));
      sent += written;
    }
    if (!WinHttpReceiveResponse(h, nullptr)) return watch.failure(lastHttpFailure(false));
    const std::optional<DWORD> status = numberHeader(h, WINHTTP_QUERY_STATUS_CODE);
    if (!status) return watch.failure(lastHttpFailure(false));
    HttpAnswer answer;
    answer.status = static_cast<int>(*status);
    const bool keep = method == Method::get && answer.status == 200;
    const std::optional<std::uint64_t> length = keep ? contentLength(h) : std::nullopt;
    if (keep && receiver != nullptr && length && *length > maxBody) return failure(HttpFailure::tooLarge);
    // Read to its end, so that the connection can carry the next request.
    std::uint64_t received = 0;
    std::vector<char> buffer(kReadChunk);
    for (;;) {
      // What has come, no more: wine's read waits for a whole piece, and a
      // close from the watch does not wake it.
      DWORD available = 0;
      if (!WinHttpQueryDataAvailable(h, &available)) return watch.failure(lastHttpFailure(false));
      if (available == 0) break;
      if (const HttpAnswer ended = watch.failure({}); ended.failure != HttpFailure::none) return ended;
      DWORD read = 0;
      if (!WinHttpReadData(h, buffer.data(), std::min<DWORD>(available, kReadChunk), &read)) {
        return watch.failure(lastHttpFailure(false));
      }
      if (read == 0) break;
      if (!keep) continue;
      received += read;
      const std::string_view piece(buffer.data(), read);
      if (receiver == nullptr) {
        whole->append(piece);
        continue;
      }
      if (received > maxBody) return failure(HttpFailure::tooLarge);
      if (!(*receiver)(piece)) return failure(HttpFailure::refused);
    }
    if (keep && length && *length != received) return failure(HttpFailure::cutShort);
    return answer;
  }

  static HttpAnswer failure(HttpFailure why) {
    HttpAnswer answer;
    answer.failure = why;
    return answer;
  }
};

std::optional<HttpClient> HttpClient::open(const HttpServer& server, const HttpLimits& limits, std::string_view) {
  auto state = std::make_unique<State>();
  State& s = *state;
  s.user = toWide(server.user);
  s.password = toWide(server.password);
  s.answerMs = limits.answerMs;
  s.wholeMs = limits.wholeMs;
  const std::wstring agent = toWide("quarvex/" QUARVEX_VERSION);
  s.session = Internet(WinHttpOpen(agent.c_str(), WINHTTP_ACCESS_TYPE_DEFAULT_PROXY, WINHTTP_NO_PROXY_NAME,
                                   WINHTTP_NO_PROXY_BYPASS, 0));
  if (s.session.get() == nullptr) {
    s.setupError = GetLastError();
    return HttpClient(std::move(state));
  }
  const int connectMs = static_cast<int>(std::min<unsigned>(limits.connectMs, INT_MAX));
  const int answerMs = static_cast<int>(std::min<unsigned>(limits.answerMs, INT_MAX));
  const std::wstring url = toWide(server.url);
  URL_COMPONENTS parts{};
  parts.dwStructSize = sizeof parts;
  parts.dwHostNameLength = static_cast<DWORD>(-1);
  parts.dwUrlPathLength = static_cast<DWORD>(-1);
  if (!WinHttpSetTimeouts(s.session.get(), connectMs, connectMs, answerMs, answerMs) || holdsNul(server.url) ||
      !WinHttpCrackUrl(url.c_str(), static_cast<DWORD>(url.size()), 0, &parts)) {
    s.setupError = holdsNul(server.url) ? static_cast<DWORD>(ERROR_WINHTTP_INVALID_URL) : GetLastError();
    return HttpClient(std::move(state));
  }
  s.secure = parts.nScheme == INTERNET_SCHEME_HTTPS;
  const std::wstring host(parts.lpszHostName, parts.dwHostNameLength);
  s.basePath.assign(parts.lpszUrlPath, parts.dwUrlPathLength);
  s.connection = Internet(WinHttpConnect(s.session.get(), host.c_str(), parts.nPort, 0));
  if (s.connection.get() == nullptr) s.setupError = GetLastError();
  return HttpClient(std::move(state));
}

HttpClient::HttpClient(std::unique_ptr<State> state) : state_(std::move(state)) {}
HttpClient::HttpClient(HttpClient&& other) noexcept = default;
HttpClient::~HttpClient() = default;

HttpAnswer HttpClient::get(std::string_view path) {
  std::string body;
  HttpAnswer answer = state_->request(State::Method::get, path, {}, nullptr, 0, &body);
  if (answer.status == 200) answer.body = std::move(body);
  return answer;
}

HttpAnswer HttpClient::get(std::string_view path, std::uint64_t maxBody, const Receiver& receiver) {
  return state_->request(State::Method::get, path, {}, &receiver, maxBody);
}

HttpAnswer HttpClient::head(std::string_view path) { return state_->request(State::Method::head, path, {}); }

HttpAnswer HttpClient::put(std::string_view path, std::string_view body) {
  return state_->request(State::Method::put, path, body);
}

}  // namespace platform
