#include "platform_http.h"

#include <windows.h>
#include <winhttp.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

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

}  // namespace

struct HttpClient::State {
  std::wstring user;
  std::wstring password;
  Internet session;
  Internet connection;
  std::wstring basePath;
  bool secure = false;
  DWORD answerMs = 0;
  // Why no connection handle could be made, for every request to report.
  DWORD setupError = ERROR_SUCCESS;

  HttpAnswer request(bool put, std::string_view path, std::string_view body) {
    if (setupError != ERROR_SUCCESS) return httpFailure(setupError, true);
    if (holdsNul(path)) return httpFailure(ERROR_WINHTTP_INVALID_URL, true);
    const std::wstring object = basePath + toWide(std::string(path));
    const Internet request(WinHttpOpenRequest(connection.get(), put ? L"PUT" : L"GET", object.c_str(), nullptr,
                                              WINHTTP_NO_REFERER, WINHTTP_DEFAULT_ACCEPT_TYPES,
                                              secure ? WINHTTP_FLAG_SECURE : 0));
    if (request.get() == nullptr) return lastHttpFailure(true);
    // A 3xx is an answer like any other; the user's own logon is never sent;
    // the answer's headers are waited for no longer than any other part of
    // it (that time-out is not among WinHttpSetTimeouts').
    DWORD disabled = WINHTTP_DISABLE_REDIRECTS | WINHTTP_DISABLE_COOKIES;
    DWORD logon = WINHTTP_AUTOLOGON_SECURITY_LEVEL_HIGH;
    DWORD answerWait = answerMs;
    if (!WinHttpSetOption(request.get(), WINHTTP_OPTION_DISABLE_FEATURE, &disabled, sizeof disabled) ||
        !WinHttpSetOption(request.get(), WINHTTP_OPTION_AUTOLOGON_POLICY, &logon, sizeof logon) ||
        !WinHttpSetOption(request.get(), WINHTTP_OPTION_RECEIVE_RESPONSE_TIMEOUT, &answerWait, sizeof answerWait) ||
        WinHttpSetStatusCallback(request.get(), onRequestSent, WINHTTP_CALLBACK_FLAG_SEND_REQUEST, 0) ==
            WINHTTP_INVALID_STATUS_CALLBACK) {
      return lastHttpFailure(true);
    }
    // Set before the request is sent, basic credentials go with it.
    if ((!user.empty() || !password.empty()) &&
        !WinHttpSetCredentials(request.get(), WINHTTP_AUTH_TARGET_SERVER, WINHTTP_AUTH_SCHEME_BASIC, user.c_str(),
                               password.c_str(), nullptr)) {
      return lastHttpFailure(true);
    }
    if (body.size() > MAXDWORD) return httpFailure(ERROR_NOT_ENOUGH_MEMORY, false);
    bool requestSent = false;
    if (!WinHttpSendRequest(request.get(), WINHTTP_NO_ADDITIONAL_HEADERS, 0, WINHTTP_NO_REQUEST_DATA, 0,
                            static_cast<DWORD>(body.size()), reinterpret_cast<DWORD_PTR>(&requestSent))) {
      return lastHttpFailure(!requestSent);
    }
    // In pieces of 64 KiB: the send time-out bounds each write, so that it
    // limits a stall rather than the speed of a large upload.
    for (std::size_t sent = 0; sent < body.size();) {
      DWORD written = 0;
      const DWORD chunk = static_cast<DWORD>(std::min<std::size_t>(body.size() - sent, kReadChunk));
      if (!WinHttpWriteData(request.get(), body.data() + sent, chunk, &written)) return lastHttpFailure(false);
      sent += written;
    }
    if (!WinHttpReceiveResponse(request.get(), nullptr)) return lastHttpFailure(false);
    const std::optional<DWORD> status = numberHeader(request.get(), WINHTTP_QUERY_STATUS_CODE);
    if (!status) return lastHttpFailure(false);
    HttpAnswer answer;
    answer.status = static_cast<int>(*status);
    const bool keep = !put && answer.status == 200;
    // Read to its end, so that the connection can carry the next request.
    std::string received;
    std::vector<char> buffer(kReadChunk);
    for (;;) {
      DWORD read = 0;
      if (!WinHttpReadData(request.get(), buffer.data(), kReadChunk, &read)) return lastHttpFailure(false);
      if (read == 0) break;
      if (keep) received.append(buffer.data(), read);
    }
    if (keep) {
      const std::optional<DWORD> length = numberHeader(request.get(), WINHTTP_QUERY_CONTENT_LENGTH);
      if (length && *length != received.size()) {
        HttpAnswer cut;
        cut.failure = HttpFailure::cutShort;
        return cut;
      }
      answer.body = std::move(received);
    }
    return answer;
  }
};

std::optional<HttpClient> HttpClient::open(const HttpServer& server, const HttpLimits& limits, std::string_view) {
  auto state = std::make_unique<State>();
  State& s = *state;
  s.user = toWide(server.user);
  s.password = toWide(server.password);
  s.answerMs = limits.answerMs;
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

HttpAnswer HttpClient::get(std::string_view path) { return state_->request(false, path, {}); }

HttpAnswer HttpClient::put(std::string_view path, std::string_view body) { return state_->request(true, path, body); }

}  // namespace platform
