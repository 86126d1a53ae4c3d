#pragma once

// A server of the test's own on 127.0.0.1, one connection at a time on a
// thread of its own: for each request it reads the head, then hands a
// writer to the test's answer, and closes the connection after it. So a
// test can answer as no well-kept server would: a body larger than it says,
// one that trickles, or nothing at all. The answer ends early when the
// client goes (a write fails) or the server is stopped.

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#endif

#include <atomic>
#include <chrono>
#include <functional>
#include <string>
#include <string_view>
#include <thread>

class TestHttpServer {
 public:
  // write: false once the client is gone or the server stops.
  using Write = std::function<bool(std::string_view bytes)>;
  using Answer = std::function<void(const std::string& head, const Write& write)>;

  explicit TestHttpServer(Answer answer) : answer_(std::move(answer)) {
#ifdef _WIN32
    WSADATA data;
    WSAStartup(MAKEWORD(2, 2), &data);
#endif
    listener_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), size) != 0 || ::listen(listener_, 8) != 0 ||
        ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &size) != 0) {
      return;
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  TestHttpServer(const TestHttpServer&) = delete;
  TestHttpServer& operator=(const TestHttpServer&) = delete;
  ~TestHttpServer() {
    stopping_ = true;
    // Wakes the accept.
    const auto woken = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(static_cast<unsigned short>(port_));
    ::connect(woken, reinterpret_cast<sockaddr*>(&address), sizeof address);
    if (thread_.joinable()) thread_.join();
    closeSocket(woken);
    closeSocket(listener_);
#ifdef _WIN32
    WSACleanup();
#endif
  }

  std::string url() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int requests() const { return requests_; }

 private:
#ifdef _WIN32
  using Socket = SOCKET;
  static void closeSocket(Socket s) { ::closesocket(s); }
#else
  using Socket = int;
  static void closeSocket(Socket s) { ::close(s); }
#endif

  void serve() {
    while (!stopping_) {
      const Socket client = ::accept(listener_, nullptr, nullptr);
      if (stopping_) {
        closeSocket(client);
        return;
      }
      std::string head;
      char c = 0;
      while (head.find("\r\n\r\n") == std::string::npos && ::recv(client, &c, 1, 0) == 1) head.push_back(c);
      ++requests_;
      answer_(head, [this, client](std::string_view bytes) {
        while (!bytes.empty() && !stopping_) {
          const std::size_t chunk = bytes.size() > 65536 ? 65536 : bytes.size();
#ifdef _WIN32
          const int n = ::send(client, bytes.data(), static_cast<int>(chunk), 0);
#else
          // A client gone is a failed write, not a SIGPIPE.
          const ssize_t n = ::send(client, bytes.data(), chunk, MSG_NOSIGNAL);
#endif
          if (n <= 0) return false;
          bytes.remove_prefix(static_cast<std::size_t>(n));
        }
        return !stopping_;
      });
      closeSocket(client);
    }
  }

  Answer answer_;
  Socket listener_{};
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::atomic<int> requests_{0};
  std::thread thread_;
};
