/*
 * Closes kernel handles, words the system's last error and converts between UTF-8 and UTF-16,
 * measuring each result before filling it.
 */
#include "platform_win32_support.h"

#include <windows.h>

#include <string>
#include <type_traits>

#include "error.h"

namespace platform {

// The header's plain types are the system's own.
static_assert(std::is_same_v<HANDLE, void*>);
static_assert(std::is_same_v<DWORD, unsigned long>);

void Handle::close() {
  // System calls report a missing handle as null or as INVALID_HANDLE_VALUE, depending on the
  // call.
  if (h_ != nullptr && h_ != INVALID_HANDLE_VALUE) CloseHandle(h_);
  h_ = nullptr;
}

// Call it straight after the failure: a later system call may overwrite the thread's error code.
std::string lastErrorReason() { return systemErrorReason(GetLastError()); }

std::wstring toWide(const std::string& s) {
  if (s.empty()) return {};
  const int size = static_cast<int>(s.size());
  // Counts without a terminator: the two bytes of U+00E9 give 1. Failure gives 0, hence an empty
  // result.
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), size, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  if (n > 0) MultiByteToWideChar(CP_UTF8, 0, s.data(), size, wide.data(), n);
  return wide;
}

std::string toUtf8(const wchar_t* s, std::size_t length) {
  if (length == 0) return {};
  const int size = static_cast<int>(length);
  // Counts bytes: a surrogate pair, length 2, gives 4.
  const int n = WideCharToMultiByte(CP_UTF8, 0, s, size, nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(n), '\0');
  if (n > 0) WideCharToMultiByte(CP_UTF8, 0, s, size, utf8.data(), n, nullptr, nullptr);
  return utf8;
}

}  // namespace platform
