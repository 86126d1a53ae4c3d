#pragma once

// What the fake programs (fakedmd, fakedub) share: output, the environment,
// paths and the arguments, each with one implementation per system, and the
// files, records and failures built on them. Header only, as the fakes link
// nothing of the build tool. On Windows every text is taken in its wide form
// and given as UTF-8, so that what a fake records is what reached the
// process, whatever its ANSI code page.

#ifdef _WIN32
#include <windows.h>
#else
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cwchar>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace fake_support {

enum class Stream { out, err };

#ifdef _WIN32

inline std::string toUtf8(const wchar_t* s, std::size_t length) {
  if (length == 0) return {};
  const int n = WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(length), nullptr, 0, nullptr, nullptr);
  std::string utf8(static_cast<std::size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, 0, s, static_cast<int>(length), utf8.data(), n, nullptr, nullptr);
  return utf8;
}
inline std::string toUtf8(const wchar_t* s) { return toUtf8(s, wcslen(s)); }

inline std::wstring toWide(const std::string& s) {
  if (s.empty()) return {};
  const int n = MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()), wide.data(), n);
  return wide;
}

// Straight to the handle, bypassing the C runtime: its buffers would reorder
// stdout and stderr on a shared pipe, and its text mode would turn LF into
// CR LF.
inline void writeAll(Stream stream, std::string_view data) {
  const HANDLE h = GetStdHandle(stream == Stream::out ? STD_OUTPUT_HANDLE : STD_ERROR_HANDLE);
  while (!data.empty()) {
    const DWORD chunk = data.size() > 1u << 20 ? 1u << 20 : static_cast<DWORD>(data.size());
    DWORD written = 0;
    if (!WriteFile(h, data.data(), chunk, &written, nullptr) || written == 0) return;
    data.remove_prefix(written);
  }
}

// A variable set to nothing is an empty text, one not set is no text.
inline std::optional<std::string> environment(const char* name) {
  const std::wstring wideName = toWide(name);
  SetLastError(ERROR_SUCCESS);
  const DWORD size = GetEnvironmentVariableW(wideName.c_str(), nullptr, 0);
  if (size == 0) {
    if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    return std::string();
  }
  std::wstring value(size, L'\0');
  const DWORD n = GetEnvironmentVariableW(wideName.c_str(), value.data(), size);
  return toUtf8(value.data(), n < size ? n : 0);
}

inline std::string programPath() {
  std::wstring path(32768, L'\0');
  const DWORD n = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
  return toUtf8(path.data(), n);
}

inline std::string currentDirectory() {
  std::wstring dir(32768, L'\0');
  const DWORD n = GetCurrentDirectoryW(static_cast<DWORD>(dir.size()), dir.data());
  return toUtf8(dir.data(), n < dir.size() ? n : 0);
}

inline bool fileExists(const std::string& path) {
  return GetFileAttributesW(toWide(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

inline bool isDirectory(const std::string& path) {
  const DWORD a = GetFileAttributesW(toWide(path).c_str());
  return a != INVALID_FILE_ATTRIBUTES && (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Creates the file only when nothing is there yet.
inline bool createNew(const std::string& path) {
  const HANDLE h = CreateFileW(toWide(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  CloseHandle(h);
  return true;
}

inline std::FILE* openFile(const std::string& path, const char* mode) {
  return _wfopen(toWide(path).c_str(), toWide(mode).c_str());
}

// The C runtime's own split of the command line, in its wide form (the narrow
// argv would pass through the ANSI code page).
struct StartupInfo {
  int newMode;
};
extern "C" int __wgetmainargs(int* argc, wchar_t*** argv, wchar_t*** env, int expandWildcards, StartupInfo* info);

inline std::vector<std::string> arguments(int, char**) {
  int argc = 0;
  wchar_t** argv = nullptr;
  wchar_t** env = nullptr;
  StartupInfo info{0};
  std::vector<std::string> args;
  if (__wgetmainargs(&argc, &argv, &env, 0, &info) != 0) return args;
  for (int i = 1; i < argc; ++i) args.push_back(toUtf8(argv[i]));
  return args;
}

// The record's first line: the command line as the process received it.
inline std::string commandLineRecord() { return "cmdline=" + toUtf8(GetCommandLineW()) + "\n"; }

#else

inline void writeAll(Stream stream, std::string_view data) {
  const int fd = stream == Stream::out ? 1 : 2;
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    data.remove_prefix(static_cast<std::size_t>(n));
  }
}

inline std::optional<std::string> environment(const char* name) {
  if (const char* value = std::getenv(name)) return std::string(value);
  return std::nullopt;
}

inline std::string programPath() {
  std::string path(4096, '\0');
  const ssize_t n = ::readlink("/proc/self/exe", path.data(), path.size());
  path.resize(n > 0 ? static_cast<std::size_t>(n) : 0);
  return path;
}

inline std::string currentDirectory() {
  std::string dir(4096, '\0');
  if (::getcwd(dir.data(), dir.size()) == nullptr) return {};
  dir.resize(std::char_traits<char>::length(dir.c_str()));
  return dir;
}

inline bool fileExists(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0;
}

inline bool isDirectory(const std::string& path) {
  struct stat st;
  return ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Creates the file only when nothing is there yet.
inline bool createNew(const std::string& path) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
  if (fd < 0) return false;
  ::close(fd);
  return true;
}

inline std::FILE* openFile(const std::string& path, const char* mode) { return std::fopen(path.c_str(), mode); }

inline std::vector<std::string> arguments(int argc, char** argv) {
  return std::vector<std::string>(argv + 1, argv + argc);
}

// POSIX has no command line apart from the arguments.
inline std::string commandLineRecord() { return {}; }

#endif

// Each fake names itself in its messages; the program defines the name.
extern const char kProgramName[];

// "<name>: " and the message on stderr, then status 125.
[[noreturn]] inline void fail(std::string_view message) {
  writeAll(Stream::err, std::string(kProgramName) + ": ");
  writeAll(Stream::err, message);
  writeAll(Stream::err, "\n");
  std::exit(125);
}

// The path an environment variable names, or a file beside this program.
inline std::string filePath(const char* variable, std::string_view name) {
  if (std::optional<std::string> value = environment(variable)) return *value;
  std::string dir = programPath();
  const std::size_t slash = dir.find_last_of("/\\");
  dir.resize(slash == std::string::npos ? 0 : slash + 1);
  return dir + std::string(name);
}

class File {
 public:
  File(const std::string& path, const char* mode) : f_(openFile(path, mode)) {}
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File() {
    if (f_ != nullptr) std::fclose(f_);
  }
  std::FILE* get() const { return f_; }
  bool close() {
    const bool ok = std::fclose(f_) == 0;
    f_ = nullptr;
    return ok;
  }

 private:
  std::FILE* f_;
};

// The whole file, or nothing when it cannot be opened.
inline std::optional<std::string> readFile(const std::string& path) {
  File file(path, "rb");
  if (file.get() == nullptr) return std::nullopt;
  std::string content;
  char buffer[65536];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file.get())) > 0) content.append(buffer, n);
  return content;
}

inline void writeFile(const std::string& path, std::string_view bytes) {
  File file(path, "wb");
  // An empty view may have no data at all, which fwrite must not see.
  if (file.get() == nullptr || (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size()) ||
      !file.close()) {
    fail("cannot write " + path);
  }
}

// Several calls at once (a build in groups) each need a record of their
// own: given a folder, a call writes the first free "<n>.record" in it, so
// that the numbers follow the order in which the calls started.
inline std::string recordPath(const std::string& path) {
  if (!isDirectory(path)) return path;
  for (int n = 0;; ++n) {
    const std::string candidate = path + "/" + std::to_string(n) + ".record";
    if (createNew(candidate)) return candidate;
    if (!fileExists(candidate)) fail("cannot create a record in " + path);
  }
}

}  // namespace fake_support
