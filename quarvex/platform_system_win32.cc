#include "platform_system.h"

#include <windows.h>

#include <bcrypt.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "error.h"
#include "platform_win32_support.h"

namespace platform {

std::string programPath() {
  char path[MAX_PATH];
  const DWORD n = GetModuleFileNameA(nullptr, path, MAX_PATH);
  // A truncated path comes back filling the buffer; keep what ends at its NUL.
  return std::string(path, strnlen(path, n));
}

std::string processTag() {
  static const std::string tag = [] {
    std::uint64_t random = 0;
    // A system without the generator still gives a clock that two processes
    // of the same ID are unlikely to share to the tick.
    if (!BCRYPT_SUCCESS(BCryptGenRandom(nullptr, reinterpret_cast<PUCHAR>(&random), sizeof random,
                                        BCRYPT_USE_SYSTEM_PREFERRED_RNG))) {
      LARGE_INTEGER now;
      QueryPerformanceCounter(&now);
      random = static_cast<std::uint64_t>(now.QuadPart);
    }
    std::string digits(16, '0');
    for (std::size_t i = 16; i > 0; --i, random >>= 4) digits[i - 1] = "0123456789abcdef"[random & 15];
    return std::to_string(GetCurrentProcessId()) + '-' + digits;
  }();
  return tag;
}

namespace {

[[noreturn]] void hashFailed(NTSTATUS status) {
  throw Error("SHA-256: status " + std::to_string(static_cast<unsigned long>(status)));
}

// The process's one SHA-256 provider, opened when first needed and closed
// when the program ends; every hash of the process is made from it.
class Sha256Provider {
 public:
  Sha256Provider() : status_(BCryptOpenAlgorithmProvider(&handle_, BCRYPT_SHA256_ALGORITHM, nullptr, 0)) {}
  Sha256Provider(const Sha256Provider&) = delete;
  Sha256Provider& operator=(const Sha256Provider&) = delete;
  ~Sha256Provider() {
    if (BCRYPT_SUCCESS(status_)) BCryptCloseAlgorithmProvider(handle_, 0);
  }

  // Throws Error when the provider could not be opened.
  BCRYPT_ALG_HANDLE get() const {
    if (!BCRYPT_SUCCESS(status_)) hashFailed(status_);
    return handle_;
  }

  static const Sha256Provider& instance() {
    static const Sha256Provider provider;
    return provider;
  }

 private:
  BCRYPT_ALG_HANDLE handle_ = nullptr;
  NTSTATUS status_;
};

}  // namespace

// A hash object is spent once finished, so the next update makes a new one.
struct Sha256::State {
  BCRYPT_HASH_HANDLE hash = nullptr;
  State(const State&) = delete;
  State& operator=(const State&) = delete;
  State() = default;
  ~State() { close(); }
  void close() {
    if (hash != nullptr) BCryptDestroyHash(hash);
    hash = nullptr;
  }
  BCRYPT_HASH_HANDLE get() {
    if (hash == nullptr) {
      // No buffer given: the system keeps the hash object itself.
      const NTSTATUS status = BCryptCreateHash(Sha256Provider::instance().get(), &hash, nullptr, 0, nullptr, 0, 0);
      if (!BCRYPT_SUCCESS(status)) {
        hash = nullptr;
        hashFailed(status);
      }
    }
    return hash;
  }
};

Sha256::Sha256() : state_(std::make_unique<State>()) { state_->get(); }

Sha256::Sha256(Sha256&& other) noexcept = default;

Sha256::~Sha256() = default;

void Sha256::update(std::string_view bytes) {
  BCRYPT_HASH_HANDLE hash = state_->get();
  // BCryptHashData takes a 32-bit length.
  while (!bytes.empty()) {
    const ULONG chunk = bytes.size() > kWriteChunk ? kWriteChunk : static_cast<ULONG>(bytes.size());
    const NTSTATUS status =
        BCryptHashData(hash, reinterpret_cast<PUCHAR>(const_cast<char*>(bytes.data())), chunk, 0);
    if (!BCRYPT_SUCCESS(status)) hashFailed(status);
    bytes.remove_prefix(chunk);
  }
}

Sha256::Digest Sha256::finish() {
  Digest digest;
  const NTSTATUS status = BCryptFinishHash(state_->get(), digest.data(), static_cast<ULONG>(digest.size()), 0);
  state_->close();
  if (!BCRYPT_SUCCESS(status)) hashFailed(status);
  return digest;
}

Sha256::Digest sha256(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.finish();
}

std::optional<std::string> getEnv(const std::string& name) {
  std::string value(256, '\0');
  for (;;) {
    SetLastError(ERROR_SUCCESS);
    const DWORD n = GetEnvironmentVariableA(name.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (n == 0) {
      if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
      return std::string();
    }
    // On success n excludes the NUL; when the buffer is too small it is the
    // size needed including it.
    if (n < value.size()) {
      value.resize(n);
      return value;
    }
    value.resize(n);
  }
}

void setEnv(const std::string& name, const std::string& value) {
  SetEnvironmentVariableA(name.c_str(), value.c_str());
}

void unsetEnv(const std::string& name) {
  // A variable that is not there is unset already.
  if (!SetEnvironmentVariableA(name.c_str(), nullptr) && GetLastError() != ERROR_ENVVAR_NOT_FOUND) {
    throw Error("SetEnvironmentVariable " + name + ": " + lastErrorReason());
  }
}

bool isLeadByte(unsigned char c) { return IsDBCSLeadByte(c) != 0; }

unsigned processorCount() { return std::max(1u, std::thread::hardware_concurrency()); }

std::optional<std::uint64_t> availableMemory() {
  MEMORYSTATUSEX status{};
  status.dwLength = sizeof status;
  if (!GlobalMemoryStatusEx(&status)) return std::nullopt;
  return static_cast<std::uint64_t>(status.ullAvailPhys);
}

}  // namespace platform
