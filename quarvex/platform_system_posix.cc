/*
 * Tells the program about its POSIX host: its own path, a tag for the process, the environment,
 * the processors and the free memory. These functions work independently of each other; only the
 * tag is worked out once and kept. Hashing alone carries state from call to call: each object owns
 * a Nettle context that update feeds and finish reads and restarts, and the one-piece function
 * runs that sequence on an object of its own.
 */
#include "platform_system.h"

#include <sched.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

#include <nettle/sha2.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "error.h"
#include "platform_files.h"
#include "platform_posix_support.h"

namespace platform {

std::string programPath() {
  std::string path(256, '\0');
  for (;;) {
    const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
    if (n < 0) return {};
    // readlink cuts a long path without an error, so a count equal to the buffer size may mean a
    // cut one. A path of 256 bytes fills the first buffer and is read again into 512.
    if (static_cast<std::size_t>(n) < path.size()) {
      path.resize(static_cast<std::size_t>(n));
      return path;
    }
    path.resize(path.size() * 2);
  }
}

std::string processTag() {
  static const std::string tag = [] {
    std::uint64_t random = 0;
    ssize_t n;
    do {
      n = ::getrandom(&random, sizeof random, 0);
    } while (n < 0 && errno == EINTR);
    // A kernel without getrandom still gives a clock that two processes of
    // the same ID are unlikely to share to the nanosecond.
    if (n != static_cast<ssize_t>(sizeof random)) {
      struct timespec now;
      ::clock_gettime(CLOCK_REALTIME, &now);
      random = static_cast<std::uint64_t>(nanoseconds(now));
    }
    std::string digits(16, '0');
    // Filled from the last digit back with leading zeros kept, so 0x1f gives fourteen zeros and
    // then "1f".
    for (std::size_t i = 16; i > 0; --i, random >>= 4) digits[i - 1] = "0123456789abcdef"[random & 15];
    return std::to_string(::getpid()) + '-' + digits;
  }();
  return tag;
}

struct Sha256::State {
  sha256_ctx context;
};

Sha256::Sha256() : state_(std::make_unique<State>()) { ::nettle_sha256_init(&state_->context); }

Sha256::Sha256(Sha256&& other) noexcept = default;

// Defaulted here because unique_ptr can delete State only where it is complete. A moved-from
// object holds a null state, so it must not be updated or finished.
Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  ::nettle_sha256_update(&state_->context, bytes.size(), reinterpret_cast<const std::uint8_t*>(bytes.data()));
}

Sha256::Digest Sha256::finish() {
  Digest digest;
  // Nettle starts the context over after the digest.
  ::nettle_sha256_digest(&state_->context, digest.size(), digest.data());
  return digest;
}

Sha256::Digest sha256(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finish();
}

std::optional<std::string> getEnv(const std::string& name) {
  const char* value = std::getenv(name.c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

void setEnv(const std::string& name, const std::string& value) { ::setenv(name.c_str(), value.c_str(), 1); }

void unsetEnv(const std::string& name) {
  // Removing an absent variable succeeds; an empty name or one containing '=' fails.
  if (::unsetenv(name.c_str()) != 0) throw Error("unsetenv " + name + ": " + errnoReason(errno));
}

bool isLeadByte(unsigned char) { return false; }

unsigned processorCount() {
#ifdef __linux__
  // The standard library counts the processors online, however few of them
  // this process may use.
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<unsigned>(CPU_COUNT(&set));
  }
#endif
  // Reached also when the affinity call fails; hardware_concurrency may return 0 for unknown,
  // which max lifts to 1.
  return std::max(1u, std::thread::hardware_concurrency());
}

std::optional<std::uint64_t> availableMemory() {
  const std::optional<std::string> info = readWholeFile("/proc/meminfo");
  if (!info) return std::nullopt;
  // "MemAvailable:   12345678 kB", on a line of its own.
  constexpr std::string_view kKey = "\nMemAvailable:";
  const std::size_t at = info->find(kKey);
  if (at == std::string::npos) return std::nullopt;
  const char* digits = info->c_str() + at + kKey.size();
  char* end = nullptr;
  // strtoull sets errno on overflow but never clears it, so an older error would pass for one.
  errno = 0;
  const unsigned long long kib = std::strtoull(digits, &end, 10);
  if (end == digits || errno != 0 || std::string_view(end).substr(0, 3) != " kB") return std::nullopt;
  // 12345678 kB becomes 12641974272 bytes.
  return static_cast<std::uint64_t>(kib) * 1024;
}

}  // namespace platform
