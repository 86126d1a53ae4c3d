#pragma once

// The HTTP client: platform_http_win32.cc and
// platform_http_posix.cc implement it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// HTTP, for the remote cache. Linux: libcurl, loaded with dlopen when a run
// first opens a client (so that the release archive needs only the C library
// and libgcc_s) and kept loaded until the process ends. Windows: WinHTTP, part
// of the system. kHttpLibrary names what is loaded (Windows: linked).
#ifdef _WIN32
inline constexpr std::string_view kHttpLibrary = "winhttp.dll";
#else
inline constexpr std::string_view kHttpLibrary = "libcurl.so.4";
#endif

struct HttpLimits {
  // No connection within this (TCP, and for https the TLS handshake; Windows:
  // the name's look-up counts on its own, with the same limit).
  unsigned connectMs = 2000;
  // Nothing sent or received for this long (the answer not begun after the
  // request went out, or a transfer that stalls). Linux counts it from the
  // request's start, so it should be at least connectMs.
  unsigned answerMs = 10000;
  // The whole answer within this from the request's start, however it
  // trickles.
  unsigned wholeMs = 60000;
};

// The server a client talks to: an http:// or https:// URL without user
// information, query or fragment, to which each request appends its path;
// and the user and password of basic authentication, as they are (already
// percent-decoded), sent with every request when either is not empty.
struct HttpServer {
  std::string url;
  std::string user;
  std::string password;
};

// Why a request got no answer; the caller words it.
enum class HttpFailure {
  none,
  noConnection,           // not connected within HttpLimits::connectMs
  noAnswer,               // nothing for HttpLimits::answerMs
  cannotConnect,          // refused (nothing listens), or no route to the host
  hostNotFound,           // the name did not resolve
  certificateNotTrusted,  // https: the system's store does not vouch for it
  tlsFailed,              // https: the handshake failed otherwise
  connectionLost,         // the server closed or reset the connection
  cutShort,               // the body ended before the length the server gave
  notWhole,               // not answered whole within HttpLimits::wholeMs
  tooLarge,               // a body longer than the request allows, said or sent
  refused,                // the body's receiver took no more (its own failure)
  interrupted,            // an interrupt came (platform::interrupted())
  other,                  // detail says what: "curl error 3 (...)", "WinHTTP error 12005"
};

// What one request came to: an answer's status (and, for a GET answered with
// 200 without a receiver, its body whole); or, with status 0, the failure.
struct HttpAnswer {
  int status = 0;
  std::string body;
  HttpFailure failure = HttpFailure::none;
  std::string detail;  // of HttpFailure::other
};

// A client of one server: one request at a time, used by one thread at a time
// (any thread, while others run programs: each thread has a client of its
// own). It keeps its connection for the next request. It follows no redirect
// (a 3xx is an answer like any other), sends no credentials but the URL's
// (Windows: never the user's own logon), reads the proxy settings that the
// system's library reads by default (Linux: http_proxy, https_proxy, no_proxy;
// Windows: WinHTTP's own setting), checks an https server's certificate
// against the system's store (Linux: libcurl's defaults, which use the
// system's CA bundle; Windows: WinHTTP's defaults), and prints nothing.
// Linux: its connections are opened close-on-exec, so that a program started
// meanwhile does not hold one open (the socket pair that libcurl keeps for
// waking itself is not, and harms nothing); Windows: as WinHTTP opens them.
// An interrupt (see watchInterrupts) ends the request under way and fails
// the next one at once: Linux within a second (libcurl's progress callback);
// Windows at once (a watcher thread of the request closes its handle, as it
// does past wholeMs). Move-only; its handles are closed exactly once.
class HttpClient {
 public:
  // Nothing when the library cannot be loaded: Linux, when dlopen(library)
  // fails (tried once per name and run; tests name one that is missing).
  // Windows ignores library and always gives a client.
  static std::optional<HttpClient> open(const HttpServer& server, const HttpLimits& limits = {},
                                        std::string_view library = kHttpLibrary);

  HttpClient(HttpClient&& other) noexcept;
  HttpClient& operator=(HttpClient&&) = delete;
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;
  ~HttpClient();

  // GET of server.url + path (path starts with '/').
  HttpAnswer get(std::string_view path);

  // The same GET, a 200 answer's body handed to the receiver piece by piece
  // as it arrives rather than kept: a body longer than maxBody, by the
  // length the answer gives or by the bytes that come, ends the request
  // (HttpFailure::tooLarge) before more is handed on; a receiver that
  // returns false ends it too (HttpFailure::refused).
  using Receiver = std::function<bool(std::string_view piece)>;
  HttpAnswer get(std::string_view path, std::uint64_t maxBody, const Receiver& receiver);

  // HEAD of server.url + path: the status alone.
  HttpAnswer head(std::string_view path);

  // PUT of server.url + path with the bytes as the body; the answer's body is
  // not kept.
  HttpAnswer put(std::string_view path, std::string_view body);

 private:
  struct State;
  explicit HttpClient(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace platform
