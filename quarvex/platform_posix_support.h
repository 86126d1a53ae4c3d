#pragma once

// What the files of the POSIX backend (platform_*_posix.cc) share; nothing
// else includes it.

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>

struct timespec;

namespace platform {

// errno mapped onto the Windows codes whose reasons the messages use, so that
// both builds word the same failure the same way. A folder where a file
// should be, and a read-only file system, are what Windows reports as access
// denied. Any other errno is the system's own text, with the number, since a
// bare number says nothing and may even read as another code's reason.
std::string errnoReason(int err);

// The system calls take C strings, in which a NUL would end the path early
// and name another file. A path that holds one names nothing.
inline bool holdsNul(std::string_view s) { return s.find('\0') != std::string_view::npos; }

// The one owner of a file descriptor.
class Fd {
 public:
  Fd() = default;
  explicit Fd(int fd) : fd_(fd) {}
  Fd(Fd&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
  Fd& operator=(Fd&& other) noexcept {
    if (this != &other) {
      close();
      fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }

  int get() const { return fd_; }
  int release() { return std::exchange(fd_, -1); }
  void close();

 private:
  int fd_ = -1;
};

// A descriptor kept where the neutral headers hold a handle (void*).
inline int fdOf(void* handle) { return static_cast<int>(reinterpret_cast<std::intptr_t>(handle)); }
inline void* handleOf(int fd) { return reinterpret_cast<void*>(static_cast<std::intptr_t>(fd)); }

// A time in FileStamp units: nanoseconds.
std::int64_t nanoseconds(const struct timespec& t);

}  // namespace platform
