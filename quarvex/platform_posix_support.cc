#include "platform_posix_support.h"

#include <time.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <string>

#include "error.h"

namespace platform {

std::string errnoReason(int err) {
  switch (err) {
    case ENOENT: return systemErrorReason(2);
    case ENOTDIR: return systemErrorReason(3);
    case EMFILE:
    case ENFILE: return systemErrorReason(4);
    case EACCES:
    case EPERM:
    case EISDIR:
    case EROFS: return systemErrorReason(5);
    case ENOMEM: return systemErrorReason(8);
    case EINVAL: return systemErrorReason(87);
    default: break;
  }
  // In the reasons' own style: "file name too long (36)". A text that starts
  // with an abbreviation keeps its capitals.
  std::string reason = std::strerror(err);
  if (reason.size() > 1 && reason[0] >= 'A' && reason[0] <= 'Z' && !(reason[1] >= 'A' && reason[1] <= 'Z')) {
    reason[0] = static_cast<char>(reason[0] - 'A' + 'a');
  }
  return reason + " (" + std::to_string(err) + ")";
}

void Fd::close() {
  // Not retried on EINTR: Linux frees the descriptor even then, and a retry
  // could close one that another open has just been given.
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

std::int64_t nanoseconds(const struct timespec& t) {
  return static_cast<std::int64_t>(t.tv_sec) * 1000000000 + t.tv_nsec;
}

}  // namespace platform
