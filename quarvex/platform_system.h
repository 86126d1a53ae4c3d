#pragma once

// The rest of what the system gives the build tool: the program's own path, a
// name for this process, SHA-256, the environment, the ANSI code page's lead
// bytes, the processors and the memory available. platform_system_win32.cc and
// platform_system_posix.cc implement it.

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace platform {

// Full path of the running program (ANSI on Windows).
std::string programPath();

// A name that no other process has at the same time, on this machine or on
// another that shares a folder with it: the process ID and 64 random bits
// from the system, in hexadecimal, the same for the life of the process.
std::string processTag();

// SHA-256 over bytes given in pieces: the same digest for the same bytes on
// both builds, however they are cut. POSIX: Nettle's, linked in from its
// static archive (so the program needs no library beyond the C library and
// libgcc_s); Windows: the system's own, BCrypt. Move-only; whatever it holds
// is released exactly once.
class Sha256 {
 public:
  using Digest = std::array<std::uint8_t, 32>;

  // Throws Error("SHA-256: " + reason) when the system cannot give one
  // (Windows: the algorithm provider cannot be opened).
  Sha256();
  Sha256(Sha256&& other) noexcept;
  Sha256& operator=(Sha256&&) = delete;
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  ~Sha256();

  void update(std::string_view bytes);

  // The digest of every byte given since the construction or the last
  // finish; the next update starts a new one.
  Digest finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// The digest of the bytes in one piece.
Sha256::Digest sha256(std::string_view bytes);

// The digest in 64 lowercase hexadecimal digits, as the cache names its files.
inline std::string hex(const Sha256::Digest& digest) {
  std::string digits;
  digits.reserve(2 * digest.size());
  for (const std::uint8_t byte : digest) {
    digits.push_back("0123456789abcdef"[byte >> 4]);
    digits.push_back("0123456789abcdef"[byte & 15]);
  }
  return digits;
}

// An environment variable (ANSI on Windows); nullopt when it is not set.
std::optional<std::string> getEnv(const std::string& name);

// Sets a variable so that a child started later inherits it.
void setEnv(const std::string& name, const std::string& value);

// Removes a variable, so that a child started later sees it unset; throws
// Error when the system refuses (a name that no variable can have).
void unsetEnv(const std::string& name);

// Whether the byte starts a double-byte character of the ANSI code page.
bool isLeadByte(unsigned char c);

// The logical processors that this process may run on, at least 1. Linux:
// those of its affinity mask, which taskset or a container's cpuset may make
// fewer than the machine has. Windows: the system's count, which wine takes
// from the affinity too.
unsigned processorCount();

// The memory that programs started now could take without making the
// system swap, in bytes; nothing when the system does not tell. Linux:
// MemAvailable of /proc/meminfo. Windows: the physical memory available
// (GlobalMemoryStatusEx's ullAvailPhys).
std::optional<std::uint64_t> availableMemory();

}  // namespace platform
