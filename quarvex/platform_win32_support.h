#pragma once

// What the files of the Win32 backend (platform_*_win32.cc) share; nothing
// else includes it. It names the system's types by what they are (a HANDLE
// is a void*, a DWORD an unsigned long), so that it needs no system header.

#include <cstddef>
#include <string>
#include <string_view>
#include <utility>

namespace platform {

// The one owner of a kernel handle.
class Handle {
 public:
  Handle() = default;
  explicit Handle(void* h) : h_(h) {}
  Handle(Handle&& other) noexcept : h_(std::exchange(other.h_, nullptr)) {}
  Handle& operator=(Handle&& other) noexcept {
    if (this != &other) {
      close();
      h_ = std::exchange(other.h_, nullptr);
    }
    return *this;
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  ~Handle() { close(); }

  void* get() const { return h_; }
  void* release() { return std::exchange(h_, nullptr); }
  void close();

 private:
  void* h_ = nullptr;
};

std::string lastErrorReason();

// The system calls take NUL-terminated strings, in which a NUL would end the
// path (or the command line) early and name another file. A string that holds
// one names nothing.
inline bool holdsNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// Names travel as UTF-8 above this layer and as UTF-16 below it.
std::wstring toWide(const std::string& s);

std::string toUtf8(const wchar_t* s, std::size_t length);

inline constexpr unsigned long kReadChunk = 64 * 1024;
inline constexpr unsigned long kWriteChunk = 1024 * 1024;

}  // namespace platform
